// The service address and the TLS connection to it.
#ifndef CORVAMESH_DESKTOP_APP_API_CHANNEL_H_
#define CORVAMESH_DESKTOP_APP_API_CHANNEL_H_

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <grpcpp/channel.h>
#include <grpcpp/support/channel_arguments.h>

#include "internal/status/status.h"

namespace corva {

inline constexpr char kBadAddress[] = "CORVAMESH_API_ADDRESS must be host:port";
inline constexpr char kNoSecureChannel[] = "Unable to configure secure API connection";
inline constexpr char kBadStorageRoute[] =
    "CORVAMESH_STORAGE_CONNECT_TO must be host:port:127.0.0.1:port";
inline constexpr char kBadBotsRoute[] =
    "CORVAMESH_BOTS_CONNECT_TO must be host:port:127.0.0.1:port";

// CORVAMESH_API_ADDRESS, or `fallback` when it is unset or empty.
std::string APIAddress(const std::string& fallback);
// False for an address that contains "://" or has no ":". Nothing else is
// checked here.
bool AddressLooksValid(std::string_view address);

// Development runs only (the demo, the development host, tests against the
// local service; the shipped program never calls this, only builds with
// CORVA_DEV_ROUTES and the development host do): CORVAMESH_STORAGE_CONNECT_TO, comma-separated
// entries "HOST:PORT:TARGET:TARGET-PORT" that send the upload transport's connections for HOST:PORT
// to a stand-in on this machine (TARGET is 127.0.0.1, localhost or [::1]). The storage address
// checks and the TLS host name check still apply to HOST. Unset or empty: no entries. A malformed
// value fails with kBadStorageRoute rather than uploading somewhere unintended.
[[nodiscard]] corva::Result<std::vector<std::string>> StorageRoutes();
[[nodiscard]] corva::Result<std::vector<std::string>> ParseStorageRoutes(std::string_view text);

// Development runs only, like the storage routes: CORVAMESH_BOTS_CONNECT_TO
// sends the bots HTTPS API transport's connections for HOST:PORT (the API
// origin, which for a loopback service is the gRPC port) to the stand-in's
// HTTPS port on this machine. Same form and checks; a malformed value fails
// with kBadBotsRoute.
[[nodiscard]] corva::Result<std::vector<std::string>> BotsRoutes();
[[nodiscard]] corva::Result<std::vector<std::string>> ParseBotsRoutes(std::string_view text);

// A lazily connecting TLS channel to `address` that trusts exactly the
// roots of net::SystemTrustRoots() (trust_roots.h), the ones the HTTPS
// transport trusts too; its error is that function's. The server name is
// the address's host. gRPC's TLS client never offers less than TLS 1.2.
// Each channel makes connections of its own (none are shared with an
// earlier channel), so a fresh one after a network change really
// reconnects; APIChannelArguments() has its settings.
[[nodiscard]] corva::Result<std::shared_ptr<grpc::Channel>> NewAPIChannel(
    const std::string& address);

// The stopping log line for a NewAPIChannel error: kNoSecureChannel, and
// when no trust roots were found at all, what to set.
std::string NoSecureChannelLine(const std::string& error);

// How often the channel pings a connection on which no data flows, and how
// long it waits for the answer. A default gRPC server closes a connection
// whose client pings more often than every 5 minutes without data
// ("too_many_pings"), so the pings are rarer than that; dead connections
// are found sooner by the network and wake-up signals and the stream's
// open limit.
inline constexpr int kKeepaliveTimeMs = 330'000;
inline constexpr int kKeepaliveTimeoutMs = 20'000;
grpc::ChannelArguments APIChannelArguments();

}  // namespace corva

#endif  // CORVAMESH_DESKTOP_APP_API_CHANNEL_H_
