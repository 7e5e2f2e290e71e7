#include "desktop-app/api_channel.h"

#include <cstdlib>

#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>

#include "desktop-app/internal/net/trust_roots.h"
#include "internal/status/status.h"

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

namespace {

bool IsPort(std::string_view text) {
  if (text.empty() || text.size() > 5 || text.front() == '0') return false;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return value <= 65535;
}

bool IsHostName(std::string_view text) {
  if (text.empty() || text.size() > 253) return false;
  size_t label = 0;
  for (char c : text) {
    if (c == '.') {
      if (label == 0) return false;
      label = 0;
      continue;
    }
    bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok || ++label > 63) return false;
  }
  return label > 0;
}

// Comma-separated "HOST:PORT:TARGET:TARGET-PORT" entries whose target is
// this machine; `bad` names the setting in the failure.
corva::Result<std::vector<std::string>> ParseLoopbackRoutes(std::string_view text,
                                                            const char* bad) {
  std::vector<std::string> routes;
  while (!text.empty()) {
    size_t comma = text.find(',');
    std::string_view entry = text.substr(0, comma);
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    if (comma != std::string_view::npos && text.empty()) return corva::Unexpected(std::string(bad));
    size_t first = entry.find(':');
    size_t second = first == std::string_view::npos ? first : entry.find(':', first + 1);
    size_t last = entry.rfind(':');
    if (second == std::string_view::npos || last <= second)
      return corva::Unexpected(std::string(bad));
    std::string_view host = entry.substr(0, first);
    std::string_view port = entry.substr(first + 1, second - first - 1);
    std::string_view target = entry.substr(second + 1, last - second - 1);
    std::string_view target_port = entry.substr(last + 1);
    // Only this machine: the setting stands in for a service host, it must
    // never send a user's files or tokens to another one.
    bool loopback = target == "127.0.0.1" || target == "localhost" || target == "[::1]";
    if (!IsHostName(host) || !IsPort(port) || !loopback || !IsPort(target_port)) {
      return corva::Unexpected(std::string(bad));
    }
    routes.emplace_back(entry);
  }
  return routes;
}

}  // namespace

corva::Result<std::vector<std::string>> ParseStorageRoutes(std::string_view text) {
  return ParseLoopbackRoutes(text, kBadStorageRoute);
}

corva::Result<std::vector<std::string>> ParseBotsRoutes(std::string_view text) {
  return ParseLoopbackRoutes(text, kBadBotsRoute);
}

corva::Result<std::vector<std::string>> BotsRoutes() {
  const char* value = std::getenv("CORVAMESH_BOTS_CONNECT_TO");
  if (value == nullptr || *value == '\0') return std::vector<std::string>{};
  return ParseBotsRoutes(value);
}

corva::Result<std::vector<std::string>> StorageRoutes() {
  const char* value = std::getenv("CORVAMESH_STORAGE_CONNECT_TO");
  if (value == nullptr || *value == '\0') return std::vector<std::string>{};
  return ParseStorageRoutes(value);
}

std::string NoSecureChannelLine(const std::string& error) {
  if (error == net::kNoTrustRoots) return std::string(kNoSecureChannel) + ": " + error;
  return kNoSecureChannel;
}

static_assert(kKeepaliveTimeMs >= 300'000, "a default gRPC server refuses pings every < 5 minutes");

grpc::ChannelArguments APIChannelArguments() {
  grpc::ChannelArguments args;
  args.SetInt(GRPC_ARG_KEEPALIVE_TIME_MS, kKeepaliveTimeMs);
  args.SetInt(GRPC_ARG_KEEPALIVE_TIMEOUT_MS, kKeepaliveTimeoutMs);
  // Only while calls run (the live stream always does when signed in).
  args.SetInt(GRPC_ARG_KEEPALIVE_PERMIT_WITHOUT_CALLS, 0);
  // By default gRPC stops pinging after two pings without data, which on a
  // quiet stream would end the keepalive after ten minutes.
  args.SetInt(GRPC_ARG_HTTP2_MAX_PINGS_WITHOUT_DATA, 0);
  args.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
  return args;
}

corva::Result<std::shared_ptr<grpc::Channel>> NewAPIChannel(const std::string& address) {
  auto roots = net::SystemTrustRoots();
  if (!roots) return corva::Unexpected(roots.error().text());
  // gRPC's own default roots are a bundled file of its own; the system's
  // store is what the user's machine trusts.
  grpc::SslCredentialsOptions options;
  options.pem_root_certs = roots->pem;
  std::shared_ptr<grpc::ChannelCredentials> credentials = grpc::SslCredentials(options);
  if (!credentials) return corva::Unexpected(std::string("no TLS credentials"));
  std::shared_ptr<grpc::Channel> channel =
      grpc::CreateCustomChannel(address, credentials, APIChannelArguments());
  if (!channel) return corva::Unexpected(std::string("no channel"));
  return channel;
}

}  // namespace corva
