// The gRPC connection of a Client, and what the desktop saw that may have
// left it dead.
#ifndef CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_CORE_CONNECTION_H_
#define CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_CORE_CONNECTION_H_

#include <grpcpp/channel.h>

#include <memory>
#include <utility>

#include "internal/threads/mutex.h"

namespace chat {

// Start-up makes one; after a network change or a wake from sleep the
// desktop wiring may hand in a fresh one (LiveStream::LinkChanged), because a
// connection whose peer vanished looks alive until TCP gives up on it many
// minutes later. Reads and the swap take a small lock of its own that is
// never held while taking another.
class Connection {
 public:
  explicit Connection(std::shared_ptr<grpc::Channel> channel) : channel_(std::move(channel)) {}
  std::shared_ptr<grpc::Channel> get() const {
    corva::MutexLock lock(mu_);
    return channel_;
  }
  void Replace(std::shared_ptr<grpc::Channel> channel) {
    corva::MutexLock lock(mu_);
    channel_ = std::move(channel);
  }
  // So that stubs take it as they take a channel: NewStub(conn_).
  operator std::shared_ptr<grpc::ChannelInterface>() const { return get(); }
  explicit operator bool() const { return get() != nullptr; }

 private:
  mutable corva::Mutex mu_;
  std::shared_ptr<grpc::Channel> channel_ CORVA_GUARDED_BY(mu_);
};

// What the desktop saw that may have left the connection dead while it
// looks open (desktop-app/connection_watch.h).
enum class LinkChange {
  kNetworkChanged,  // a route or an address changed; a network is still there
  kNetworkGone,     // the network monitor says no network is available
  kWoke,            // the computer woke from sleep
};

}  // namespace chat

#endif  // CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_CORE_CONNECTION_H_
