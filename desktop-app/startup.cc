#include "desktop-app/startup.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>

namespace corva {

std::string APIAddress(const std::string& fallback) {
  const char* value = std::getenv("CORVAMESH_API_ADDRESS");
  if (value == nullptr || *value == '\0') return fallback;
  return value;
}

bool AddressLooksValid(std::string_view address) {
  return address.find("://") == std::string_view::npos &&
         address.find(':') != std::string_view::npos;
}

std::expected<std::string, std::string> TrustRoots() {
  const char* named = std::getenv("SSL_CERT_FILE");
  std::string path = named != nullptr && *named != '\0' ? named : "/etc/ssl/certs/ca-certificates.crt";
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected("cannot read trust roots " + path);
  std::ostringstream text;
  text << in.rdbuf();
  if (text.str().empty()) return std::unexpected("no trust roots in " + path);
  return text.str();
}

std::expected<std::shared_ptr<grpc::Channel>, std::string> NewAPIChannel(
    const std::string& address) {
  auto roots = TrustRoots();
  if (!roots) return std::unexpected(roots.error());
  // gRPC's own default roots are a bundled file of its own; the system's
  // store is what the user's machine trusts.
  grpc::SslCredentialsOptions options;
  options.pem_root_certs = *roots;
  std::shared_ptr<grpc::ChannelCredentials> credentials = grpc::SslCredentials(options);
  if (!credentials) return std::unexpected(std::string("no TLS credentials"));
  std::shared_ptr<grpc::Channel> channel = grpc::CreateChannel(address, credentials);
  if (!channel) return std::unexpected(std::string("no channel"));
  return channel;
}

shell::Service ClientService(std::vector<chat::Operation> operations) {
  shell::Service service;
  service.name = "Client";
  service.package = "chat";
  service.type = "Client";
  for (chat::Operation& op : operations) {
    service.methods.push_back(
        {op.method, [run = std::move(op.run)](const nlohmann::json& args,
                                              shell::CallToken& token) -> shell::MethodResult {
           std::shared_ptr<chat::Context> ctx = chat::Context::Background()->WithCancel();
           token.OnCancel([ctx] { ctx->Cancel(); });
           chat::OpResult result = run(ctx, args);
           token.OnCancel(nullptr);
           return result;
         }});
  }
  return service;
}

void DeclareEvents(shell::Events& events) {
  static const std::pair<const char*, const char*> kEvents[] = {
      {"chat:message", "NewMessage"},
      {"chat:changed", "ChangedNotice"},
      {"chat:message-deleted", "DeletedMessage"},
      {"thread:reply", "ThreadReplyNotice"},
      {"thread:content", "ThreadContentNotice"},
      {"chat:typing", "Typing"},
      {"stream:status", "boolean"},
      {"session:expired", "void"},
      {"chat:open", "OpenTarget"},
  };
  for (const auto& [name, payload] : kEvents) (void)events.Declare(name, payload);
}

}  // namespace corva
