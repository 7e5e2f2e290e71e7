// LiveStream: the live stream of the session.
//
// One ChatEvent call held open for the whole session, reconnected after
// breaks with growing waits and resumed from the largest sequence number
// seen; an item that cannot be received is searched for and skipped. Each
// received event goes to the page, the desktop notifications and, for a
// revocation, the session's end; a new message in the conversation the
// page has open goes to the page through ArrivalRecords, which reads its
// record beside the stream. The desktop's network changes reach it through
// LinkChanged.
//
// The Session holds one (Session::stream()), starts it with each session
// and stops it at each drop; the areas register with it as StreamObservers
// (observer.h) for what it asks of them and for the notice that it opened.
//
// Lock: stream_mu_ guards the stream's fields. It is taken alone, or under
// the session lock at a drop; the observers are called with it held, so
// that a notice never crosses a drop, and take only their own lock under
// it. Nothing else is taken while it is held.
#ifndef CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_CORE_LIVE_STREAM_H_
#define CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_CORE_LIVE_STREAM_H_

#include <grpcpp/channel.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop-app/internal/chat/base/error.h"
#include "desktop-app/internal/chat/core/arrival_records.h"
#include "desktop-app/internal/chat/core/connection.h"
#include "desktop-app/internal/chat/core/observer.h"
#include "desktop-app/internal/chat/core/options.h"
#include "desktop-app/internal/chat/secrets/secrets.h"
#include "desktop-app/internal/net/context.h"
#include "internal/threads/mutex.h"

namespace api::v1 {
class ChatEventResponse;
}  // namespace api::v1

namespace chat {

class Session;

class LiveStream {
 public:
  // The two steps of the session that the stream takes beyond its public
  // surface: a new access token in place of `refused` (the refresh of
  // `Call`, with its failures) and the end of the session `generation`
  // when the service no longer accepts it (the expiry).
  struct SessionSteps {
    std::function<Result<std::string>(uint64_t generation, const std::string& refused)> refresh;
    std::function<void(uint64_t generation)> expire;
  };

  // `core` reads the session and runs the stream's tasks; it outlives the
  // stream and waits for those tasks at its end.
  LiveStream(Session& core, SessionSteps steps);
  LiveStream(const LiveStream&) = delete;
  LiveStream& operator=(const LiveStream&) = delete;

  // Registers an area that the stream asks and tells (observer.h). Only
  // while the Client is built. Takes stream_mu_ briefly.
  void Observe(StreamObserver& observer) CORVA_EXCLUDES(stream_mu_);
  // The desktop saw `change`. After a wake from sleep or when the network
  // is gone: Reconnect(fresh). A route or address change (a VPN, a
  // container bridge, an address rotation, a lease renewal) mostly leaves
  // the connection working, and a reconnect makes the page reload what it
  // shows, so while the stream is open a cheap call on the current
  // connection (GetMe, 2-second deadline) checks it first, and only when
  // the service does not answer does the stream move to `fresh`. While the
  // stream is opening or waiting to retry it is Reconnect(fresh) too. One
  // check at a time, on a task of its own; a change during a check makes
  // it check again. Takes stream_mu_ briefly; never blocks. Safe from any
  // thread.
  void LinkChanged(LinkChange change, std::shared_ptr<grpc::Channel> fresh = nullptr)
      CORVA_EXCLUDES(stream_mu_);

 private:
  friend class LockOrderProbe;  // only chat_lock_order_test defines it
  // Start and Dropped are the session's.
  friend class Session;

  // Starts the stream task of the session `generation` (context `session`,
  // user `me` on device `device_id`). Returns at once.
  void Start(std::shared_ptr<net::Context> session, uint64_t generation, int64_t me,
             std::string device_id);
  // The session was dropped and the generation raised to `generation`: the
  // stream of the old one stops (its context is cancelled with the
  // session's) and the page no longer counts it as open. Called under the
  // session lock; takes stream_mu_.
  void Dropped(uint64_t generation) CORVA_EXCLUDES(stream_mu_);
  // Switches to `fresh` when given (calls in flight finish on the old
  // one), then reconnects the stream at once, resuming from the last
  // sequence number, whether it is open, opening or waiting to retry.
  // Without a session it only switches. Takes stream_mu_ briefly; never
  // blocks on the network.
  void Reconnect(std::shared_ptr<grpc::Channel> fresh) CORVA_EXCLUDES(stream_mu_);
  // The stream task of one session; returns when `session` is done or the
  // generation moved on. Runs on a task of its own.
  void StreamTask(std::shared_ptr<net::Context> session, uint64_t generation, int64_t me,
                  const std::string& device_id);
  // The check of LinkChanged: reconnects when the service does not answer
  // on the current connection. Blocks on the network.
  void LinkCheckTask();
  // One received event of the session `generation` (context `session`),
  // for user `me` on device `device_id`: the page events, notifications
  // and revocation. Drops the event when the generation moved on. Calls
  // Emit and Notify without a lock; never waits on a service call beyond
  // ArrivalRecords::kOrderedWait.
  void HandleEvent(const api::v1::ChatEventResponse& event,
                   const std::shared_ptr<net::Context>& session, uint64_t generation, int64_t me,
                   const std::string& device_id);
  // True when an observer shows `message` (StreamObserver::Shows).
  bool Shown(const NewMessage& message, bool in_thread) CORVA_EXCLUDES(stream_mu_);
  // True while `generation` is the session's. Takes stream_mu_ briefly.
  bool Current(uint64_t generation) CORVA_EXCLUDES(stream_mu_);
  // ArrivalRecords's look-up: the newest `limit` messages of `chat_id` as
  // page records by message id (one attempt with the token at hand, never
  // a refresh, 1 s at most); nullopt when they could not be read or the
  // session moved on. Blocks on the network.
  std::optional<std::map<std::string, nlohmann::ordered_json>> NewestRecords(
      uint64_t generation, int64_t me, const std::string& chat_id, int limit);
  // Emits `event` while `generation` is current.
  void EmitAt(uint64_t generation, const std::string& event, const nlohmann::ordered_json& payload);

  Session& core_;
  Connection& conn_;
  const Options& opts_;
  const SessionSteps steps_;
  // The stream's lock (see the top of this file).
  corva::Mutex stream_mu_ CORVA_ACQUIRED_AFTER(keychain_mu);
  // The areas that keep state the stream asks about; filled while the
  // Client is built.
  std::vector<StreamObserver*> observers_ CORVA_GUARDED_BY(stream_mu_);
  // The session's generation, raised with it at every drop (Dropped).
  uint64_t generation_ CORVA_GUARDED_BY(stream_mu_) = 0;
  // The current stream attempt's context (a child of the session's):
  // Reconnect cancels it to end the attempt or its wait. Null between.
  std::shared_ptr<net::Context> attempt_ CORVA_GUARDED_BY(stream_mu_);
  bool live_ CORVA_GUARDED_BY(stream_mu_) = false;  // the page heard "stream:status" true last
  // LinkChanged's check: one runs, another change came during it, and the
  // connection to move to when it fails.
  bool link_checking_ CORVA_GUARDED_BY(stream_mu_) = false;
  bool link_check_again_ CORVA_GUARDED_BY(stream_mu_) = false;
  std::shared_ptr<grpc::Channel> link_fresh_ CORVA_GUARDED_BY(stream_mu_);
  // The records of new messages in the open conversation (its own lock).
  ArrivalRecords arrivals_;
};

}  // namespace chat

#endif  // CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_CORE_LIVE_STREAM_H_
