/*
 * Relays loopback TCP connections to one port, with an accepting thread and a further thread per
 * connection. Start binds a free port and launches the acceptor, which pairs every client with an
 * upstream socket in a Link and hands it to Relay for copying both ways. Stalling works through a
 * flag in the Link that Relay reads on each round. Waits are short polls so that the threads
 * notice `stopping_`; Stop joins them before it closes the sockets of the links.
 */
#include "testing/localservice/stall_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "internal/status/status.h"

namespace corva::localservice {
namespace {

constexpr int kPollMs = 20;

int ConnectLoopback(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Sends all of `data`; false when the peer is gone.
bool SendAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

StallProxy::~StallProxy() { Stop(); }

corva::Result<> StallProxy::Start(const std::string& target) {
  // Only the port is used; the upstream connection goes to loopback whatever the host part says.
  size_t colon = target.rfind(':');
  if (colon == std::string::npos) return corva::Unexpected("target is not host:port");
  target_port_ = std::stoi(target.substr(colon + 1));
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) return corva::Unexpected(std::string("socket: ") + std::strerror(errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof addr;
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener_, 16) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &size) != 0) {
    return corva::Unexpected(std::string("listen: ") + std::strerror(errno));
  }
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { AcceptLoop(); });
  return {};
}

void StallProxy::AcceptLoop() {
  while (!stopping_) {
    pollfd p{listener_, POLLIN, 0};
    if (::poll(&p, 1, kPollMs) <= 0) continue;
    int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    int upstream = ConnectLoopback(target_port_);
    if (upstream < 0) {
      ::close(client);
      continue;
    }
    auto link = std::make_shared<Link>();
    link->client = client;
    link->upstream = upstream;
    // Set before the relay thread exists, so a connection frozen from the start never passes a
    // byte.
    link->stalled = freeze_new_.load();
    ++accepted_;
    std::lock_guard lock(mu_);
    links_.push_back(link);
    relays_.emplace_back([this, link] { Relay(link); });
  }
}

void StallProxy::Relay(std::shared_ptr<Link> link) {
  char buffer[16 * 1024];
  while (!stopping_) {
    if (link->stalled) {
      // Frozen: nothing is read, so nothing moves, and nothing closes.
      std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
      continue;
    }
    pollfd p[2] = {{link->client, POLLIN, 0}, {link->upstream, POLLIN, 0}};
    if (::poll(p, 2, kPollMs) <= 0) continue;
    // Stall may have come during the poll; this second look keeps data that has just arrived from
    // being read.
    if (link->stalled) continue;
    bool open = true;
    for (int i = 0; i < 2 && open; ++i) {
      if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = ::recv(p[i].fd, buffer, sizeof buffer, 0);
      // An end of stream or an error on either side ends both directions.
      open =
          n > 0 && SendAll(i == 0 ? link->upstream : link->client, buffer, static_cast<size_t>(n));
    }
    if (!open) break;
  }
  ::shutdown(link->client, SHUT_RDWR);
  ::shutdown(link->upstream, SHUT_RDWR);
}

int StallProxy::Stall() {
  std::lock_guard lock(mu_);
  int n = 0;
  for (auto& link : links_) {
    // The exchange counts a link just once, so a second Stall does not report it again.
    if (!link->stalled.exchange(true)) ++n;
  }
  return n;
}

void StallProxy::Stop() {
  if (stopping_.exchange(true)) return;
  // The acceptor goes first: once it has ended, no link or relay can be added behind the swap
  // below.
  if (acceptor_.joinable()) acceptor_.join();
  std::vector<std::thread> relays;
  std::vector<std::shared_ptr<Link>> links;
  {
    std::lock_guard lock(mu_);
    relays.swap(relays_);
    links.swap(links_);
  }
  // Joined without holding the mutex. The descriptors are closed only afterwards, so no relay can
  // touch a number that the system has reused.
  for (auto& t : relays) t.join();
  for (auto& link : links) {
    ::close(link->client);
    ::close(link->upstream);
  }
  if (listener_ >= 0) ::close(listener_);
}

}  // namespace corva::localservice
