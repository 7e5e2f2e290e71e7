// Session: the core of the backend that every area uses.
//
// One Session lives for the whole process (inside Client, client.h). It
// owns the gRPC connection's users, every piece of session state and the
// secret-store record: the session and its generation, the authenticated
// call path `call` with its serialised token refresh, expiry, `start`, the
// live stream and the dispatch of its events, the thread subscription and
// the call path of the bots HTTPS API. The areas (areas/) hold a reference
// to it and declare their own operations.
//
// Locks, in the only order in which they are ever nested:
//   thread_mu_  (the thread lock: the thread subscription; held across its
//                leave and join calls)
//   refresh_mu_ (the refresh lock: serialises RefreshAccess; held across the
//                RefreshToken call)
//   mu_         (the session lock: every session field; never held across a
//                network call, held across secret-store reads and writes)
//   keychain_mu (the secret store's process-wide lock, secrets.h)
// `Emit`, `Notify` and `Badge` are never called with any of them held. The
// fields say which lock guards them and the locks their order
// (CORVA_GUARDED_BY, CORVA_ACQUIRED_AFTER), so the lint's thread-safety
// analysis checks both. tasks_mu_ stands apart: nothing else is taken
// while it is held.
#ifndef CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_CORE_SESSION_H_
#define CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_CORE_SESSION_H_

#include <grpcpp/channel.h>
#include <grpcpp/client_context.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop-app/internal/chat/base/context.h"
#include "desktop-app/internal/chat/base/error.h"
#include "desktop-app/internal/chat/base/https.h"
#include "desktop-app/internal/chat/core/operation.h"
#include "desktop-app/internal/chat/records/shared_records.h"
#include "desktop-app/internal/chat/secrets/secrets.h"
#include "internal/threads/mutex.h"

namespace api::v1 {
class ChatEventResponse;
class ThreadReplyEvent;
}  // namespace api::v1

namespace chat {

class Google;          // the browser sign-in helper (google.h)
class HttpsTransport;  // https.h

// ---------------------------------------------------------------------------
// Time, for the backend's waits (reconnect back-off and the like), so tests
// can run them without sleeping.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::system_clock::time_point Now() = 0;
  // Waits `delay` or until `ctx` is done, whichever comes first. Returns
  // true when the whole delay passed.
  virtual bool Sleep(const std::shared_ptr<Context>& ctx, std::chrono::milliseconds delay) = 0;
};
std::shared_ptr<Clock> SystemClock();

// ---------------------------------------------------------------------------
// What start-up hands to Client. Missing parts get the defaults noted.
struct Options {
  // The secret store. Default: MemorySecrets, which keeps nothing.
  std::shared_ptr<chat::Secrets> secrets;
  // An event to the page: its name and payload (JSON null for an event
  // without payload). Default: does nothing. Never called under a lock.
  std::function<void(const std::string& event, const nlohmann::ordered_json& payload)> emit;
  // A new message from someone else; `open` is true when it belongs to the
  // conversation or thread that the page has open. Default: does nothing.
  std::function<void(const NewMessage& message, bool open)> notify;
  // The browser sign-in helper; without it a Google sign-in fails.
  std::shared_ptr<chat::Google> google;
  // The unread count for the launcher; skipped when missing.
  std::function<void(int count)> badge;
  // The https origin of the service's HTTPS API (see PersonalOrigin).
  std::string api_origin;
  // The service's website origin (a build setting): personal invitation
  // addresses are made on it.
  std::string website_origin;
  // Transports for storage uploads and for the HTTPS API. None in the
  // program (the areas then make their own); tests inject fakes.
  std::shared_ptr<HttpsTransport> upload_transport;
  std::shared_ptr<HttpsTransport> personal_transport;
  // Default: SystemClock().
  std::shared_ptr<chat::Clock> clock;
  // A number drawn uniformly from [0, 1), for the jitter of the live
  // stream's reconnect waits. Default: a generator seeded at random; tests
  // pin it so that the waits are the plain steps.
  std::function<double()> random;
  // How long the live stream may take to open before the attempt counts as
  // a break (a connection that never completes). Default (0): 15 s.
  std::chrono::milliseconds stream_open_limit{0};
};

