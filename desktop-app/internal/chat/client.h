// Client: the backend service object that the page calls.
//
// One Client lives for the whole process. It owns the gRPC connection's
// users, every piece of session state and the secret-store record. The page
// reaches it only through the bound operations of Operations(); the shell
// reaches the page only through the callbacks of Options.
//
// This header declares the whole class; each area implements its members in
// its own file:
//   session.cc   session core: the session, `call`, refresh, expiry, start
//   accounts.cc  saved accounts: SavedAccounts, SwitchAccount, ForgetAccount
//   stream.cc    the live stream and its events
//   conversations.cc  the conversation list, history, sending, read marks
//   threads.cc   thread pages, replies, the thread subscription, typing
//   people.cc, chat_management.cc, discovery.cc, topics.cc, moderation.cc
//                the workspace: people, activity, conversation management,
//                members, bots, feed languages, topics, invitations, reports
//   (sign-in, uploads, messages: their own files)
// To add an area: add a section below, its bound operations to
// Operations() in session.cc, and its methods to bindings.json.
//
// Locks, in the only order in which they are ever nested:
//   threadMu_  (the thread lock: the thread subscription; held across its
//               leave and join calls)
//   refreshMu_ (the refresh lock: serialises refreshAccess; held across the
//               RefreshToken call)
//   mu_        (the session lock: every session field; never held across a
//               network call, held across secret-store reads and writes)
//   the secret store's process-wide lock (inside Keychain)
// `Emit`, `Notify` and `Badge` are never called with any of them held.
#ifndef CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_CLIENT_H_
#define CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_CLIENT_H_

#include <grpcpp/channel.h>
#include <grpcpp/client_context.h>

#include <chrono>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop-app/internal/chat/base/context.h"
#include "desktop-app/internal/chat/base/error.h"
#include "desktop-app/internal/chat/base/https.h"
#include "desktop-app/internal/chat/operation.h"
#include "desktop-app/internal/chat/records/shared_records.h"
#include "desktop-app/internal/chat/secrets/secrets.h"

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
  std::shared_ptr<chat::Secrets> Secrets;
  // An event to the page: its name and payload (JSON null for an event
  // without payload). Default: does nothing. Never called under a lock.
  std::function<void(const std::string& event, const nlohmann::ordered_json& payload)> Emit;
  // A new message from someone else; `open` is true when it belongs to the
  // conversation or thread that the page has open. Default: does nothing.
  std::function<void(const NewMessage& message, bool open)> Notify;
  // The browser sign-in helper; without it a Google sign-in fails.
  std::shared_ptr<chat::Google> Google;
  // The unread count for the launcher; skipped when missing.
  std::function<void(int count)> Badge;
  // The https origin of the service's HTTPS API (see PersonalOrigin).
  std::string APIOrigin;
  // The service's website origin (a build setting): personal invitation
  // addresses are made on it.
  std::string WebsiteOrigin;
  // Transports for storage uploads and for the HTTPS API. None in the
  // program (the areas then make their own); tests inject fakes.
  std::shared_ptr<HttpsTransport> UploadTransport;
  std::shared_ptr<HttpsTransport> PersonalTransport;
  // Default: SystemClock().
  std::shared_ptr<chat::Clock> Clock;
  // A number drawn uniformly from [0, 1), for the jitter of the live
  // stream's reconnect waits. Default: a generator seeded at random; tests
  // pin it so that the waits are the plain steps.
  std::function<double()> Random;
  // How long the live stream may take to open before the attempt counts as
  // a break (a connection that never completes). Default (0): 15 s.
  std::chrono::milliseconds StreamOpenLimit{0};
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
    std::lock_guard lock(mu_);
    return channel_;
  }
  void replace(std::shared_ptr<grpc::Channel> channel) {
    std::lock_guard lock(mu_);
    channel_ = std::move(channel);
  }
  // So that stubs take it as they take a channel: NewStub(conn_).
  operator std::shared_ptr<grpc::ChannelInterface>() const { return get(); }
  explicit operator bool() const { return get() != nullptr; }

 private:
  mutable std::mutex mu_;
  std::shared_ptr<grpc::Channel> channel_;
};

// The account whose saved sign-in the service refused at a restore or a
// switch, for the sign-in screen: who it was and what to fill in.
struct LapsedAccount {
  int64_t userID = 0;
  std::string name;        // the display name: name, user name or "Account <id>"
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
  int64_t userID = 0;
  std::string access;  // the limited token; serves only the verification calls
  std::string deviceID;
  std::shared_ptr<Context> ctx;  // fresh, tied to no session; cancelled when forgotten
  bool busy = false;
};

class Client {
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

  // `conn` may be null (then every authenticated operation gives "Sign in to
  // continue" and the unauthenticated ones "API connection unavailable").
  Client(std::shared_ptr<grpc::Channel> conn, Options opts);
  // Ends the session and waits for the backend's tasks to finish.
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // The bound operations of every area, named as in bindings.json. A service
  // call that an operation waits on also ends when the context the operation
  // was run with is cancelled (the page's cancellation, or quitting).
  std::vector<Operation> Operations();

  // =========================================================================
  // Session core (session.cc)
  // =========================================================================

  // The signed-in profile, fetched from the service through `call`.
  // Failures: the texts of `call`. Blocks on the network.
  Result<Profile> Me();
  // The shell's shutdown hook: drops the session (keeping the saved
  // account, so the next launch restores it) and runs the thread
  // subscription once in place. Blocks on the network for that.
  void ServiceShutdown();
  // The network changed or the computer woke from sleep, so the live
  // stream may sit on a dead connection that still looks open. Switches to
  // `fresh` when given (calls in flight finish on the old one), then
  // reconnects the stream at once, resuming from the last sequence number,
  // whether it is open, opening or waiting to retry. Without a session it
  // only switches. Takes mu_ briefly; never blocks on the network. Safe
  // from any thread.
  void Reconnect(std::shared_ptr<grpc::Channel> fresh = nullptr);

