// Session: the core of the backend that every area uses.
//
// One Session lives for the whole process (a member of Client, client.h): the
// session and its generation, the account's record in memory, the
// authenticated call path `Call` with its serialised token refresh, expiry
// and `Start`. It holds the live stream (LiveStream, live_stream.h) and the
// current account as the secret store keeps it (CurrentAccount,
// current_account.h); the call helpers over it are in session_calls.h. The
// areas (areas/) keep their own state under locks of their own and reach the
// session only through the public members below, hearing of its drops
// through SessionObserver and of the stream through StreamObserver.
//
// Locks, in the only order in which they are ever nested:
//   an area's lock held across `Call` (Threads' thread lock, across its
//               leave and join calls), declared before CallLock()
//   refresh_mu_ (serialises RefreshAccess; held across the RefreshToken call)
//   lane_mu_    (CurrentAccount's lane of the store's writes: held across
//               each of them, never under mu_)
//   mu_         (the session lock: every session field; never held across a
//               network call nor a call of the secret store)
//   keychain_mu (the secret store's process-wide lock, secrets.h; in the
//               lane or alone, never under mu_)
//   account_mu_ (CurrentAccount's: alone, under mu_ when the session hands
//               it a record or drops, in the lane, or under keychain_mu when
//               the store asks whether a write is still wanted; takes none)
//   stream_mu_  (LiveStream's: alone, or under mu_ at a drop)
//   the areas' own locks (Authentication's signin_mu_, Accounts' lapsed_mu_,
//               Conversations' open_mu_, Threads' view_mu_): alone, or under
//               mu_ or stream_mu_ when the core calls an area back
//               (SessionObserver, StreamObserver, WithGeneration); never two
//               at once, and nothing is taken while one is held
// `Emit`, `Notify` and `Badge` are never called with any of them held. The
// fields say which lock guards them and the locks their order
// (CORVA_GUARDED_BY, CORVA_ACQUIRED_AFTER; an area's lock is declared after
// keychain_mu), so the lint's thread-safety analysis checks both. tasks_mu_
// stands apart: nothing else is taken while it is held.
#ifndef CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_CORE_SESSION_H_
#define CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_CORE_SESSION_H_

#include <grpcpp/channel.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop-app/internal/chat/base/error.h"
#include "desktop-app/internal/chat/core/call_context.h"
#include "desktop-app/internal/chat/core/clock.h"
#include "desktop-app/internal/chat/core/connection.h"
#include "desktop-app/internal/chat/core/current_account.h"
#include "desktop-app/internal/chat/core/live_stream.h"
#include "desktop-app/internal/chat/core/observer.h"
#include "desktop-app/internal/chat/core/options.h"
#include "desktop-app/internal/chat/records/shared_records.h"
#include "desktop-app/internal/chat/secrets/secrets.h"
#include "desktop-app/internal/net/context.h"
#include "internal/threads/mutex.h"

