// LocalService: an in-process stand-in for the hosted Corvamesh service.
//
// A gRPC server on 127.0.0.1 with TLS from a TestCa made at Start(), over an
// in-memory State (accounts, sessions and tokens, devices, conversations,
// members, messages with edit revisions, reactions, pins, read marks,
// threads, polls, files and the per-user live event sequence). It serves the
// api.v1 services that the desktop client calls; methods it does not serve
// answer UNIMPLEMENTED. A second HTTPS server on 127.0.0.1 (same CA) receives
// the presigned storage PUTs.
//
// Test hooks:
//   - Requests(): every request received (method, metadata, decoded message,
//     time, and the status it ended with);
//   - FailNext()/Delay(): scripted faults per method; RespondNext() answers
//     in place of the handler, ReplyNext() edits a served answer;
//   - Push()/BreakStreams(): the live stream;
//   - ExpireAccessTokens()/RevokeSession(): credentials;
//   - AddUser()/AddChat()/AddMessage()/...: seed state directly, with the
//     same effects (events included) as the matching calls.
//
// Threading: every public method may be called from any thread while the
// server runs; all state is guarded by one mutex inside, which is never held
// across network I/O or a delay. Seeding and scripting work before Start();
// Address() and StorageAddress() are empty until then, and ca(),
// CaPath() and NewChannel() need a successful Start(). Nothing here
// listens on anything other than 127.0.0.1.
#ifndef CORVA_TESTING_LOCALSERVICE_LOCAL_SERVICE_H_
#define CORVA_TESTING_LOCALSERVICE_LOCAL_SERVICE_H_

#include <grpcpp/grpcpp.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/v1/feed_recommendation.pb.h"
#include "api/v1/rss_discovery_service.pb.h"
#include "api/v1/rss_feed_service.pb.h"
#include "api/v1/stream_service.pb.h"
#include "internal/status/status.h"
#include "testing/localservice/test_ca.h"

namespace corva::localservice {

class Core;
class BotsHttp;
struct PersonalBots;
struct PersonalAccess;
struct PersonalConfig;
struct AgentHosting;
struct ManagedAgentRecord;
struct NativeAgentRecord;

struct Options {
  // 0 picks free ports.
  int grpc_port = 0;
  int storage_port = 0;
  // Lifetime of access tokens handed out by sign-in, refresh and
  // verification. Expired tokens are refused with UNAUTHENTICATED.
  std::chrono::seconds access_token_ttl{15 * 60};
  // A refresh hands out a new refresh token and retires the old one. When
  // false the answer's refresh_token stays empty and the old one stays valid.
  bool rotate_refresh_tokens = true;
  // New e-mail sign-ups must verify their address (session_access 2 with a
  // limited token). When false they are ready at once (session_access 1).
  bool verify_sign_up_email = true;
  // Non-empty: sign-up needs one of these invitation codes, else
  // PERMISSION_DENIED.
  std::vector<std::string> invite_codes;
  // Pins per conversation before PinMessage answers is_limit_reached.
  int pin_limit = 50;
  // Origin of the presigned upload URLs. The default is a virtual-hosted
  // bucket address, the only form the client accepts; tests route it to
  // StorageAddress() through their HTTP transport (with libcurl:
  // CURLOPT_CONNECT_TO "<host>:443:127.0.0.1:<port>" and CURLOPT_CAINFO
  // CaPath(); the certificate names that host). An empty value uses
  // "https://127.0.0.1:<storage port>" directly.
  std::string storage_origin = "https://corva-local.s3.us-east-1.amazonaws.com";
};

// One received request, as logged before the handler ran.
struct RequestRecord {
  std::string method;  // "/api.v1.AuthService/EmailSignIn"
  std::multimap<std::string, std::string> metadata;
  std::string message_type;  // "api.v1.EmailSignInRequest"; "storage" for a PUT
  std::string text;          // protobuf text format
  std::string json;          // protobuf JSON (lowerCamel field names)
  std::chrono::system_clock::time_point time;
  // The deadline the caller set (time_point::max() when none).
  std::chrono::system_clock::time_point deadline = std::chrono::system_clock::time_point::max();
  // The status the call ended with; UNKNOWN while it is still running
  // (a live stream stays UNKNOWN until it ends).
  grpc::StatusCode status = grpc::StatusCode::UNKNOWN;
  bool finished = false;
  int http_status = 0;  // storage requests only
  // The bearer token the request carried ("" when none).
  std::string Bearer() const;
};

// A scripted failure. `reason` non-empty attaches a google.rpc.ErrorInfo
// detail (reason, domain, metadata) to the status.
struct Fault {
  grpc::StatusCode code = grpc::StatusCode::UNAVAILABLE;
  std::string message = "scripted failure";
  std::string reason = "";
  std::string domain = "auth.tembrix";
  std::map<std::string, std::string> metadata = {};
  // ErrorInfo details (domain, reason) placed before the one above, as a
  // service that wraps errors of other domains would send them.
  std::vector<std::pair<std::string, std::string>> earlier_infos = {};
};

struct NewUser {
  std::string email;
  std::string username;
  std::string name;
  std::string password = "password123";
  bool email_verified = true;
  std::string avatar = "";
  std::string bio = "";
};

// Tokens of one signed-in session.
struct SessionTokens {
  int64_t session_id = 0;
  int64_t user_id = 0;
  std::string device_id;
  std::string access_token;
  std::string refresh_token;
};

struct NewChat {
  std::string title;
  // api.v1.ChatType; 0 means group.
  int type = 0;
  int64_t owner_id = 0;
  std::vector<int64_t> member_ids = {};  // the owner is always a member
  std::string description = "";
};

// Fields left out of a designated initializer stay empty.
struct NewBot {
  std::string name = "";
  std::string username = "";
  std::string description = "";
  std::string avatar = "";
  bool active = true;
};

class LocalService {
 public:
  explicit LocalService(Options options = {});
  ~LocalService();  // Stops the servers.
  LocalService(const LocalService&) = delete;
  LocalService& operator=(const LocalService&) = delete;