  // The session context, access token and generation at this moment, or
  // errSignIn without a session or connection. Takes mu_ briefly.
  Result<Snapshot> snapshot();
  // The current user id, 0 without a session. Takes mu_ briefly.
  int64_t userID();
  // `result` unchanged while `generation` is current, else errSignIn.
  Result<> authCurrent(uint64_t generation, Result<> result);

  // The authenticated call path. Without a session: "Sign in to continue"
  // and nothing is sent. Otherwise runs `fn` with the bearer token and a
  // 10-second deadline; on UNAUTHENTICATED refreshes the token once and runs
  // `fn` once more. Failures come back as kText errors holding one of the
  // fixed texts: "Sign in to continue" (the session was dropped, or the
  // generation moved on even though `fn` succeeded: discard its results),
  // "Your email needs verification. Sign in again to verify it" (the session
  // is ended), the refresh texts, or the `safe` texts. Takes mu_ briefly and
  // may take refreshMu_; blocks on the network.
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
  //   unaryRead(cc, &v1::ReportService::Stub::ListMyReports, request,
  //             [&](const v1::ListMyReportsResponse& response) { ... })
  template <class Stub, class Request, class Response, class Read>
  Result<> unaryRead(const CallContext& cc,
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
  Result<> callUnary(grpc::Status (Stub::*method)(grpc::ClientContext*, const Request&, Response*),
                     const std::type_identity_t<Request>& request,
                     std::type_identity_t<Response>& response) {
    return call([&](const CallContext& cc) -> Result<> {
      response.Clear();
      return unary(cc, method, request, &response);
    });
  }
  // The same for a call whose answer the caller does not read.
  template <class Stub, class Request, class Response>
  Result<> callUnary(grpc::Status (Stub::*method)(grpc::ClientContext*, const Request&, Response*),
                     const std::type_identity_t<Request>& request) {
    Response response;
    return callUnary(method, request, response);
  }
  // Runs `fn` with a child of `ctx` that has a 10-second deadline and the
  // token, then cancels that child. No lock.
  static Result<> withToken(const std::shared_ptr<Context>& ctx, const std::string& token,
                            const CallFn& fn);
  // The unauthenticated call path: "API connection unavailable" without a
  // connection; otherwise runs `fn` on a fresh 10-second context tied to no
  // session and without credentials, and returns authCurrent of the
  // generation at entry and `fn`'s result (unreduced).
  Result<> authAction(const CallFn& fn);

  // A new access token in place of `refused`. Serialised: a task that waits
  // behind another's refresh gets the token that one obtained without a
  // network call. Failures: errSignIn (the generation moved on), "Your
  // session expired. Sign in again" or "Your email needs verification. Sign
  // in again to verify it" (the session is ended and "session:expired"
  // emitted), or a `safe` text (the session stays). Holds refreshMu_ across
  // the RefreshToken call; takes mu_ inside.
  Result<std::string> refreshAccess(uint64_t generation, const std::string& refused);
  // Ends the session of `generation` when it is current: drops it, clears
  // the current account from the secret store and emits "session:expired".
  // Does nothing for a stale generation. Takes mu_.
  void expire(uint64_t generation);
  // Drops the session and returns the new generation. Takes mu_.
  uint64_t reset();
  // A predicate for `start`: the generation is still `generation`.
  Predicate atGeneration(uint64_t generation);

  // Installs a new session when `predicate` holds under mu_ (else errSignIn
  // and nothing changes): drops the old one, gives `record` a new device id
  // when it has none, saves it as the current account, starts the live
  // stream and registers the device. Returns the new generation, or
  // errSignIn when the session was replaced meanwhile.
  Result<uint64_t> start(const Predicate& predicate, const std::string& access, Stored record);
  // Registers this device for the session once (5-second deadline). Takes
  // mu_ briefly; `call`.
  Result<> registerDesktopDevice(uint64_t generation);
  // The profile of the session `generation`; updates the saved name, user
  // name and avatar when they changed.
  Result<Profile> meForGeneration(uint64_t generation);
  // Finishes a sign-in: `record` gets the user id and refresh token (its
  // name, user name and avatar are emptied when it belonged to another
  // user), `start` installs the session and meForGeneration fetches the
  // profile. Failures pass through unchanged.
  Result<Profile> finishSignIn(const Predicate& predicate, int64_t user_id,
                               const std::string& access, const std::string& refresh,
                               Stored record);

  // =========================================================================
  // Sign-in and e-mail verification (signin.cc)
  // =========================================================================
  // Failures are kText errors holding a fixed user text. Argument checks
  // come first and call nothing. Each takes mu_ only briefly (and across
  // secret-store reads and writes) and blocks on the network.

  // What EmailAuth yields: the profile of a started session, or
  // needsVerification when an e-mail verification is now held.
  struct EmailAuthResult {
    std::optional<Profile> profile;
    bool needsVerification = false;
  };
  // Resumes the saved current account with a refreshed token; nullopt when
  // nothing usable is saved or the service rejected the saved credentials.
  Result<std::optional<Profile>> Restore();
  // Password sign-in; "Verify your email to continue" when a verification
  // is now held.
  Result<Profile> SignIn(const std::string& identifier, const std::string& password);
  Result<EmailAuthResult> EmailAuth(const std::string& identifier, const std::string& password);
  // Google browser sign-in under the page call's context.
  Result<Profile> SignInWithGoogle(const std::shared_ptr<Context>& ctx);
  // True when the account is ready (nothing stored, no session); false when
  // an e-mail verification is now held.
  Result<bool> SignUp(const std::string& email, const std::string& password,
                      const std::string& username, const std::string& display_name,
                      const std::string& invite_code);
  Result<Profile> VerifyEmail(const std::string& code);
  Result<> ResendVerificationEmail();
  Result<bool> CheckEmailVerificationStatus();
  void CancelEmailVerification();
  Result<> RequestPasswordReset(const std::string& email);
  Result<> ResetPassword(const std::string& code, const std::string& password);
  Result<> ChangePassword(const std::string& current, const std::string& password);
  // Drops the session and clears the saved current account; the service is
  // not told.
  Result<> SignOut();
  // Ends the session in memory only; the saved accounts stay.
  void BeginAccountSignIn();

  // =========================================================================
  // Saved accounts (accounts.cc)
  // =========================================================================

  // The saved accounts as switcher rows, sorted by id text; `read` marks the
  // account signed in now. No rows without a saved-account store. Failure:
  // "Could not read saved accounts from the keychain". Holds mu_ over the
  // secret-store read.
  std::expected<WorkspacePage, std::string> SavedAccounts();
  // Ends the current session and resumes the saved account `user_id`
  // (canonical decimal) with a refreshed token. Blocks on the network.
  std::expected<Profile, std::string> SwitchAccount(const std::string& user_id);
  // Forgets a saved account that is not the one signed in.
  std::expected<void, std::string> ForgetAccount(const std::string& user_id);
  // The saved account whose refresh the service refused at the last
  // Restore or SwitchAccount (the account stays saved), until the session
  // state changes again or the account is forgotten; nullopt otherwise.
  // Takes mu_.
  std::optional<LapsedAccount> Lapsed();

  // =========================================================================
  // Live stream and conversations (stream.cc, conversations.cc)
  // =========================================================================
  // The bound operations of this area answer with the page's record (see
  // records.h) or a fixed user text. Argument checks come first and fail
  // without a network call; remote failures are the texts of `call`. Each
  // takes mu_ only briefly and blocks on the network unless said.

  // ChatPage of 30 conversations from `offset` (negative counts as 0);
  // nextOffset is offset + 30 after a full page, else 0.
  OpResult Chats(int64_t offset);
  // MessagePage of 30 messages from `offset` counted from the newest, oldest
  // first; hasMore after a full page. "Select a conversation" for a blank id.
  OpResult Messages(const std::string& chat_id, int64_t offset);
  // Sends a text message and answers with its Message. "Enter a message (up
  // to 40000 UTF-8 bytes)" for a blank id or text, text that is not UTF-8
  // or longer than 40000 bytes.
  OpResult Send(const std::string& chat_id, const std::string& text);
  // Marks the conversation read up to `message_id`. "Invalid message" for a
  // blank conversation id or a message id that parseID rejects. JSON null.
  OpResult MarkRead(const std::string& chat_id, const std::string& message_id);
  // The conversation that the page shows (empty: none), for the
  // notification flag. Never fails; no network.
  void SetActiveChat(const std::string& chat_id);
  // Hands the unread count (negative as 0) to Options::Badge when set.
  // Never fails; no lock, no network.
  void SetUnreadBadge(int64_t count);
  // One thread reply as a Message, or JSON null when the service no longer
  // knows it. "Select a conversation" for an id with white space around it;
  // "Invalid identifier or page cursor" for ids that are not canonical.
  OpResult ThreadReply(const std::string& chat_id, const std::string& parent_id,
                       const std::string& reply_id);

  // =========================================================================
  // Threads and typing (threads.cc)
  // =========================================================================

  // ThreadPage of 50 replies from `offset`; after a full page the newer
  // cursor and has-more of the reply after the last one. "Select a thread".
  OpResult ThreadReplies(const std::string& chat_id, const std::string& parent_id,
                         int64_t offset);
  // ThreadPage of the 50 replies after `cursor`. "Invalid thread cursor".
  OpResult ThreadRepliesAfter(const std::string& chat_id, const std::string& parent_id,
                              const std::string& cursor);
  // ThreadPage of the newest replies: the last 50 when the thread is longer.
  // "Select a thread".
  OpResult ThreadLatestReplies(const std::string& chat_id, const std::string& parent_id);
  // One message as a Message. "Invalid message"; "This message is no longer
  // available" when the service has none.
  OpResult Message(const std::string& chat_id, const std::string& message_id);
  // Sends a thread reply and answers with its Message. "Select a thread";
  // "Enter a reply (up to 40000 UTF-8 bytes)"; "Reply sent, but the
  // response was incomplete" when the service returns no reply.
  OpResult SendThreadReply(const std::string& chat_id, const std::string& parent_id,
                           const std::string& text);
  // Marks a thread read, up to `reply_id` when non-empty. "Invalid thread",
  // "Invalid reply". JSON null.
  OpResult MarkThreadRead(const std::string& parent_id, const std::string& reply_id);
  // The thread that the page shows (empty parent: none); starts the thread
  // subscription task and returns at once. "Invalid thread" changes nothing.
  // No network on the caller's task.
  OpResult SetThreadView(const std::string& chat_id, const std::string& parent_id);
  // The thread whose new replies count as open for notifications. Never
  // fails; no network.
  void SetActiveThread(const std::string& parent_id);
  // Tells the conversation that the user is typing. "Select a conversation"
  // for an id that is empty or has white space around it. JSON null.
  OpResult SendTyping(const std::string& chat_id);

  // =========================================================================
  // Workspace: people, profile and activity (people.cc)
  // =========================================================================
  // Each checks its arguments first and fails without a network call, then
  // makes one service call through `call`; remote failures and refusals
  // are the texts of `call`. Lists answer with a WorkspacePage of 30
  // records at most (`rows` always an array). Number cursors and
  // identifiers must be canonical decimal text (workspaceNumber), else
  // "Invalid identifier or page cursor"; a cursor may be "" or "0". Each
  // takes mu_ only briefly and blocks on the network.

  // `kind` "people" (a search when the trimmed query is non-empty, else the
  // suggestions, which have no second page), "followers", "following" (a
  // search of the signed-in user's own list when the query is non-empty)
  // or "blocked"; `user_id` empty for the signed-in user. A next position
  // that a 64-bit cursor cannot hold ends the list.
  OpResult WorkspacePeople(const std::string& kind, const std::string& query,
                           const std::string& cursor, const std::string& user_id);
  // Follows (or stops following) a person. JSON null.
  OpResult WorkspaceFollow(const std::string& user_id, bool follow);
  // Blocks (or unblocks) a person. JSON null.
  OpResult WorkspaceBlock(const std::string& user_id, bool block);
  // WorkspaceProfile of the signed-in user.
  OpResult WorkspaceMyProfile();
  // Saves the profile and answers with the WorkspaceProfile as stored.
  // "Enter a name and a bio of at most 500 characters" for a blank name or
  // a bio of more than 500 code points.
  OpResult WorkspaceSaveProfile(const std::string& name, const std::string& username,
                                const std::string& bio, bool discoverable);
  // Notifications from the offset `cursor`.
  OpResult WorkspaceNotifications(const std::string& cursor);
  OpResult WorkspaceReadNotification(const std::string& notification_id);
  OpResult WorkspaceReadAllNotifications();
  // The user's threads from the offset `cursor`.
  OpResult WorkspaceThreads(const std::string& cursor);
  // Mentions from the service's mention cursor.
  OpResult WorkspaceMentions(const std::string& cursor);
  OpResult WorkspaceReadMention(const std::string& message_id, bool is_thread_reply);
  OpResult WorkspaceReadAllMentions();
  // Shared files and links. `kind` "", "image", "video", "audio", "file" or
  // "link", else "Invalid resource filter"; the rest is passed on as is.
  OpResult WorkspaceShared(const std::string& query, const std::string& cursor,
                           const std::string& chat_id, const std::string& kind);

  // =========================================================================
  // Workspace: conversation management, members and bots (chat_management.cc)
  // =========================================================================
  // As above. A conversation id must be non-empty without white space at
  // either end, else "Select a conversation" (it is never trimmed);
  // the bot protocol's conversation ids are canonical decimal text.

  // The direct conversation with a person, as a Chat; "Conversation
  // unavailable" when the answer names none.
  OpResult WorkspaceDirect(const std::string& user_id);
  // The signed-in user's own conversation, as for WorkspaceDirect.
  OpResult WorkspaceSelfChat();
  // A new group conversation, as a Chat. "Enter a title and select up to 49
  // people" for a blank title or more than 49 members; repeated members
  // are sent once. Each call makes a new idempotency key, which a retry
  // after a token refresh sends again.
  OpResult WorkspaceCreateChat(const std::string& title, const std::string& description,
                               const std::vector<std::string>& member_ids);
  // WorkspaceChatDetails: the conversation and the user's capabilities.
  OpResult WorkspaceChat(const std::string& chat_id);
  // Saves title and description. "Enter a title" for a blank title.
  OpResult WorkspaceSaveChat(const std::string& chat_id, const std::string& title,
                             const std::string& description);
  // "pin", "unpin", "mute" (for ever) or "unmute"; another preference is
  // refused without a service call. JSON null.
  OpResult WorkspaceChatPreference(const std::string& chat_id, const std::string& preference);
  OpResult WorkspaceLeaveChat(const std::string& chat_id);
  OpResult WorkspaceDeleteChat(const std::string& chat_id);
  // A page of members from the page token `cursor`.
  OpResult WorkspaceMembers(const std::string& chat_id, const std::string& cursor);
  // The signed-in user's own subname in the conversation. JSON null.
  OpResult WorkspaceSubname(const std::string& chat_id, const std::string& subname);
  // Role 1 (member) or 2 (manager), else "Select member or manager".
  OpResult WorkspaceMemberRole(const std::string& chat_id, const std::string& user_id,
                               int64_t role);
  // The user's bots from the offset `cursor`; "Invalid bot page" for a
  // cursor that is not canonical or exceeds the protocol's 32-bit offset.
  OpResult WorkspaceBots(const std::string& cursor);
  OpResult WorkspaceBotActive(const std::string& bot_id, bool active);
  // The bot's direct conversation id in decimal; "Conversation
  // unavailable" when the answer names none.
  OpResult WorkspaceStartBot(const std::string& bot_id);
  // Adds the bot to (or removes it from) the conversation `chat_id`.
  OpResult WorkspaceAttachBot(const std::string& bot_id, const std::string& chat_id, bool attach);

  // =========================================================================
  // Workspace: feed languages, topics, invitations, reports
  // (discovery.cc, topics.cc, moderation.cc)
  // =========================================================================

  // DesktopDiscoveryPreferences.
  OpResult DiscoveryPreferences();
  // Replaces the feed languages, keeping the other preferences as read, in
  // one run of `call` (read, then write); answers with the languages as
  // stored. "Choose up to 10 languages", "Invalid language".
  OpResult DiscoverySaveFeedLanguages(const std::vector<std::string>& languages);
  // DesktopArticlePage of 30 recommended (or only saved) articles from the
  // opaque `cursor`, each with the user's participation: GetForYouTimeline,
  // then GetArticleParticipation, in one run of `call`; articles without a
  // participation are left out. "Invalid page cursor" for a cursor over 8192
  // bytes. A cursor the service refuses as INVALID_ARGUMENT gives the
  // restart page ({"articles": [], "next": "", "languages": [], "restart":
  // true}) instead of a failure.
  OpResult DiscoveryArticles(bool saved_only, const std::string& cursor);
  // Sets one participation flag ("like", "save", "similar", "hide",
  // "source", "report", else "Invalid article action") and answers with the
  // article's participation as a DesktopArticle.
  OpResult DiscoveryFeedback(const std::string& article_id, const std::string& action, bool value);
  // Replaces the chosen interests and hidden sources, keeping the languages
  // as read, and marks the preferences completed; one run of `call` (read,
  // then write). "Too many discovery preferences" for more than 30
  // categories or 200 hidden sources. JSON null.
  OpResult DiscoverySavePreferences(const std::vector<std::string>& category_ids,
                                    const std::vector<std::string>& hidden_sources);
  // DesktopCommentPage of 30 comments of an article from the opaque cursor.
  OpResult DiscoveryComments(const std::string& article_id, const std::string& cursor);
  // Adds a comment (trimmed, 1 to 2000 code points, else "Write a comment of
  // 1–2000 characters") under the page's receipt UUID ("Invalid comment
  // receipt"), sent as given so a repeated post is recognised.
  OpResult DiscoveryAddComment(const std::string& article_id, const std::string& body,
                               const std::string& receipt);
  // Reports (report true) or deletes a comment. JSON null.
  OpResult DiscoveryModerateComment(const std::string& comment_id, bool report);
  // TopicPage of at most 20 cards.
  OpResult TopicDiscovery();
  // Joins by invitation code and answers with the Chat. "Enter the exact
  // 12-character chat invitation code".
  OpResult DesktopJoinInvite(const std::string& code);
  // Reports one message. Both ids canonical decimal; "Select a report reason
  // and use at most 2000 characters" for a reason outside 1 to 6 or longer
  // details. JSON null.
  OpResult DesktopReportMessage(const std::string& chat_id, const std::string& message_id,
                                int64_t reason, const std::string& details);

  // Invitation links of a conversation from the offset `cursor`, with the
  // disabled ones.
  OpResult DesktopInvites(const std::string& chat_id, const std::string& cursor);
  // A new invitation link's row. "Check invite name and maximum uses" for a
  // negative limit or a name over 100 code points; "Choose a future
  // expiration time" for an expiry (RFC 3339 with an offset, or empty for
  // none) that is not after now.
  OpResult DesktopCreateInvite(const std::string& chat_id, const std::string& name,
                               int64_t max_uses, const std::string& expires);
  // "enable", "disable" or "delete" an invitation link, else "Invalid
  // invite action". JSON null.
  OpResult DesktopInviteAction(const std::string& invite_id, const std::string& action);
  // The user's personal invitation to the service as a row (its address on
  // Options::WebsiteOrigin); an unusable code or a passed expiry is refused.
  OpResult DesktopPersonalInvite();
  // Banned members of a conversation from the page token `cursor`.
  OpResult DesktopBannedMembers(const std::string& chat_id, const std::string& cursor);
  // "remove", "ban" or "unban" a member, else "Invalid moderation action".
  OpResult DesktopModerateMember(const std::string& chat_id, const std::string& user_id,
                                 const std::string& action);
  // The user's reports and bug reports from the service's cursor.
  OpResult DesktopReports(const std::string& cursor);
  OpResult DesktopBugReports(const std::string& cursor);
  // Sends a bug report with this build's device details. "Select a category
  // and enter 1–5000 characters" for a category outside 1 to 4 or a text
  // that is blank or over 5000 code points once trimmed. JSON null.
  OpResult DesktopSubmitBug(int64_t category, const std::string& text);
  // Registers this device when the session has not yet, then lists every
  // device of the account as one page.
  OpResult DesktopDevices();
  // Removes a device (1 to 200 bytes, else "Invalid device") from this
  // account only. JSON null.
  OpResult DesktopRemoveDevice(const std::string& device_id);

  // =========================================================================
  // Workspace: feed directory and conversation RSS feeds (feeds.cc), topic
  // watches (topics.cc)
  // =========================================================================
  // Each checks its arguments first and fails without a network call, then
  // makes one service call through `call`; remote failures and refusals
  // are the texts of `call`. Identifiers must be canonical positive decimal
  // text and cursors canonical decimal text, "" or "0" ("Invalid identifier
  // or page cursor"); conversation ids non-empty without surrounding white
  // space ("Select a conversation"); feed addresses must pass displayURL
  // ("Enter an HTTPS feed URL") and go on as it writes them. Lists answer with a WorkspacePage; no
  // state is kept between calls. Each blocks on the network.

  // The directory's categories, each followed by its direct subcategories
  // ("parent / child"), as one page.
  OpResult DiscoveryCategories();
  // 30 popular feeds of one category from the offset `cursor`; `hasMore` is
  // the service's flag as it comes.
  OpResult DiscoveryCategoryFeeds(const std::string& category_id, const std::string& cursor);
  // A search of the directory (the trimmed query) or, for a blank query, its
  // popular feeds; 30 from `cursor`. `hasMore` only with a next cursor.
  OpResult WorkspaceFeeds(const std::string& query, const std::string& cursor);
  // Joins a directory feed's conversation and answers with its Chat; "The
  // feed conversation is unavailable" when the answer names none.
  OpResult WorkspaceJoinFeed(const std::string& feed_id);
  // Registers a feed by the address as typed (as displayURL writes it) and
  // joins its conversation; the Chat of the answer (empty id when it names
  // none).
  OpResult DiscoveryRegisterFeed(const std::string& url);
  // The RSS feeds attached to a conversation, as one page.
  OpResult DesktopRss(const std::string& chat_id);
  // Attaches a feed to the conversation. JSON null.
  OpResult DesktopAddRss(const std::string& chat_id, const std::string& url,
                         const std::string& title, const std::string& description);
  // Removes the feed (remove true, `active` then ignored), or pauses or
  // resumes it. JSON null.
  OpResult DesktopRssAction(const std::string& feed_id, bool active, bool remove);
  // Topic watches. Watch and request ids must be canonical lower-case UUID
  // text ("Invalid watch", "Invalid request"); an answer without a card is
  // "Topic unavailable".
  // Watches a suggested topic; answers with its TopicCard. Source ids
  // canonical positive decimal, the reply "" or "0" for none, else
  // "Invalid source".
  OpResult WatchTopic(const std::string& request_id, const std::string& chat_id,
                      const std::string& message_id, const std::string& reply_id,
                      const std::string& title, const std::string& question);
  // Sets a watch's state ("watching", "completed", "dismissed", else
  // "Invalid state") and its update notifications; the TopicCard.
  OpResult SetTopicState(const std::string& watch_id, const std::string& state, bool notify);
  // Asks for a fresh check of a watch; TopicCheck {"card", "queued"}.
  OpResult CheckTopic(const std::string& watch_id);

  // =========================================================================
  // Workspace: bookmarks (bookmarks.cc)
  // =========================================================================
  // Each checks its arguments first and fails without a network call, then
  // makes one BookmarkService call through `call`; a refused change
  // (`success` false) and remote failures are the texts of `call`.

  // DesktopBookmarkPage of 30 message or web bookmarks, live or archived;
  // filters the chosen list does not take are dropped. "Invalid page
  // cursor" for a cursor over 8192 bytes.
  OpResult DesktopBookmarks(bool web, bool archived, const std::string& query,
                            const std::string& tag, const std::string& domain,
                            const std::string& cursor, bool oldest_first);
  // "archive", "restore" or "delete" one bookmark, else "Invalid bookmark
  // action" (the id is checked first). JSON null.
  OpResult DesktopBookmarkAction(bool web, const std::string& id, const std::string& action);
  // Replaces the notes (always sent, empty included) and adds and removes
  // tags. "Notes or tags exceed the supported limit" for notes over 10000
  // code points or over 50 tags either way. JSON null.
  OpResult DesktopSaveBookmark(bool web, const std::string& id, const std::string& notes,
                               const std::vector<std::string>& add_tags,
                               const std::vector<std::string>& remove_tags);
  // Saves a web page with an optional excerpt. "Check the page URL and
  // selected text" for a url that displayURL refuses or whose displayURL
  // form, which is sent, is over 8192 bytes, or an excerpt over 10000 code
  // points. JSON null.
  OpResult DesktopCreateWebBookmark(const std::string& url, const std::string& title,
                                    const std::string& selected_text);
  // Message bookmarks as a WorkspacePage of 30 rows.
  OpResult WorkspaceBookmarks(const std::string& query, const std::string& cursor);
  // Removes one message bookmark. JSON null.
  OpResult WorkspaceRemoveBookmark(const std::string& bookmark_id);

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
  // Options::PersonalTransport (or a default transport): 10 s from the start
  // and tied to `session`, no redirects, a reply of at most 1 MiB. An HTTP
  // answer of any status other than a redirect is a response. No lock;
  // blocks on the network.
  HttpResult personalSend(const std::shared_ptr<Context>& session, const std::string& url,
                          const std::string& token, const std::string& body);
  // The pipeline of one request of the API for the owner `owner_id`:
  // POST `body` to /bots/<group>/<operation>, refresh the token and resend
  // once after a 401, and hand a 2xx reply to `decode`. Failures are the
  // page's texts: "Personal AI bots are unavailable in this build", "Unable
  // to prepare the request", "The request is too large. Shorten the
  // instructions", "Sign in to continue" (no session, another owner, or the
  // session changed on the way), the texts of refreshAccess, the transfer
  // texts (for a `mutation` always "Corvamesh didn't confirm this change.
  // Refresh to check before trying again"), "Personal AI bot details could
  // not be read. Try again" for an unreadable reply to a read, and those of
  // personalFailure. Takes mu_ briefly, may take refreshMu_; blocks on the
  // network.
  std::expected<void, std::string> ownerBotPost(int64_t owner_id, std::string_view group,
                                                std::string_view operation,
                                                const nlohmann::json& body, bool mutation,
                                                const PersonalDecode& decode);

  // =========================================================================
  // Managed agents and the agent connector (agents.cc, agent_records.h)
  // =========================================================================
  // Neither uses `call`; their texts reach the page unchanged. Both check
  // their arguments before any request and keep nothing between calls.

  // ManagedAgentState of the operation "list", "catalog", "create",
  // "update" or "action" for the owner `owner_id` (canonical decimal, the
  // signed-in user), forwarding the page's `request` (JSON text holding
  // exactly the operation's members) through ownerBotPost. Failures:
  // "Invalid identifier or page cursor", "Unsupported agent operation",
  // "Invalid agent request", "Unsupported agent action", "Personal AI bot
  // details could not be read. Try again" (also for a reply whose
  // providers or connections fail their checks), "Corvamesh didn't confirm
  // this change. Refresh to check before trying again" (a change that the
  // reply's connection does not confirm), and the pipeline's texts. Blocks
  // on the network.
  OpResult ManagedAgents(const std::string& owner_id, const std::string& operation,
                         const std::string& request);
  // AgentConnection of the connector "hermes" for the bot `bot_id` after
  // the `action` "connection", "reconnect", "rotate" or "disconnect": one
  // POST to /bots/native/<action>, never refreshed or resent. The two
  // credentials are filled for reconnect and rotate only and are neither
  // kept nor logged. Failures: "Invalid identifier or page cursor", "This
  // agent connector has not been verified", "Unsupported connection
  // action", "Personal AI bots are unavailable in this build", "Sign in to
  // continue", "Connection was not confirmed. Refresh status before trying
  // again; lost credentials require rotation" (a transfer error or any
  // status but 200), "Connection response could not be verified". Takes
  // mu_ briefly; blocks on the network.
  OpResult ConnectAgent(const std::string& owner_id, const std::string& bot_id,
                        const std::string& connector, const std::string& action);

  // =========================================================================
  // Attachments, message operations, polls and account security
  // (uploads.cc, messages.cc, polls.cc, security.cc)
  // =========================================================================
  // Each answers with the page's record or a fixed user text. Argument
  // checks come first, in the documented order, and fail without a network
  // call; remote failures are the texts of `call`. None holds a lock across
  // the network; all block on it.

  // Uploads one file given as padded standard base64 and answers with its
  // Attachment. Checks: "Select a conversation", "Invalid filename", the
  // size text of the file's policy ("Choose a non-empty file up to 20 MB",
  // "Choose a non-empty ZIP below 50 MB"; the base64 length is checked
  // before decoding), "Invalid file type". Then GetFileUploadUrl, one PUT of
  // the bytes to the storage URL (Options::UploadTransport or a fresh one;
  // 120 s, no redirects, no proxy, tied to the session) and
  // CompleteFileUpload. Failures: "Sign in to continue" (no session, or it
  // changed on the way), "Unsupported upload destination", "Upload response
  // was incomplete", "Upload response contained unsupported headers"
  // (nothing is sent), "Unable to prepare upload", "Upload did not
  // complete. Check your connection", "Upload was rejected. Try again".
  // `content` is only read, never copied: it may be tens of megabytes.
  OpResult UploadAttachment(const std::string& chat_id, const std::string& file_name,
                            const std::string& media_type, std::string_view content);
  // Sends a message (empty parent) or thread reply with up to 10 uploaded
  // files and answers with its Message. "Select a conversation", "Message
  // content exceeds 40000 UTF-8 bytes", "Enter text or attach up to 10
  // files", "Invalid identifier or page cursor", "Duplicate attachment",
  // "Reply accepted but response incomplete. Check the thread", "Message
  // accepted but response incomplete. Check the conversation".
  OpResult SendFiles(const std::string& chat_id, const std::string& parent_id,
                     const std::string& text, const std::vector<std::string>& file_ids);

  // WorkspacePage of members from `cursor`, then on the first page the
  // conversation's active bots. The conversation id must also be a
  // canonical positive decimal ("Invalid identifier or page cursor").
  OpResult MentionCandidates(const std::string& chat_id, const std::string& cursor);
  // Saves an edit made on `base_revision` and answers with the Message.
  // "Invalid revision", "Enter text (up to 40000 UTF-8 bytes)", "This
  // message is no longer available for editing or history" (NOT_FOUND,
  // PERMISSION_DENIED), "Message changed. Review the latest version before
  // saving" (ABORTED), "Save could not be confirmed. Reload before
  // retrying", "Sign in to continue" when the session changed meanwhile.
  OpResult EditMessage(const std::string& chat_id, const std::string& message_id,
                       const std::string& parent_id, const std::string& text,
                       const std::string& base_revision);
  // MessageEditPage of 20 revisions before `before_revision` ("0": the
  // newest). The texts of EditMessage for ids, revisions and remote codes.
  OpResult MessageEdits(const std::string& chat_id, const std::string& message_id,
                        const std::string& parent_id, const std::string& before_revision);
  // "react", "unreact", "pin", "unpin", "bookmark" or "delete" on a message;
  // on a thread reply only "react", "unreact" and "delete". JSON null.
  // "Choose a reaction"; "Something went wrong. Try again" for any other
  // action and for a refused pin (the pin limit).
  OpResult MessageAction(const std::string& chat_id, const std::string& message_id,
                         const std::string& parent_id, const std::string& action,
                         const std::string& emoji);
  // MessageSearchPage of 30. "Enter a search up to 200 characters".
  OpResult MessageSearch(const std::string& chat_id, const std::string& query,
                         const std::string& cursor);
  // The pinned messages (at most 50) as a list of Message.
  OpResult PinnedMessages(const std::string& chat_id);
  // The polished draft as text. "Choose a style and a draft of 1–4000
  // characters", "No usable suggestion was returned. Keep your original
  // draft".
  OpResult PolishDraft(const std::string& text, int64_t style, const std::string& locale);

  // DesktopPoll. "Sign in to continue" without a session, before any other
  // check; "Invalid identifier or page cursor"; "Poll unavailable".
  OpResult Poll(const std::string& poll_id);
  // Votes (or takes votes back, an empty list allowed) and answers with the
  // poll as it is afterwards. "Choose up to 10 options", "Duplicate poll
  // option".
  OpResult VotePoll(const std::string& poll_id, const std::vector<std::string>& option_ids,
                    bool remove);
  // Closes the poll and answers with it.
  OpResult CloseDesktopPoll(const std::string& poll_id);
  // Creates a poll that expires `hours` after the request is built (again
  // on a retry). "Use a question, 2–10 options and a duration of 1–168
  // hours", "Each poll option must be 1–100 characters", "Poll accepted but
  // response incomplete. Check the conversation".
  OpResult CreateDesktopPoll(const std::string& chat_id, const std::string& question,
                             const std::vector<std::string>& options, bool multiple,
                             bool anonymous, bool results_before_voting, int64_t hours);

  // The account's sessions (DesktopSession list), linked sign-in providers
  // (DesktopLinkedAccount list) and deletion status (DesktopDeletion).
  OpResult AccountSessions();
  OpResult LinkedAccounts();
  OpResult AccountDeletionStatus();
  // "revoke" (target: a session id), "revoke-others", "unlink" (target:
  // "google", "apple" or "email"), "request-delete", "cancel-delete" for the
  // signed-in account `user_id`. JSON null. "Invalid identifier or page
  // cursor", "Unsupported account provider", "Unexpected account security
  // target", "Unknown account security action"; an answer that does not
  // confirm the action, or another account's id, gives "Something went
  // wrong. Try again" and, for the id, sends nothing.
  OpResult AccountSecurityAction(const std::string& user_id, const std::string& action,
                                 const std::string& target);

 private:
  // =========================================================================
  // Session core internals (session.cc)
  // =========================================================================
  void collectOperations(std::vector<Operation>& ops);
  void sessionOperations(std::vector<Operation>& ops);
  // Caller holds mu_. Ends the session: cancels its context (its OnCancel
  // callbacks run here, under mu_), empties the session fields, forgets a
  // held verification, raises the generation and starts the thread
  // subscription task.
  void dropLocked();
  // Caller holds mu_. Cancels and forgets the held e-mail verification.
  void clearEmailVerificationLocked();
  // The state change of `expire`, without the event: true when the session
  // of `generation` was ended. Takes mu_.
  bool expireState(uint64_t generation);
  void emitExpired();
  // Caller holds mu_. Saves `stored_` as the current account. A refused
  // save of a saveable record leaves it unsaved: the record in memory is
  // the only copy of a refresh token that the service may already have
  // rotated, so it is saved again on the next successful call and on a
  // timer, and the page hears "session:unsaved" once per session. A
  // successful save ends that.
  void saveLocked(const char* what);
  // Starts one save attempt of an unsaved record on a task of its own
  // unless one runs. Takes mu_.
  void retrySave();
  // The timer of the unsaved record of session `generation`: retries with
  // growing waits until it is saved or the session ends.
  void saveRetryTask(std::shared_ptr<Context> session, uint64_t generation);
  // Caller holds mu_. Notes `saved` as the lapsed account.
  void lapseLocked(const Stored& saved);
  // Runs fn on a task of its own; the destructor waits for every task.
  void spawn(std::function<void()> fn);

  // =========================================================================
  // Sign-in internals (signin.cc)
  // =========================================================================
  void signInOperations(std::vector<Operation>& ops);
  // Starts a sign-in attempt: raises signInAttempt_, forgets a held
  // verification; the predicate holds while neither the attempt nor the
  // generation has moved on. Takes mu_.
  Predicate beginSignIn();
  // `result` unchanged while `attempt` holds, else errSignIn. Takes mu_.
  Result<> signInCurrent(const Predicate& attempt, Result<> result);
  // The saved current account (the zero record when it cannot be read)
  // with a device id. Takes mu_ over the read.
  Stored deviceStored();
  // Holds a verification for `user_id` when `predicate` holds. Takes mu_.
  Result<> holdEmailVerification(const Predicate& predicate, int64_t user_id,
                                 const std::string& access, const std::string& device_id);
  // Runs one verification RPC with the held limited token. Takes mu_
  // before and after, never across the RPC.
  Result<std::shared_ptr<EmailVerificationSession>> emailVerificationCall(const CallFn& rpc);
  // Forgets `held` when it is still the held verification. Takes mu_.
  void forgetEmailVerification(const std::shared_ptr<EmailVerificationSession>& held);
  // Clears the saved current account when `generation` is current. Takes mu_.
  void clearSaved(uint64_t generation);

  // =========================================================================
  // Saved accounts internals (accounts.cc)
  // =========================================================================
  void accountOperations(std::vector<Operation>& ops);
  AccountSecrets* accountSecrets();
  // Forgets the saved account when `generation` is still current. Takes mu_.
  void forgetSaved(uint64_t generation, int64_t user_id);

  // =========================================================================
  // Live stream and conversations internals (stream.cc, conversations.cc)
  // =========================================================================
  // The live-stream task of one session; returns when `session` is done or
  // the generation moved on. Runs on a task of its own.
  void streamTask(std::shared_ptr<Context> session, uint64_t generation);
  // One received event of the session `generation`, for user `me` on
  // device `device_id`: the page events, notifications and revocation.
  // Drops the event when the generation moved on. Takes mu_ briefly; calls
  // Emit and Notify without a lock.
  void handle(const api::v1::ChatEventResponse& event, int64_t me, const std::string& device_id,
              uint64_t generation);
  void conversationOperations(std::vector<Operation>& ops);

  // =========================================================================
  // Threads internals (threads.cc)
  // =========================================================================
  // Leaves the previously joined thread and joins the viewed one. Takes
  // threadMu_.
  void threadSubscriptionTask();
  // "thread:reply" or "chat:changed" for a thread event, and the reply
  // notification. Takes mu_ briefly; no lock around Emit and Notify.
  void handleThreadReply(const api::v1::ThreadReplyEvent& event, int64_t me);
  // A ThreadPage of 50 from `offset` for the session `generation`; with
  // `with_cursor`, a full page also asks for the cursor after its last reply.
  OpResult threadReplies(uint64_t generation, const std::string& chat_id,
                         const std::string& parent_id, int64_t offset, bool with_cursor);
  void threadOperations(std::vector<Operation>& ops);

  // =========================================================================
  // Workspace internals (people.cc, chat_management.cc, discovery.cc,
  // topics.cc, moderation.cc)
  // =========================================================================
  void peopleOperations(std::vector<Operation>& ops);
  void chatManagementOperations(std::vector<Operation>& ops);
  void discoveryOperations(std::vector<Operation>& ops);
  void topicOperations(std::vector<Operation>& ops);
  void feedOperations(std::vector<Operation>& ops);
  void moderationOperations(std::vector<Operation>& ops);
  void bookmarkOperations(std::vector<Operation>& ops);
  void personalOperations(std::vector<Operation>& ops);  // personal_bots.cc
  void agentOperations(std::vector<Operation>& ops);
  // One page of the conversation's members from `page_token` (0: the
  // first): one ListChatMembers call with the caller's call context. Runs
  // inside a call body; the call's error comes back unchanged for `call`
  // to reduce. No lock.
  Result<WorkspacePage> workspaceMembers(const CallContext& cc, const std::string& chat_id,
                                         int64_t page_token);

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
  // Attachments, message operations, polls and account security internals
  // (uploads.cc, messages.cc, polls.cc, security.cc)
  // =========================================================================
  void uploadOperations(std::vector<Operation>& ops);
  void messageOperations(std::vector<Operation>& ops);
  void pollOperations(std::vector<Operation>& ops);
  void securityOperations(std::vector<Operation>& ops);
  // One poll through `call` for the session `generation`: its DesktopPoll,
  // or "Poll unavailable" when the answer has none.
  OpResult pollAt(int64_t poll_id, uint64_t generation);

  // =========================================================================
  // State
  // =========================================================================
  Connection conn_;
  const Options opts_;  // defaults filled in

  // The session lock. Guards every field down to threadEpoch_.
  std::mutex mu_;
  std::string access_;                 // empty when no session
  Stored stored_;                      // the current account; zero when no session
  std::shared_ptr<Context> session_;   // the session context; null when no session
  uint64_t generation_ = 0;            // raised by dropLocked only
  std::string activeChat_;             // the conversation the page has open
  std::string activeThread_;           // the thread the page has open
  uint64_t signInAttempt_ = 0;         // raised by every sign-in attempt
  std::shared_ptr<EmailVerificationSession> emailVerification_;  // held verification
  bool deviceRegistered_ = false;      // this session registered the device
  std::string threadChat_;             // conversation of the viewed thread
  uint64_t threadEpoch_ = 0;           // raised on every live-stream open
  // The current stream attempt's context (a child of the session's):
  // Reconnect cancels it to end the attempt or its wait. Null between.
  std::shared_ptr<Context> streamAttempt_;
  bool unsaved_ = false;       // stored_ could not be saved since it last changed
  bool unsavedTold_ = false;   // the page heard of it in this session
  bool saveRetrying_ = false;  // a save attempt of the unsaved record runs
  bool saveTimer_ = false;     // the retry timer of this session runs
  std::optional<LapsedAccount> lapsed_;

  // The refresh lock (see the order at the top of this file).
  std::mutex refreshMu_;

  // The thread lock. Guards the joined thread.
  std::mutex threadMu_;
  ThreadSubscription joinedThread_;  // guarded by threadMu_
  // Set by ServiceShutdown: the leave of a joined thread gets a short time,
  // so that the quit never waits long on a connection that went quiet.
  std::atomic<bool> closing_{false};

  // Tasks of the backend (stream, thread subscription), waited for at the end.
  std::mutex tasksMu_;
  std::condition_variable tasksIdle_;
  int tasks_ = 0;  // guarded by tasksMu_
};

}  // namespace chat

#endif  // CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_CLIENT_H_
