// Session: the core of the backend that every area uses.
//
// One Session lives for the whole process (a member of Client, client.h). It
// owns the gRPC connection's users, the session and its generation, the
// account's record in memory, the authenticated call path `Call` with its
// serialised token refresh, expiry and `Start`; it holds the live stream
// (LiveStream, live_stream.h), which it starts with each session and stops
// at each drop, and the current account as the secret store keeps it
// (CurrentAccount, current_account.h). The bots HTTPS API (BotsApi,
// bots_api.h) calls through it.
// The areas (areas/) hold a reference to it, declare their own operations
// and keep their own state under locks of their own: they reach the session
// only through the public members below, hear of its drops through
// SessionObserver and of the stream through StreamObserver (observer.h).
//
// Locks, in the only order in which they are ever nested:
//   an area's lock held across `Call` (the thread lock of Threads, held
//                across its leave and join calls), declared before
//                CallLock()
//   refresh_mu_ (the refresh lock: serialises RefreshAccess; held across the
//                RefreshToken call)
//   lane_mu_    (CurrentAccount's lane of the store's writes: held across
//                each of them, never under mu_)
//   mu_         (the session lock: every session field; never held across a
//                network call nor a call of the secret store)
//   keychain_mu (the secret store's process-wide lock, secrets.h; taken in
//                the lane or alone, never under mu_)
//   account_mu_ (CurrentAccount's: taken alone, under mu_ when the session
//                hands it a record or drops, in the lane, or under
//                keychain_mu when the store asks whether a write is still
//                wanted; nothing is taken while it is held)
//   stream_mu_  (LiveStream's: taken alone, or under mu_ at a drop)
//   the areas' own locks (signin_mu_ of Authentication, lapsed_mu_ of
//                Accounts, open_mu_ of Conversations, view_mu_ of Threads):
//                taken alone, or under mu_ or stream_mu_ when the core
//                calls an area back (SessionObserver, StreamObserver,
//                WithGeneration); never two at once, and nothing is taken
//                while one is held
// `Emit`, `Notify` and `Badge` are never called with any of them held. The
// fields say which lock guards them and the locks their order
// (CORVA_GUARDED_BY, CORVA_ACQUIRED_AFTER; an area's lock is declared after
// keychain_mu), so the lint's thread-safety analysis checks both. tasks_mu_
// stands apart: nothing else is taken while it is held.
#ifndef CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_CORE_SESSION_H_
#define CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_CORE_SESSION_H_

#include <grpcpp/channel.h>
#include <grpcpp/client_context.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "desktop-app/internal/chat/base/error.h"
#include "desktop-app/internal/chat/core/call_context.h"
#include "desktop-app/internal/chat/core/clock.h"
#include "desktop-app/internal/chat/core/connection.h"
#include "desktop-app/internal/chat/core/current_account.h"
#include "desktop-app/internal/chat/core/live_stream.h"
#include "desktop-app/internal/chat/core/observer.h"
#include "desktop-app/internal/chat/core/operation.h"
#include "desktop-app/internal/chat/core/options.h"
#include "desktop-app/internal/chat/records/shared_records.h"
#include "desktop-app/internal/chat/secrets/secrets.h"
#include "desktop-app/internal/net/context.h"
#include "internal/threads/mutex.h"