  // Makes the test CA and starts both servers. Fails with a one-line reason
  // (CA creation, or a port that could not be bound). Call at most once.
  [[nodiscard]] corva::Result<> Start();
  // Ends open streams, then shuts the servers down (bounded by a 5-second
  // grace period). Safe to call twice.
  void Stop();

  // "127.0.0.1:<port>" of the gRPC server.
  std::string Address() const;
  // "127.0.0.1:<port>" of the storage PUT receiver (HTTPS, same CA; its
  // certificate also names the host of Options::storage_origin). Storage
  // requests appear in Requests() as "PUT /uploads/<file id>".
  std::string StorageAddress() const;
  // The libcurl connect-to entry ("<host>:<port>:127.0.0.1:<storage port>")
  // that sends connections for the host of Options::storage_origin to the
  // storage receiver: the value of CORVAMESH_STORAGE_CONNECT_TO for a
  // program run against this service. Empty before Start() and when the
  // origin is empty or names an address rather than a host.
  std::string StorageRoute() const;
  const TestCa& ca() const;  // valid after a successful Start()
  std::string CaPath() const { return ca().CaPath(); }

  // A channel to Address() that trusts only the test CA.
  std::shared_ptr<grpc::Channel> NewChannel() const;
  // A channel to `target` (a relay of this service on 127.0.0.1) that
  // trusts only the test CA and makes a connection of its own, shared with
  // no other channel.
  std::shared_ptr<grpc::Channel> NewChannelTo(const std::string& target) const;

  // ---- Request log ----
  std::vector<RequestRecord> Requests() const;
  // Only the requests of `method` (full name, or "Service/Method").
  std::vector<RequestRecord> Requests(const std::string& method) const;
  void ClearRequests();
  // Blocks until at least `count` requests of `method` were received or
  // `timeout` passed; returns whether they were.
  bool WaitForRequests(const std::string& method, size_t count,
                       std::chrono::milliseconds timeout) const;

  // ---- Faults ----
  // The next `count` calls of `method` fail with `fault` before touching
  // state. Faults of one method queue up in the order scripted.
  void FailNext(const std::string& method, int count, Fault fault);
  // The next `count` calls of `method` (every call when count < 0) wait
  // `delay` (at most 30 s; a cancelled call stops waiting) before running;
  // the first `after` calls from now run at once, before them.
  void Delay(const std::string& method, std::chrono::milliseconds delay, int count = 1,
             int after = 0);
  // The next `count` calls of `method` answer OK with `response` without
  // being served (state is left alone). `response` must be the method's
  // response type, else those calls fail with INTERNAL. Checked after
  // FailNext faults.
  void RespondNext(const std::string& method, int count, const google::protobuf::Message& response);
  // The next `count` calls of `method` that are served successfully pass
  // their response through `edit` before it is sent (the state changes as
  // usual). `edit` runs with the service's lock held and must not call back
  // into the LocalService.
  void ReplyNext(const std::string& method, int count,
                 std::function<void(google::protobuf::Message&)> edit);
  // The next `count` storage PUTs answer `http_status` and store nothing; a
  // 3xx status comes with a Location, as a redirect.
  void FailNextUploads(int count, int http_status);
  void ClearFaults();  // also the storage failures

