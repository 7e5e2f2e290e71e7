// StallProxy: a loopback TCP relay that can stop carrying data without
// closing anything, the way a connection looks after the network under it
// changed or the computer slept: both ends still think it is open.
//
// Listens on 127.0.0.1 (a free port) and relays every accepted connection
// to `target`. Stall() freezes the connections open at that moment (their
// bytes are neither read nor sent on, their sockets stay open); connections
// made afterwards are relayed as usual. Every method may be called from any
// thread.
#ifndef CORVA_TESTING_LOCALSERVICE_STALL_PROXY_H_
#define CORVA_TESTING_LOCALSERVICE_STALL_PROXY_H_

#include <atomic>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "internal/status/status.h"

namespace corva::localservice {

class StallProxy {
 public:
  StallProxy() = default;
  ~StallProxy();  // Stop()
  StallProxy(const StallProxy&) = delete;
  StallProxy& operator=(const StallProxy&) = delete;

  // Starts relaying to `target` ("127.0.0.1:<port>"). Call at most once.
  [[nodiscard]] corva::Result<> Start(const std::string& target);
  // "127.0.0.1:<port>" to connect to.
  std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }
  // Freezes every connection open now. Returns how many.
  int Stall();
  // While on, connections accepted from now on are frozen from the start:
  // a connection that is made but never completes its handshake.
  void FreezeNew(bool on) { freeze_new_ = on; }
  // Connections accepted so far.
  int Accepted() const { return accepted_.load(); }
  // Closes the listener and every connection.
  void Stop();

 private:
  struct Link {
    int client = -1;
    int upstream = -1;
    std::atomic<bool> stalled{false};
  };
  void AcceptLoop();
  void Relay(std::shared_ptr<Link> link);

  int listener_ = -1;
  int port_ = 0;
  int target_port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> freeze_new_{false};
  std::atomic<int> accepted_{0};
  std::thread acceptor_;
  std::mutex mu_;
  std::vector<std::shared_ptr<Link>> links_;  // guarded by mu_
  std::vector<std::thread> relays_;           // guarded by mu_
};

}  // namespace corva::localservice

#endif  // CORVA_TESTING_LOCALSERVICE_STALL_PROXY_H_