namespace chat {

class Session {
 public:
  // The closure given to `Call`: makes its service calls with the given
  // context (Rpc), may run twice, writes results into its caller's
  // variables. Its errors are reduced to the fixed texts.
  using CallFn = std::function<Result<>(const CallContext&)>;
  // Run under the session lock (`Start`, WithGeneration); must not take it.
  using Predicate = std::function<bool()>;
  struct Snapshot {
    std::shared_ptr<net::Context> session;
    std::string access;
    uint64_t generation = 0;
  };
  // `conn` may be null (then every authenticated operation gives texts::kSignIn
  // and the unauthenticated ones texts::kNoConnection).
  Session(std::shared_ptr<grpc::Channel> conn, Options opts);
  // End().
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  // Ends the session and waits for the backend's tasks to finish. The
  // Client calls it before its areas go: the tasks and the drop reach the
  // observers.
  void End();
  // Registers an area that keeps state of its own (observer.h). Only while
  // the Client is built. Takes mu_ briefly.
  void Observe(SessionObserver& observer);
  // The signed-in profile, fetched from the service through `Call`.
  // Failures: the texts of `Call`. Blocks on the network.
  Result<Profile> Me();
  // The shell's shutdown hook: saves a record that the secret store has
  // refused so far once more and drops the session (keeping the saved
  // account, so the next launch restores it). Blocks on the secret store
  // for that.
  void ServiceShutdown();
  // The live stream of the session: for the areas that register with it
  // and the shell's network changes (LiveStream::LinkChanged).
  LiveStream& stream() { return stream_; }
  // Runs `fn` on a task of its own; End waits for every such task, so one
  // may use the areas. Takes only tasks_mu_, which stands apart: safe
  // under any lock.
  void Spawn(std::function<void()> fn);
  // The first lock that `Call` takes, for the lock order only: an area's
  // lock held across `Call` is declared
  // CORVA_ACQUIRED_BEFORE(core_.CallLock()). It cannot be taken through
  // this reference.
  const corva::Mutex& CallLock() const CORVA_RETURN_CAPABILITY(refresh_mu_) { return refresh_mu_; }
  // The session context, access token and generation at this moment, or
  // ErrSignIn() without a session or connection. Takes mu_ briefly.
  Result<Snapshot> TakeSnapshot();
  // The generation at this moment. Takes mu_ briefly.
  uint64_t Generation();
  // The current user id, 0 without a session. Takes mu_ briefly.
  int64_t UserId();
  // Both, read together. Takes mu_ briefly.
  std::pair<uint64_t, int64_t> GenerationAndUser();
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
  // A service method of a generated stub, as the helpers below take it.
  template <class Stub, class Request, class Response>
  using Method = grpc::Status (Stub::*)(grpc::ClientContext*, const Request&, Response*);
  // One unary RPC inside a call body: a stub of the method's service on the
  // connection, an Rpc of `cc`, and the status as a Result. `method` names
  // the stub's method:
  //   Unary(cc, &v1::InviteService::Stub::ListInviteLinks, request, &response)
  template <class Stub, class Request, class Response>
  Result<> Unary(const CallContext& cc, Method<Stub, Request, Response> method,
                 const std::type_identity_t<Request>& request,
                 std::type_identity_t<Response>* response);
  // `Unary` into an answer of the body's own, fresh for each attempt, that
  // `read` takes once the call succeeded:
  //   UnaryRead(cc, &v1::ReportService::Stub::ListMyReports, request,
  //             [&](const v1::ListMyReportsResponse& response) { ... })
  template <class Stub, class Request, class Response, class Read>
  Result<> UnaryRead(const CallContext& cc, Method<Stub, Request, Response> method,
                     const std::type_identity_t<Request>& request, Read&& read);
  // `Unary` of a call whose answer the body does not read.
  template <class Stub, class Request, class Response>
  Result<> Unary(const CallContext& cc, Method<Stub, Request, Response> method,
                 const std::type_identity_t<Request>& request);
  // `Call` of one unary RPC. The answer goes to `response`, which is cleared
  // at the start of each attempt, so what a refused attempt left never
  // reaches the retry's answer.
  template <class Stub, class Request, class Response>
  Result<> CallUnary(Method<Stub, Request, Response> method,
                     const std::type_identity_t<Request>& request,
                     std::type_identity_t<Response>& response);
  // The same for a call whose answer the caller does not read.
  template <class Stub, class Request, class Response>
  Result<> CallUnary(Method<Stub, Request, Response> method,
                     const std::type_identity_t<Request>& request);
  // CallUnary held to the session of `generation`: each attempt first
  // checks that the session is still that one, so an operation whose steps
  // span several calls never mixes two sessions' answers.
  template <class Stub, class Request, class Response>
  Result<> CallUnaryAt(uint64_t generation, Method<Stub, Request, Response> method,
                       const std::type_identity_t<Request>& request,
                       std::type_identity_t<Response>& response);
  // The same for a call whose answer the caller does not read.
  template <class Stub, class Request, class Response>
  Result<> CallUnaryAt(uint64_t generation, Method<Stub, Request, Response> method,
                       const std::type_identity_t<Request>& request);
  // Runs `fn` with a child of `ctx` that has a 10-second deadline and the
  // token, then cancels that child. No lock.
  static Result<> WithToken(const std::shared_ptr<net::Context>& ctx, const std::string& token,
                            const CallFn& fn);
  // The unauthenticated call path: texts::kNoConnection without a connection;
  // otherwise runs `fn` on a fresh 10-second context tied to no session and
  // without credentials, and returns AuthCurrent of the generation at entry and
  // `fn`'s result (unreduced).
  Result<> AuthAction(const CallFn& fn);
  // Drops the session and returns the new generation. Takes mu_.
  uint64_t Reset();
  // A predicate for `Start`: the generation is still `generation`.
  Predicate AtGeneration(uint64_t generation);
  // Installs a new session when `predicate` holds under mu_ (else ErrSignIn()
  // and nothing changes): drops the old one, gives `record` a new device id
  // when it has none, hands it to CurrentAccount as the current account
  // (waiting at most a moment, without the lock, for a keyring that
  // answers at once: one that prompts keeps the record in memory), starts
  // the live stream and registers the device. Returns the new generation,
  // or ErrSignIn() when the session was replaced meanwhile.
  Result<uint64_t> Start(const Predicate& predicate, const std::string& access, Stored record);
  // Registers this device for the session once (5-second deadline). Takes
  // mu_ briefly; `Call`.
  Result<> RegisterDesktopDevice(uint64_t generation);
  // The profile of the session `generation`; updates the saved name, user
  // name and avatar when they changed.
  Result<Profile> MeForGeneration(uint64_t generation);
  // The current account as the secret store keeps it: its saves, and the
  // areas' steps on the store's accounts (current_account.h).
  CurrentAccount& account() { return account_; }
  // Start-up's options with the defaults filled in. Never changes.
  const Options& options() const { return opts_; }
  // The gRPC connection; the stream switches it to a fresh one after a
  // network change (LiveStream::LinkChanged).
  Connection& connection() { return conn_; }