  // ---- Live stream ----
  // Appends `event` to the user's events and delivers it to the user's
  // open streams. A zero sequence_id gets the next number of the one
  // sequence that numbers every user's events; a non-zero one is kept as
  // given. create_time and target_user_id are filled in when
  // unset. Returns the sequence_id.
  int64_t Push(int64_t user_id, api::v1::ChatEventResponse event);
  // Ends every open ChatEvent stream of `user_id` (0: of everyone) with
  // `status`. Returns how many streams were ended.
  int BreakStreams(int64_t user_id = 0,
                   grpc::Status status = grpc::Status(grpc::StatusCode::UNAVAILABLE,
                                                      "stream broken"));
  // Appends to the user's event sequence an item that a client cannot take,
  // and delivers it like any other: kMalformed is bytes that do not parse
  // as a ChatEventResponse, kOversize a valid event of 5 MB (beyond gRPC's
  // default 4 MB receive limit). Returns its sequence_id.
  enum class Unreadable { kMalformed, kOversize };
  int64_t PushUnreadable(int64_t user_id, Unreadable kind);
  // When true, ChatEvent sends its response headers only with the first
  // event (as some services and proxies do) instead of at once.
  void SetStreamHeadersWithFirstEvent(bool on);
  // The user's event sequence so far, oldest first.
  std::vector<api::v1::ChatEventResponse> Events(int64_t user_id) const;
  int OpenStreams(int64_t user_id) const;
  // Blocks until the user has at least `count` open streams or `timeout`
  // passed; returns whether it has.
  bool WaitForStreams(int64_t user_id, int count, std::chrono::milliseconds timeout) const;

  // ---- Accounts and credentials ----
  // Fails (returns 0) when the e-mail address or user name is taken.
  int64_t AddUser(const NewUser& fields);
  // Signs the user in as EmailSignIn would (the account must be verified).
  SessionTokens SignIn(int64_t user_id, const std::string& device_id = "");
  // Lets a Google sign-in with (subject, access token) reach the user.
  void LinkGoogle(int64_t user_id, const std::string& subject, const std::string& access_token,
                  const std::string& email = "");
  // Every access token of the user (0: of everyone) is expired now.
  void ExpireAccessTokens(int64_t user_id = 0);
  // Ends a session: its tokens stop working and a SessionRevokedEvent
  // with its device id goes to the user's stream.
  void RevokeSession(int64_t session_id);
  // Marks the address verified, as if the user had followed the e-mail.
  void VerifyEmail(int64_t user_id);
  // The codes last "e-mailed" to the address ("" when none).
  std::string VerificationCode(const std::string& email) const;
  std::string PasswordResetCode(const std::string& email) const;
  // Shifts the service's clock (token and poll expiry; negative: back).
  void AdvanceClock(std::chrono::seconds by);

  // ---- Conversations ----
  std::string AddChat(const NewChat& fields);
  void AddMember(const std::string& chat_id, int64_t user_id);
  // Posts a message (or a thread reply when parent_id > 0) with all the
  // events that sending it causes. Returns the new id, 0 on failure.
  int64_t AddMessage(const std::string& chat_id, int64_t sender_id, const std::string& content);
  int64_t AddThreadReply(const std::string& chat_id, int64_t parent_id, int64_t sender_id,
                         const std::string& content);
  // A poll message; returns the poll id.
  int64_t AddPoll(const std::string& chat_id, int64_t creator_id, const std::string& question,
                  const std::vector<std::string>& options, bool multiple = false);
  void AddReaction(const std::string& chat_id, int64_t message_id, int64_t user_id,
                   const std::string& emoji);
  // Edits a text message as its sender would (the same revision rules and
  // MessageEditedEvent); returns the new revision, 0 when the message is
  // unknown, deleted, not plain text or `content` is blank.
  int64_t EditMessage(int64_t message_id, const std::string& content);
  // UserTypingEvent from `user_id` to the conversation's other members.
  void Typing(const std::string& chat_id, int64_t user_id);
  // A growing thread reply: ThreadReplyContentEvent to the members who
  // joined that thread.
  void StreamReplyContent(const std::string& chat_id, int64_t parent_id, int64_t reply_id,
                          const std::string& full_content, const std::string& status);

  // ---- Social graph, bots, invitations, discovery ----
  // As FollowUser from `follower` (a "follow" notification included).
  void Follow(int64_t follower, int64_t followee);
  // As BlockUser from `blocker`: also ends their follow relations.
  void Block(int64_t blocker, int64_t blocked);
  // A bot owned by `owner_id`; returns its id (0 for an unknown owner).
  int64_t AddBot(int64_t owner_id, const NewBot& fields);
  // An enabled invitation link of the conversation with this exact code;
  // max_uses 0 is unlimited.
  void AddInviteCode(const std::string& chat_id, const std::string& code, int max_uses = 0);
  // The user's stored discovery preferences (none until saved or set).
  void SetDiscoveryPreferences(int64_t user_id, const api::v1::DiscoveryPreferences& preferences);
  std::optional<api::v1::DiscoveryPreferences> DiscoveryPreferencesOf(int64_t user_id) const;
  // A topic card of the user, listed after the earlier ones.
  void AddTopicCard(int64_t user_id, const api::v1::TopicDiscoveryCard& card);
  // Whether topic watches are available (default true).
  void SetTopicsEnabled(bool enabled);
  // The number by which the bot, report and topic protocols name the
  // conversation `chat_id`; 0 for text that names none.
  static int64_t ChatNumberOf(const std::string& chat_id);