namespace chat {

class Session {
 public:
  // The closure given to `Call`: its service calls with the given context
  // (Rpc); may run twice, writes into its caller's variables, and its errors
  // are reduced to the fixed texts.
  using CallFn = std::function<Result<>(const CallContext&)>;
  // Run under the session lock (`Start`, WithGeneration); must not take it.
  using Predicate = std::function<bool()>;
  struct Snapshot {
    std::shared_ptr<net::Context> session;
    std::string access;
    uint64_t generation = 0;
  };
  struct Moment {  // Now()
    uint64_t generation = 0;
    int64_t user_id = 0;
  };
  // `conn` may be null (then every authenticated operation gives texts::kSignIn
  // and the unauthenticated ones texts::kNoConnection).
  Session(std::shared_ptr<grpc::Channel> conn, Options opts);
  ~Session();  // End()
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  // Ends the session and waits for the backend's tasks; the Client calls it
  // before its areas go, so the tasks and the drop reach the observers.
  void End();
  // Registers an area that keeps state of its own (observer.h). Only while
  // the Client is built. Takes mu_ briefly.
  void Observe(SessionObserver& observer);
  // The shell's shutdown hook: saves a record the secret store refused so
  // far once more and drops the session, keeping the saved account for the
  // next launch. Blocks on the secret store.
  void ServiceShutdown();
  // The live stream of the session: for the areas that register with it
  // and the shell's network changes (LiveStream::LinkChanged).
  LiveStream& stream() { return stream_; }
  // Runs `fn` on a task of its own that End waits for, so it may use the
  // areas. Takes only tasks_mu_, which stands apart: safe under any lock.
  void Spawn(std::function<void()> fn);
  // The first lock that `Call` takes, for the lock order only (an area's lock
  // held across `Call` is CORVA_ACQUIRED_BEFORE(core_.CallLock())).
  const corva::Mutex& CallLock() const CORVA_RETURN_CAPABILITY(refresh_mu_) { return refresh_mu_; }
  // The session context, access token and generation at this moment, or
  // ErrSignIn() without a session or connection. Takes mu_ briefly.
  Result<Snapshot> TakeSnapshot();
  // The generation and the current user id (0 without a session), read
  // together. Takes mu_ briefly.
  Moment Now();
  // `result` unchanged while `generation` is current, else ErrSignIn().
  Result<> AuthCurrent(uint64_t generation, Result<> result);
  // Runs `step` with the generation under the session lock: an area's step
  // on its own state that must fall between two session changes (a start,
  // a drop), never across one. `step` may run a Predicate; it takes only
  // its area's own lock and calls nothing else of the Session.
  void WithGeneration(const std::function<void(uint64_t generation)>& step);
  // The authenticated call path. Without a session: texts::kSignIn and nothing
  // is sent. Otherwise runs `fn` with the bearer token and a 10-second
  // deadline; on UNAUTHENTICATED refreshes the token once and runs `fn` once
  // more. Failures come back as kText errors holding one of the fixed texts:
  // texts::kSignIn (the session was dropped, or the generation moved on even
  // though `fn` succeeded: discard its results), texts::kEmailNeedsVerification
  // (the session is ended), the refresh texts, or the `Safe` texts. Takes mu_
  // briefly and may take refresh_mu_; blocks on the network.
  Result<> Call(const CallFn& fn);
  // The unauthenticated call path: texts::kNoConnection without a connection,
  // else runs `fn` on a fresh 10-second context of no session and without
  // credentials: AuthCurrent of the generation at entry and `fn`'s unreduced
  // result.
  Result<> AuthAction(const CallFn& fn);
  // Drops the session and returns the new generation. Takes mu_.
  uint64_t Reset();
  // A predicate for `Start`: the generation is still `generation`.
  Predicate AtGeneration(uint64_t generation);
  // Installs a new session for `record` when `predicate` holds under mu_
  // (else ErrSignIn() and nothing changes), starts its stream and registers
  // the device. The new generation, or ErrSignIn() when the session was
  // replaced meanwhile.
  Result<uint64_t> Start(const Predicate& predicate, const std::string& access, Stored record);
  // Registers this device for the session once (5-second deadline). Takes
  // mu_ briefly; `Call`.
  Result<> RegisterDesktopDevice(uint64_t generation);
  // The profile of the session `generation` (the current one when not
  // given), fetched through `Call`; updates the saved name, user name and
  // avatar when they changed. Blocks on the network.
  Result<Profile> Me(std::optional<uint64_t> generation = std::nullopt);
  // The current account as the secret store keeps it: its saves, and the
  // areas' steps on the store's accounts (current_account.h).
  CurrentAccount& account() { return account_; }
  // Start-up's options with the defaults filled in. Never changes.
  const Options& options() const { return opts_; }
  // The gRPC connection; the stream switches it to a fresh one after a
  // network change (LiveStream::LinkChanged).
  Connection& connection() { return conn_; }

 private:
  friend class LockOrderProbe;  // only chat_lock_order_test defines it
  // The bots API reads the session and refreshes its token (bots_api.h).
  friend class BotsApi;

  // The token refresh and the expiry; session.cc tells what each does.
  Result<std::string> RefreshAccess(uint64_t generation, const std::string& refused);
  void Expire(uint64_t generation);
  void DropLocked() CORVA_REQUIRES(mu_);
  std::optional<uint64_t> ExpireState(uint64_t generation);
  void Expired(uint64_t dropped);

  Connection conn_;
  const Options opts_;  // defaults filled in
  // The session lock. Guards every field down to device_registered_.
  corva::Mutex mu_ CORVA_ACQUIRED_AFTER(refresh_mu_, account_.lane_mu_)
      CORVA_ACQUIRED_BEFORE(keychain_mu);
  // The areas that keep state of their own; filled while the Client is built.
  std::vector<SessionObserver*> observers_ CORVA_GUARDED_BY(mu_);
  std::string access_ CORVA_GUARDED_BY(mu_);  // empty when no session
  // The current account in memory (account_ saves it); zero when none.
  Stored stored_ CORVA_GUARDED_BY(mu_);
  std::shared_ptr<net::Context> session_ CORVA_GUARDED_BY(mu_);  // null when none
  uint64_t generation_ CORVA_GUARDED_BY(mu_) = 0;                // raised by DropLocked only
  bool device_registered_ CORVA_GUARDED_BY(mu_) = false;  // this session registered the device
  corva::Mutex refresh_mu_;                               // the refresh lock (the order above)
  // Tasks of the backend (the stream's, the areas'), waited for at the end.
  corva::Mutex tasks_mu_;
  corva::CondVar tasks_idle_;
  int tasks_ CORVA_GUARDED_BY(tasks_mu_) = 0;
  CurrentAccount account_;  // in the secret store (its own locks)
  LiveStream stream_;       // its own lock
};

// The closure of `Call` and the predicate of `Start`, for the areas.
using CallFn = Session::CallFn;
using Predicate = Session::Predicate;

}  // namespace chat

#include "desktop-app/internal/chat/core/session_calls.h"  // IWYU pragma: export

#endif  // CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_CORE_SESSION_H_