// The gRPC connection of a Client. Start-up makes one; after a network
// change or a wake from sleep the desktop wiring may hand in a fresh one
// (Client::Reconnect), because a connection whose peer vanished looks alive
// until TCP gives up on it many minutes later. Reads and the swap take a
// small lock of its own that is never held while taking another.
class Connection {
 public:
  explicit Connection(std::shared_ptr<grpc::Channel> channel) : channel_(std::move(channel)) {}
  std::shared_ptr<grpc::Channel> get() const {
    corva::MutexLock lock(mu_);
    return channel_;
  }
  void replace(std::shared_ptr<grpc::Channel> channel) {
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

// The account whose saved sign-in the service refused at a restore or a
// switch, for the sign-in screen: who it was and what to fill in.
struct LapsedAccount {
  int64_t user_id = 0;
  std::string name;        // the display name: name, user name or texts::kAccountPrefix and the id
  std::string identifier;  // the e-mail address, or the user name when none is known
};

// ---------------------------------------------------------------------------
// The context that `call` hands to its closure: the session context narrowed
// to the call's deadline, and the access token that goes with it.
class CallContext {
 public:
  CallContext(std::shared_ptr<Context> ctx, std::string token)
      : ctx_(std::move(ctx)), token_(std::move(token)) {}
  const std::shared_ptr<Context>& ctx() const { return ctx_; }
  // Empty for calls that carry no credentials.
  const std::string& token() const { return token_; }

 private:
  std::shared_ptr<Context> ctx_;
  std::string token_;
};

// The grpc::ClientContext of one RPC, bound to a context: the deadline and
// cancellation of the context apply, and a non-empty token becomes the one
// "authorization: Bearer <token>" metadata entry. Construct it on the stack
// right before the RPC and pass get() to the stub:
//   Rpc rpc(cc);
//   grpc::Status st = stub->GetMe(rpc.get(), request, &response);
class Rpc {
 public:
  explicit Rpc(const CallContext& call) : Rpc(call.ctx(), call.token()) {}
  // The same, with the deadline further narrowed to `timeout` from now.
  Rpc(const CallContext& call, std::chrono::milliseconds timeout)
      : Rpc(call.ctx()->WithTimeout(timeout), call.token()) {}
  Rpc(std::shared_ptr<Context> ctx, const std::string& token);
  Rpc(const Rpc&) = delete;
  Rpc& operator=(const Rpc&) = delete;

  grpc::ClientContext* get() { return &grpc_; }
  const std::shared_ptr<Context>& ctx() const { return ctx_; }

 private:
  std::shared_ptr<Context> ctx_;
  grpc::ClientContext grpc_;
  Context::GrpcBinding binding_;  // after grpc_: released before it
};

// ---------------------------------------------------------------------------
// The held e-mail verification (sign-in area); declared here because every
// session drop forgets it.
struct EmailVerificationSession {
  uint64_t generation = 0;
  int64_t user_id = 0;
  std::string access;  // the limited token; serves only the verification calls
  std::string device_id;
  std::shared_ptr<Context> ctx;  // fresh, tied to no session; cancelled when forgotten
  bool busy = false;
};

class Session {
 public:
  // The closure given to `call`: makes its service calls with the given
  // context (Rpc), may run twice, writes results into its caller's
  // variables. Its errors are reduced to the fixed texts.
  using CallFn = std::function<Result<>(const CallContext&)>;
  // Run under the session lock by `start`; must not take it.
  using Predicate = std::function<bool()>;
  struct Snapshot {
    std::shared_ptr<Context> session;
    std::string access;
    uint64_t generation = 0;
  };
  // `conn` may be null (then every authenticated operation gives texts::kSignIn
  // and the unauthenticated ones texts::kNoConnection).
  Session(std::shared_ptr<grpc::Channel> conn, Options opts);
  // Ends the session and waits for the backend's tasks to finish.
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  // The signed-in profile, fetched from the service through `call`.
  // Failures: the texts of `call`. Blocks on the network.
  Result<Profile> Me();
  // The shell's shutdown hook: saves a record that the secret store has
  // refused so far once more, drops the session (keeping the saved account,
  // so the next launch restores it) and runs the thread subscription once
  // in place. Blocks on the network and the secret store for that.
  void ServiceShutdown();
  // The network changed or the computer woke from sleep, so the live
  // stream may sit on a dead connection that still looks open. Switches to
  // `fresh` when given (calls in flight finish on the old one), then
  // reconnects the stream at once, resuming from the last sequence number,
  // whether it is open, opening or waiting to retry. Without a session it
  // only switches. Takes mu_ briefly; never blocks on the network. Safe
  // from any thread.
  void Reconnect(std::shared_ptr<grpc::Channel> fresh = nullptr);
  // The desktop saw `change`. After a wake from sleep or when the network
  // is gone: Reconnect(fresh). A route or address change (a VPN, a
  // container bridge, an address rotation, a lease renewal) mostly leaves
  // the connection working, and a reconnect makes the page reload what it
  // shows, so while the stream is open a cheap call on the current
  // connection (GetMe, 2-second deadline) checks it first, and only when
  // the service does not answer does the stream move to `fresh`. While the
  // stream is opening or waiting to retry it is Reconnect(fresh) too. One
  // check at a time, on a task of its own; a change during a check makes
  // it check again. Takes mu_ briefly; never blocks. Safe from any thread.
  void LinkChanged(LinkChange change, std::shared_ptr<grpc::Channel> fresh = nullptr);
  // The session context, access token and generation at this moment, or
  // ErrSignIn() without a session or connection. Takes mu_ briefly.
  Result<Snapshot> snapshot();
  // The current user id, 0 without a session. Takes mu_ briefly.
  int64_t UserId();
  // `result` unchanged while `generation` is current, else ErrSignIn().
  Result<> AuthCurrent(uint64_t generation, Result<> result);
  // The authenticated call path. Without a session: texts::kSignIn and nothing
  // is sent. Otherwise runs `fn` with the bearer token and a 10-second
  // deadline; on UNAUTHENTICATED refreshes the token once and runs `fn` once
  // more. Failures come back as kText errors holding one of the fixed texts:
  // texts::kSignIn (the session was dropped, or the generation moved on even
  // though `fn` succeeded: discard its results), texts::kEmailNeedsVerification
  // (the session is ended), the refresh texts, or the `Safe` texts. Takes mu_
  // briefly and may take refresh_mu_; blocks on the network.
  Result<> call(const CallFn& fn);
  // One unary RPC inside a call body: a stub of the method's service on the
  // connection, an Rpc of `cc`, and the status as a Result. `method` names
  // the stub's method:
  //   unary(cc, &v1::InviteService::Stub::ListInviteLinks, request, &response)
  template <class Stub, class Request, class Response>
  Result<> unary(const CallContext& cc,
                 grpc::Status (Stub::*method)(grpc::ClientContext*, const Request&, Response*),
                 const std::type_identity_t<Request>& request,
                 std::type_identity_t<Response>* response) {
    Stub stub(conn_);
    Rpc rpc(cc);
    return FromGrpc((stub.*method)(rpc.get(), request, response));
  }
  // `unary` into an answer of the body's own, fresh for each attempt, that
  // `read` takes once the call succeeded:
  //   UnaryRead(cc, &v1::ReportService::Stub::ListMyReports, request,
  //             [&](const v1::ListMyReportsResponse& response) { ... })
  template <class Stub, class Request, class Response, class Read>
  Result<> UnaryRead(const CallContext& cc,
                     grpc::Status (Stub::*method)(grpc::ClientContext*, const Request&, Response*),
                     const std::type_identity_t<Request>& request, Read&& read) {
    Response response;
    if (auto r = unary(cc, method, request, &response); !r) return r;
    read(response);
    return {};
  }
  // `unary` of a call whose answer the body does not read.
  template <class Stub, class Request, class Response>
  Result<> unary(const CallContext& cc,
                 grpc::Status (Stub::*method)(grpc::ClientContext*, const Request&, Response*),
                 const std::type_identity_t<Request>& request) {
    Response response;
    return unary(cc, method, request, &response);
  }
  // `call` of one unary RPC. The answer goes to `response`, which is cleared
  // at the start of each attempt, so what a refused attempt left never
  // reaches the retry's answer.
  template <class Stub, class Request, class Response>
  Result<> CallUnary(grpc::Status (Stub::*method)(grpc::ClientContext*, const Request&, Response*),
                     const std::type_identity_t<Request>& request,
                     std::type_identity_t<Response>& response) {
    return call([&](const CallContext& cc) -> Result<> {
      response.Clear();
      return unary(cc, method, request, &response);
    });
  }
  // The same for a call whose answer the caller does not read.
  template <class Stub, class Request, class Response>
  Result<> CallUnary(grpc::Status (Stub::*method)(grpc::ClientContext*, const Request&, Response*),
                     const std::type_identity_t<Request>& request) {
    Response response;
    return CallUnary(method, request, response);
  }
  // CallUnary held to the session of `generation`: each attempt first
  // checks that the session is still that one, so an operation whose steps
  // span several calls never mixes two sessions' answers.
  template <class Stub, class Request, class Response>
  Result<> CallUnaryAt(uint64_t generation,
                       grpc::Status (Stub::*method)(grpc::ClientContext*, const Request&,
                                                    Response*),
                       const std::type_identity_t<Request>& request,
                       std::type_identity_t<Response>& response) {
    return call([&](const CallContext& cc) -> Result<> {
      if (auto current = AuthCurrent(generation, {}); !current) return current;
      response.Clear();
      return unary(cc, method, request, &response);
    });
  }
  // The same for a call whose answer the caller does not read.
  template <class Stub, class Request, class Response>
  Result<> CallUnaryAt(uint64_t generation,
                       grpc::Status (Stub::*method)(grpc::ClientContext*, const Request&,
                                                    Response*),
                       const std::type_identity_t<Request>& request) {
    Response response;
    return CallUnaryAt(generation, method, request, response);
  }
  // Runs `fn` with a child of `ctx` that has a 10-second deadline and the
  // token, then cancels that child. No lock.
  static Result<> WithToken(const std::shared_ptr<Context>& ctx, const std::string& token,
                            const CallFn& fn);
  // The unauthenticated call path: texts::kNoConnection without a connection;
  // otherwise runs `fn` on a fresh 10-second context tied to no session and
  // without credentials, and returns AuthCurrent of the generation at entry and
  // `fn`'s result (unreduced).
  Result<> AuthAction(const CallFn& fn);
  // A new access token in place of `refused`. Serialised: a task that waits
  // behind another's refresh gets the token that one obtained without a network
  // call. Failures: ErrSignIn() (the generation moved on), texts::kSessionExpired
  // or texts::kEmailNeedsVerification (the session is ended and
  // "session:expired" emitted), or a `Safe` text (the session stays). Holds
  // refresh_mu_ across the RefreshToken call; takes mu_ inside.
  Result<std::string> RefreshAccess(uint64_t generation, const std::string& refused);
  // Ends the session of `generation` when it is current: drops it, clears
  // the current account from the secret store and emits "session:expired".
  // Does nothing for a stale generation. Takes mu_.
  void expire(uint64_t generation);
  // Drops the session and returns the new generation. Takes mu_.
  uint64_t reset();
  // A predicate for `start`: the generation is still `generation`.
  Predicate AtGeneration(uint64_t generation);
  // Installs a new session when `predicate` holds under mu_ (else ErrSignIn()
  // and nothing changes): drops the old one, gives `record` a new device id
  // when it has none, saves it as the current account, starts the live
  // stream and registers the device. Returns the new generation, or
  // ErrSignIn() when the session was replaced meanwhile.
  Result<uint64_t> start(const Predicate& predicate, const std::string& access, Stored record);
  // Registers this device for the session once (5-second deadline). Takes
  // mu_ briefly; `call`.
  Result<> RegisterDesktopDevice(uint64_t generation);
  // The profile of the session `generation`; updates the saved name, user
  // name and avatar when they changed.
  Result<Profile> MeForGeneration(uint64_t generation);
  // Finishes a sign-in: `record` gets the user id and refresh token (its
  // name, user name and avatar are emptied when it belonged to another
  // user), `start` installs the session and MeForGeneration fetches the
  // profile. Failures pass through unchanged.
  Result<Profile> FinishSignIn(const Predicate& predicate, int64_t user_id,
                               const std::string& access, const std::string& refresh,
                               Stored record);
  // =========================================================================
  // The bots HTTPS API (bots_api.cc; see bots_api.h)
  // =========================================================================
  // Reads a decoded 2xx reply; false when the reply is not what was asked
  // for (a member of the wrong type, a missing record).
  using PersonalDecode = std::function<bool(const nlohmann::json& reply)>;
  // True while `generation` is current, an access token is held and
  // `owner_id` is the signed-in user's id. Takes mu_ briefly.
  bool owned(uint64_t generation, int64_t owner_id);
  // One POST of `body` to `url` with the bearer `token` through
  // Options::personal_transport (or a default transport): 10 s from the start
  // and tied to `session`, no redirects, a reply of at most 1 MiB. An HTTP
  // answer of any status other than a redirect is a response. No lock;
  // blocks on the network.
  HttpResult PersonalSend(const std::shared_ptr<Context>& session, const std::string& url,
                          const std::string& token, const std::string& body);
  // The pipeline of one request of the API for the owner `owner_id`: POST
  // `body` to /bots/<group>/<operation>, refresh the token and resend once
  // after a 401, and hand a 2xx reply to `decode`. Failures are the page's
  // texts: texts::kPersonalUnavailable, texts::kPersonalPrepare,
  // texts::kPersonalTooLarge, texts::kSignIn (no session, another owner, or the
  // session changed on the way), the texts of RefreshAccess, the transfer texts
  // (for a `mutation` always texts::kPersonalUnconfirmed),
  // texts::kPersonalUnreadable for an unreadable reply to a read, and those of
  // PersonalFailure. Takes mu_ briefly, may take refresh_mu_; blocks on the
  // network.
  Result<> OwnerBotPost(int64_t owner_id, std::string_view group, std::string_view operation,
                        const nlohmann::json& body, bool mutation, const PersonalDecode& decode);

  // Start-up's options with the defaults filled in. Never changes.
  const Options& options() const { return opts_; }
  // The gRPC connection; switched by Reconnect.
  Connection& connection() { return conn_; }

  // `ops` with each operation run so that the service calls it waits on
  // also end when the context the operation was run with is cancelled
  // (the page's cancellation, or quitting).
  static std::vector<Operation> WithCaller(std::vector<Operation> ops);

 private:
  // The areas whose operations read or change session state under mu_.
  friend class Authentication;
  friend class Accounts;
  friend class Conversations;
  friend class Messages;
  friend class Security;
  friend class Threads;

  // Caller holds mu_. Ends the session: cancels its context (its OnCancel
  // callbacks run here, under mu_), empties the session fields, forgets a
  // held verification, raises the generation and starts the thread
  // subscription task.
  void DropLocked() CORVA_REQUIRES(mu_);
  // Caller holds mu_. Cancels and forgets the held e-mail verification.
  void ClearEmailVerificationLocked() CORVA_REQUIRES(mu_);
  // The state change of `expire`, without the event: true when the session
  // of `generation` was ended. Takes mu_.
  bool ExpireState(uint64_t generation);
  void EmitExpired();
  // Caller holds mu_. Saves `stored_` as the current account. A refused
  // save of a saveable record leaves it unsaved: the record in memory is
  // the only copy of a refresh token that the service may already have
  // rotated, so it is saved again on the next successful call and on a
  // timer, and the page hears "session:unsaved" once per session. A
  // successful save ends that.
  void SaveLocked(const char* what) CORVA_REQUIRES(mu_);
  // Starts one save attempt of an unsaved record on a task of its own
  // unless one runs. Takes mu_.
  void RetrySave();
  // The timer of the unsaved record of session `generation`: retries with
  // growing waits until it is saved or the session ends.
  void SaveRetryTask(std::shared_ptr<Context> session, uint64_t generation);
  // Caller holds mu_. The service refused the refresh token of `saved` at a
  // restore or a switch of session `generation`: the token is dropped from
  // the secret store at once (it never works again; only who the account
  // is stays, as a lapsed account), and while `generation` is current the
  // account is noted for the sign-in screen.
  void LapseLocked(uint64_t generation, const Stored& saved) CORVA_REQUIRES(mu_);
  // Runs fn on a task of its own; the destructor waits for every task.
  void spawn(std::function<void()> fn);
  // =========================================================================
  // Live stream and conversations internals (stream.cc, conversations.cc)
  // =========================================================================
  // The live-stream task of one session; returns when `session` is done or
  // the generation moved on. Runs on a task of its own.
  void StreamTask(std::shared_ptr<Context> session, uint64_t generation);
  // The check of LinkChanged: reconnects when the service does not answer
  // on the current connection. Takes mu_ briefly; blocks on the network.
  void LinkCheckTask();
  // One received event of the session `generation`, for user `me` on
  // device `device_id`: the page events, notifications and revocation.
  // Drops the event when the generation moved on. Takes mu_ briefly; calls
  // Emit and Notify without a lock.
  void handle(const api::v1::ChatEventResponse& event, int64_t me, const std::string& device_id,
              uint64_t generation);
  // =========================================================================
  // Threads internals (threads.cc)
  // =========================================================================
  // Leaves the previously joined thread and joins the viewed one. Takes
  // thread_mu_.
  void ThreadSubscriptionTask() CORVA_EXCLUDES(thread_mu_);
  // The thread last joined: where, the token to leave it with, and the
  // session generation and stream epoch at which it was joined. All empty
  // and zero when nothing is joined.
  struct ThreadSubscription {
    std::string chat;
    std::string parent;
    std::string token;
    uint64_t generation = 0;
    uint64_t epoch = 0;
  };
  // =========================================================================
  // State
  // =========================================================================
  Connection conn_;
  const Options opts_;  // defaults filled in
  // The session lock. Guards every field down to lapsed_.
  corva::Mutex mu_ CORVA_ACQUIRED_AFTER(refresh_mu_) CORVA_ACQUIRED_BEFORE(keychain_mu);
  std::string access_ CORVA_GUARDED_BY(mu_);  // empty when no session
  Stored stored_ CORVA_GUARDED_BY(mu_);       // the current account; zero when no session
  // The session context; null when no session.
  std::shared_ptr<Context> session_ CORVA_GUARDED_BY(mu_);
  uint64_t generation_ CORVA_GUARDED_BY(mu_) = 0;       // raised by DropLocked only
  std::string active_chat_ CORVA_GUARDED_BY(mu_);       // the conversation the page has open
  std::string active_thread_ CORVA_GUARDED_BY(mu_);     // the thread the page has open
  uint64_t sign_in_attempt_ CORVA_GUARDED_BY(mu_) = 0;  // raised by every sign-in attempt
  // The held verification.
  std::shared_ptr<EmailVerificationSession> email_verification_ CORVA_GUARDED_BY(mu_);
  bool device_registered_ CORVA_GUARDED_BY(mu_) = false;  // this session registered the device
  std::string thread_chat_ CORVA_GUARDED_BY(mu_);         // conversation of the viewed thread
  uint64_t thread_epoch_ CORVA_GUARDED_BY(mu_) = 0;       // raised on every live-stream open
  // The current stream attempt's context (a child of the session's):
  // Reconnect cancels it to end the attempt or its wait. Null between.
  std::shared_ptr<Context> stream_attempt_ CORVA_GUARDED_BY(mu_);
  bool stream_live_ CORVA_GUARDED_BY(mu_) = false;  // the page heard "stream:status" true last
  // LinkChanged's check: one runs, another change came during it, and the
  // connection to move to when it fails.
  bool link_checking_ CORVA_GUARDED_BY(mu_) = false;
  bool link_check_again_ CORVA_GUARDED_BY(mu_) = false;
  std::shared_ptr<grpc::Channel> link_fresh_ CORVA_GUARDED_BY(mu_);
  bool unsaved_ CORVA_GUARDED_BY(mu_) = false;  // stored_ could not be saved since it last changed
  bool unsaved_told_ CORVA_GUARDED_BY(mu_) = false;   // the page heard of it in this session
  bool save_retrying_ CORVA_GUARDED_BY(mu_) = false;  // a save attempt of the unsaved record runs
  bool save_timer_ CORVA_GUARDED_BY(mu_) = false;     // the retry timer of this session runs
  std::optional<LapsedAccount> lapsed_ CORVA_GUARDED_BY(mu_);
  // The refresh lock (see the order at the top of this file).
  corva::Mutex refresh_mu_ CORVA_ACQUIRED_AFTER(thread_mu_);
  // The thread lock. Guards the joined thread.
  corva::Mutex thread_mu_;
  ThreadSubscription joined_thread_ CORVA_GUARDED_BY(thread_mu_);
  // Set by ServiceShutdown: the leave of a joined thread gets a short time,
  // so that the quit never waits long on a connection that went quiet.
  std::atomic<bool> closing_{false};
  // Tasks of the backend (stream, thread subscription), waited for at the end.
  corva::Mutex tasks_mu_;
  corva::CondVar tasks_idle_;
  int tasks_ CORVA_GUARDED_BY(tasks_mu_) = 0;
};

// The closure of `call` and the predicate of `start`, for the areas.
using CallFn = Session::CallFn;
using Predicate = Session::Predicate;

}  // namespace chat

#endif  // CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_CORE_SESSION_H_