  // ---- Feed directory and conversation feeds (rss_service.cc) ----
  // The service starts with a built-in directory (FeedDirectory::Default).
  // A directory category under `parent_id` (0: top level); returns its id,
  // 0 for an unknown parent.
  int64_t AddFeedCategory(const std::string& name, const std::string& icon, int64_t parent_id = 0);
  // A directory feed, listed in `category_id` when that is known; a
  // feed_id of 0 gets a new one. Returns the feed id.
  int64_t AddDirectoryFeed(const api::v1::GlobalFeed& feed, int64_t category_id = 0);
  // Forgets every directory category and feed (the built-in ones too).
  void ClearFeedDirectory();
  // A feed attached to the conversation, as its owner would add it (id,
  // chat_id, created_at and created_by_user_id are filled in). Returns its
  // id, 0 for an unknown conversation.
  int64_t AddChatFeed(const std::string& chat_id, const api::v1::RssFeed& feed);
  // The feeds attached to the conversation, oldest first.
  std::vector<api::v1::RssFeed> ChatFeeds(const std::string& chat_id) const;
  // The conversation of a directory feed ("" before anyone joined it);
  // nothing for an unknown feed.
  std::optional<std::string> FeedChatOf(int64_t feed_id) const;

  // ---- Bots HTTPS API (bots_http.h) ----
  // The libcurl connect-to entry "127.0.0.1:<grpc port>:127.0.0.1:<port of
  // the bots API>": the value of CORVAMESH_BOTS_CONNECT_TO for a program run
  // against this service, whose bots API origin is the gRPC address. Empty
  // before Start().
  std::string BotsRoute() const;
  // "127.0.0.1:<port>" of the bots API (the storage receiver's server).
  std::string BotsAddress() const { return StorageAddress(); }
  // The route table and its scripted replies.
  BotsHttp& bots_http() { return *bots_; }
  // An administrator's decision on the user's personal AI access: the
  // status ("approved", "rejected", "revoked", ...), its reason and the
  // approved number of bots; raises the access revision.
  void SetPersonalAccess(int64_t user_id, const std::string& status,
                         const std::string& decision_reason, int64_t max_bots);
  PersonalAccess PersonalAccessOf(int64_t user_id) const;
  // The bot's personal AI configuration (revision 0: none yet).
  PersonalConfig PersonalConfigOf(int64_t bot_id) const;
  // A change made on another device: new instructions and the next
  // revision. Returns the new revision.
  int64_t ChangePersonalBot(int64_t bot_id, const std::string& instructions);
  // Makes a provider (un)available ("hermes", "muse", "dots").
  void SetPersonalProvider(const std::string& id, bool available,
                           const std::string& unavailable_reason = "");

  // ---- Managed agents and the agent connector (agents_http.h) ----
  // The managed connection driving the bot `bot_id`; nothing when there is
  // none (deleted ones are gone).
  std::optional<ManagedAgentRecord> ManagedAgentOf(int64_t bot_id) const;
  // The agent connector of the bot, with its current credentials; nothing
  // before the first request for it.
  std::optional<NativeAgentRecord> NativeAgentOf(int64_t bot_id) const;
  // What the user's agent did: its last transport activity (RFC 3339, ""
  // for none) and the deliveries waiting for it.
  void SetNativeAgentActivity(int64_t bot_id, const std::string& last_seen_at, int64_t queue_depth);

  // The internals, for service files and tests in this folder.
  Core& core() { return *core_; }

 private:
  struct Servers;
  Options options_;
  std::unique_ptr<Core> core_;
  std::unique_ptr<PersonalBots> personal_;  // guarded by Core::mu
  std::unique_ptr<BotsHttp> bots_;
  std::unique_ptr<AgentHosting> agents_;  // guarded by Core::mu
  std::unique_ptr<Servers> servers_;
};

// Adds "authorization: Bearer <token>" to a client context.
void Authorize(grpc::ClientContext* context, const std::string& access_token);

}  // namespace corva::localservice

#endif  // CORVA_TESTING_LOCALSERVICE_LOCAL_SERVICE_H_