  // `ops` with each operation run so that the service calls it waits on
  // also end when the context the operation was run with is cancelled
  // (the page's cancellation, or quitting).
  static std::vector<Operation> WithCaller(std::vector<Operation> ops);

 private:
  friend class LockOrderProbe;  // only chat_lock_order_test defines it
  // The bots API reads the session and refreshes its token (bots_api.h).
  friend class BotsApi;

  // A new access token in place of `refused`. Serialised: a task that waits
  // behind another's refresh gets the token that one obtained without a network
  // call. Failures: ErrSignIn() (the generation moved on), texts::kSessionExpired
  // or texts::kEmailNeedsVerification (the session is ended and
  // "session:expired" emitted), or a `Safe` text (the session stays). Holds
  // refresh_mu_ across the RefreshToken call; takes mu_ inside.
  Result<std::string> RefreshAccess(uint64_t generation, const std::string& refused);
  // Ends the session of `generation` when it is current: drops it, clears
  // the current account from the secret store and emits "session:expired".
  // Does nothing for a stale generation. Takes mu_ for the drop only;
  // blocks on the secret store.
  void Expire(uint64_t generation);
  // Caller holds mu_. Ends the session: cancels its context (its OnCancel
  // callbacks run here, under mu_), empties the session fields, raises the
  // generation and tells the stream and the observers (SessionDropped).
  void DropLocked() CORVA_REQUIRES(mu_);
  // The state change of `Expire`: the generation it dropped the session
  // to, nullopt when the session of `generation` was no longer current.
  // Takes mu_.
  std::optional<uint64_t> ExpireState(uint64_t generation);
  // The rest of an expiry that dropped the session to `dropped`, under no
  // lock: clears the current account from the store (unless a newer
  // session has one), then emits "session:expired".
  void Expired(uint64_t dropped);
  // ---- State ----
  Connection conn_;
  const Options opts_;  // defaults filled in
  // The session lock. Guards every field down to device_registered_.
  corva::Mutex mu_ CORVA_ACQUIRED_AFTER(refresh_mu_, account_.lane_mu_)
      CORVA_ACQUIRED_BEFORE(keychain_mu);
  // The areas that keep state of their own; filled while the Client is built.
  std::vector<SessionObserver*> observers_ CORVA_GUARDED_BY(mu_);
  std::string access_ CORVA_GUARDED_BY(mu_);  // empty when no session
  // The current account in memory (account_ writes it to the store); zero
  // when no session.
  Stored stored_ CORVA_GUARDED_BY(mu_);
  // The session context; null when no session.
  std::shared_ptr<net::Context> session_ CORVA_GUARDED_BY(mu_);
  uint64_t generation_ CORVA_GUARDED_BY(mu_) = 0;         // raised by DropLocked only
  bool device_registered_ CORVA_GUARDED_BY(mu_) = false;  // this session registered the device
  // The refresh lock (see the order at the top of this file).
  corva::Mutex refresh_mu_;
  // Tasks of the backend (the stream's, the areas'), waited for at the end.
  corva::Mutex tasks_mu_;
  corva::CondVar tasks_idle_;
  int tasks_ CORVA_GUARDED_BY(tasks_mu_) = 0;
  // The current account in the secret store (its own locks).
  CurrentAccount account_;
  // The live stream (its own lock).
  LiveStream stream_;
};

// The closure of `Call` and the predicate of `Start`, for the areas.
using CallFn = Session::CallFn;
using Predicate = Session::Predicate;

}  // namespace chat

#include "desktop-app/internal/chat/core/session_calls.h"  // IWYU pragma: export

#endif  // CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_CORE_SESSION_H_
