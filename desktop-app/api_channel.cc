#include "desktop-app/api_channel.h"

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

}  // namespace corva
