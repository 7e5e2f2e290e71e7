/*
 * Runs a gRPC server and a storage server over one shared Core, and lets a test act on that Core
 * directly: add accounts and conversations, plan faults, push events and read the request log.
 * Start brings up the storage server, then the gRPC server, and publishes both in `servers_` only
 * when they listen; Stop takes them down in the opposite order. State is read and changed under
 * `core_->mu`. Methods whose change may concern a waiting call release the lock and then notify
 * `core_->changed`.
 */
#include "testing/localservice/local_service.h"

#include <algorithm>

#include "internal/status/status.h"
#include "testing/localservice/agents_http.h"
#include "testing/localservice/bots_http.h"
#include "testing/localservice/core.h"
#include "testing/localservice/services.h"
#include "testing/localservice/storage.h"

namespace corva::localservice {
namespace {

constexpr auto kShutdownGrace = std::chrono::seconds(5);

// "corva-local.s3.us-east-1.amazonaws.com" of "https://corva-local...:443/x".
std::string OriginHost(const std::string& origin) {
  std::string rest = origin;
  if (size_t p = rest.find("://"); p != std::string::npos) rest = rest.substr(p + 3);
  rest = rest.substr(0, rest.find_first_of(":/"));
  return rest;
}

// A test of the characters, not of the address: digits and dots alone count as an IP, and one
// letter makes it a name.
bool IsIp(const std::string& host) {
  return !host.empty() && host.find_first_not_of("0123456789.") == std::string::npos;
}

}  // namespace

// Only the file service needs the storage origin, which is why Start can call this only once the
// storage port is known.
std::vector<std::unique_ptr<grpc::Service>> MakeServices(Core* core,
                                                         const std::string& storage_origin) {
  std::vector<std::unique_ptr<grpc::Service>> out;
  out.push_back(NewAuthService(core));
  out.push_back(NewDeviceService(core));
  out.push_back(NewChatService(core));
  out.push_back(NewMemberService(core));
  out.push_back(NewMentionService(core));
  out.push_back(NewNotificationService(core));
  out.push_back(NewMessageService(core));
  out.push_back(NewThreadService(core));
  out.push_back(NewStreamService(core));
  out.push_back(NewPollService(core));
  out.push_back(NewFileService(core, storage_origin));
  out.push_back(NewSocialService(core));
  out.push_back(NewBotService(core));
  out.push_back(NewInviteService(core));
  out.push_back(NewPlatformInviteService(core));
  out.push_back(NewReportService(core));
  out.push_back(NewBugReportService(core));
  out.push_back(NewFeedRecommendationService(core));
  out.push_back(NewBookmarkService(core));
  out.push_back(NewRssDiscoveryService(core));
  out.push_back(NewRssFeedService(core));
  return out;
}

// Members are destroyed from last to first, so the gRPC server goes before the services registered
// with it, and these go before the storage server.
struct LocalService::Servers {
  std::unique_ptr<TestCa> ca;
  std::unique_ptr<StorageServer> storage;
  std::vector<std::unique_ptr<grpc::Service>> services;
  std::unique_ptr<grpc::Server> grpc;
  // The ports really bound, which differ from those in the options when the options ask for 0.
  int grpc_port = 0;
  int storage_port = 0;
  bool stopped = false;
};

// `options` has been moved from by the time Core is made, so Core reads `options_`, which has to
// be declared before `core_` in the class. `core_` in turn has to precede `bots_`, which takes its
// pointer.
LocalService::LocalService(Options options)
    : options_(std::move(options)),
      core_(std::make_unique<Core>(options_)),
      personal_(std::make_unique<PersonalBots>()),
      bots_(std::make_unique<BotsHttp>(core_.get())),
      agents_(std::make_unique<AgentHosting>()) {
  // Both sets of routes go on the one BotsHttp that Start hands to the storage server, so they are
  // in place before it listens.
  RegisterPersonalBotRoutes(*bots_, personal_.get());
  RegisterAgentRoutes(*bots_, agents_.get());
}

// Stop returns at once when nothing was started or the test has already stopped the service.
LocalService::~LocalService() { Stop(); }

corva::Result<> LocalService::Start() {
  // Stop leaves `servers_` set, so an object that has been stopped cannot be started again.
  if (servers_) return corva::Unexpected("already started");
  auto servers = std::make_unique<Servers>();
  std::vector<std::string> names;
  std::string storage_host = OriginHost(options_.storage_origin);
  if (!storage_host.empty() && !IsIp(storage_host) && storage_host != "localhost") {
    names.push_back(storage_host);
  }
  auto ca = TestCa::Create(names);
  if (!ca) return corva::Unexpected("test CA: " + ca.error().text());
  servers->ca = *std::move(ca);

  // The storage server starts before the services are made, because without a configured origin
  // the file service gets one built from the port bound here.
  servers->storage = std::make_unique<StorageServer>(core_.get(), bots_.get());
  auto storage_port = servers->storage->Start(*servers->ca, options_.storage_port);
  if (!storage_port) return std::unexpected(storage_port.error());
  servers->storage_port = *storage_port;
  std::string origin = options_.storage_origin.empty()
                           ? "https://127.0.0.1:" + std::to_string(servers->storage_port)
                           : options_.storage_origin;

  grpc::SslServerCredentialsOptions tls;
  tls.pem_key_cert_pairs.push_back({servers->ca->server_key_pem(), servers->ca->server_cert_pem()});
  grpc::ServerBuilder builder;
  // gRPC fills in `grpc_port` during BuildAndStart. A requested port of 0 lets the system choose a
  // free one, and a failed bind leaves the field at 0.
  builder.AddListeningPort("127.0.0.1:" + std::to_string(options_.grpc_port),
                           grpc::SslServerCredentials(tls), &servers->grpc_port);
  servers->services = MakeServices(core_.get(), origin);
  // The builder takes no ownership; `servers->services` has to keep the services alive as long as
  // the server.
  for (auto& service : servers->services) builder.RegisterService(service.get());
  servers->grpc = builder.BuildAndStart();
  // The storage server is already listening, and `servers_` is not set yet, so Stop could not
  // reach it; it is stopped here by hand.
  if (!servers->grpc || servers->grpc_port == 0) {
    servers->storage->Stop();
    return corva::Unexpected("cannot listen on 127.0.0.1:" + std::to_string(options_.grpc_port));
  }
  // Published last, so after a failed Start the object still counts as not started and Start may
  // be called again.
  servers_ = std::move(servers);
  return {};
}

void LocalService::Stop() {
  if (!servers_ || servers_->stopped) return;
  servers_->stopped = true;
  {
    // Set under the lock, so a call that has just checked its condition and is about to sleep
    // cannot miss the change. The notify then wakes the waiting calls, which could otherwise hold
    // up the shutdown.
    std::lock_guard<std::mutex> lock(core_->mu);
    core_->stopping = true;
  }
  core_->changed.notify_all();
  // gRPC cancels the calls that are still running when the grace time ends; Wait returns once the
  // server has shut down.
  servers_->grpc->Shutdown(std::chrono::system_clock::now() + kShutdownGrace);
  servers_->grpc->Wait();
  // Storage goes last, so calls that finish within the grace time still find it up.
  servers_->storage->Stop();
}

// Empty before a successful Start. After Stop it still gives the old address, since `servers_`
// stays set.
std::string LocalService::Address() const {
  return servers_ ? "127.0.0.1:" + std::to_string(servers_->grpc_port) : "";
}

std::string LocalService::StorageAddress() const {
  return servers_ ? "127.0.0.1:" + std::to_string(servers_->storage_port) : "";
}

std::string LocalService::StorageRoute() const {
  if (!servers_) return "";
  std::string host = OriginHost(options_.storage_origin);
  if (host.empty() || IsIp(host)) return "";
  // The origin's own port, 443 when it names none.
  std::string rest = options_.storage_origin.substr(options_.storage_origin.find("://") + 3);
  rest = rest.substr(0, rest.find('/'));
  size_t colon = rest.find(':');
  std::string port = colon == std::string::npos ? "443" : rest.substr(colon + 1);
  return host + ":" + port + ":127.0.0.1:" + std::to_string(servers_->storage_port);
}

std::string LocalService::BotsRoute() const {
  if (!servers_) return "";
  return "127.0.0.1:" + std::to_string(servers_->grpc_port) +
         ":127.0.0.1:" + std::to_string(servers_->storage_port);
}

// Needs a successful Start before it, as `servers_` is dereferenced; the same holds for the two
// channel methods below.
const TestCa& LocalService::ca() const { return *servers_->ca; }

std::shared_ptr<grpc::Channel> LocalService::NewChannel() const {
  grpc::SslCredentialsOptions tls;
  // The server's certificate comes from the test CA, which the system's own roots do not know, so
  // it has to be given as the root.
  tls.pem_root_certs = ca().ca_pem();
  return grpc::CreateChannel(Address(), grpc::SslCredentials(tls));
}

std::shared_ptr<grpc::Channel> LocalService::NewChannelTo(const std::string& target) const {
  grpc::SslCredentialsOptions tls;
  tls.pem_root_certs = ca().ca_pem();
  grpc::ChannelArguments args;
  // Channels with equal target and arguments normally share connections through a global pool. A
  // local pool gives this channel connections of its own.
  args.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
  return grpc::CreateCustomChannel(target, grpc::SslCredentials(tls), args);
}

void Authorize(grpc::ClientContext* context, const std::string& access_token) {
  // gRPC requires metadata keys in lower case. The header belongs to this context, so each call
  // needs its own.
  context->AddMetadata("authorization", "Bearer " + access_token);
}

// ---- Request log ----

std::vector<RequestRecord> LocalService::Requests() const {
  std::lock_guard<std::mutex> lock(core_->mu);
  return core_->LogLocked("");
}

std::vector<RequestRecord> LocalService::Requests(const std::string& method) const {
  std::lock_guard<std::mutex> lock(core_->mu);
  return core_->LogLocked(method);
}

void LocalService::ClearRequests() {
  std::lock_guard<std::mutex> lock(core_->mu);
  // The base grows by the number of records dropped, so positions counted as base plus index never
  // run backwards: clearing 3 records at base 0 makes the next one number 3.
  core_->log_base += static_cast<int64_t>(core_->log.size());
  core_->log.clear();
}

bool LocalService::WaitForRequests(const std::string& method, size_t count,
                                   std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(core_->mu);
  std::string wanted = NormalizeMethod(method);
  // The wait gives up the lock while it sleeps and counts again after each wake-up. Records
  // already in the log count too, so the answer may be true at once; to wait for new requests
  // only, call ClearRequests first. On timeout the result is that of a last count.
  return core_->changed.wait_for(lock, timeout, [&] {
    return static_cast<size_t>(
               std::count_if(core_->log.begin(), core_->log.end(),
                             [&](const RequestRecord& r) { return r.method == wanted; })) >= count;
  });
}

// ---- Faults ----

void LocalService::FailNext(const std::string& method, int count, Fault fault) {
  if (count <= 0) return;
  std::lock_guard<std::mutex> lock(core_->mu);
  // Queued behind the faults already planned for this method; names are normalized so that all the
  // tables share one form of key.
  core_->faults[NormalizeMethod(method)].push_back({count, std::move(fault)});
}

void LocalService::Delay(const std::string& method, std::chrono::milliseconds delay, int count,
                         int after) {
  // Zero leaves an earlier delay in place; only ClearFaults removes it.
  if (count == 0) return;
  std::lock_guard<std::mutex> lock(core_->mu);
  // Replaces the earlier delay of this method, unlike the queues of faults, responses and edits. A
  // negative `after` becomes 0.
  core_->delays[NormalizeMethod(method)] = {count, delay, std::max(after, 0)};
}

void LocalService::RespondNext(const std::string& method, int count,
                               const google::protobuf::Message& response) {
  if (count <= 0) return;
  std::lock_guard<std::mutex> lock(core_->mu);
  // Stored as type name and bytes, so the caller may change or destroy `response` right after this
  // call.
  core_->responses[NormalizeMethod(method)].push_back(
      {count, response.GetDescriptor()->full_name(), response.SerializeAsString()});
}

void LocalService::ReplyNext(const std::string& method, int count,
                             std::function<void(google::protobuf::Message&)> edit) {
  // An empty function is turned away here, because calling one later would throw
  // std::bad_function_call.
  if (count <= 0 || !edit) return;
  std::lock_guard<std::mutex> lock(core_->mu);
  core_->edits[NormalizeMethod(method)].push_back({count, std::move(edit)});
}

void LocalService::FailNextUploads(int count, int http_status) {
  std::lock_guard<std::mutex> lock(core_->mu);
  // One entry for each failure, so a count of 3 queues the status three times; 0 or less queues
  // nothing.
  for (int i = 0; i < count; ++i) core_->storage_failures.push_back(http_status);
}

void LocalService::ClearFaults() {
  {
    std::lock_guard<std::mutex> lock(core_->mu);
    core_->faults.clear();
    core_->delays.clear();
    core_->responses.clear();
    core_->edits.clear();
    core_->storage_failures.clear();
  }
  // Wakes the waiting calls so that they check their conditions against the emptied tables.
  core_->changed.notify_all();
}

// ---- Live stream ----

int64_t LocalService::Push(int64_t user_id, api::v1::ChatEventResponse event) {
  int64_t seq = 0;
  {
    std::lock_guard<std::mutex> lock(core_->mu);
    seq = core_->state.Emit(user_id, std::move(event));
  }
  // Notified after the lock is released, so a woken waiter does not run straight into a mutex that
  // is still held here.
  core_->changed.notify_all();
  return seq;
}

// Both kinds go through Push like any readable event, so the caller gets a sequence number for
// them as well.
int64_t LocalService::PushUnreadable(int64_t user_id, Unreadable kind) {
  api::v1::ChatEventResponse event;
  if (kind == Unreadable::kMalformed) {
    // The number of a message field with bytes that are no message: the
    // service encodes it as it is, the client's parser refuses it.
    event.GetReflection()->MutableUnknownFields(&event)->AddLengthDelimited(
        api::v1::ChatEventResponse::kReactionEventFieldNumber, "\xff\xff\xff\xff\xff");
  } else {
    // 5 << 20 is 5242880 bytes, above the 4 MiB that a gRPC client accepts in one message by
    // default.
    event.mutable_reaction_event()->set_chat_id(std::string(5 << 20, 'x'));
  }
  return Push(user_id, std::move(event));
}

void LocalService::SetStreamHeadersWithFirstEvent(bool on) {
  std::lock_guard<std::mutex> lock(core_->mu);
  core_->headers_with_first_event = on;
}

// Marks the streams and wakes their waiters; it does not end the calls itself. A user id of 0
// means all users.
int LocalService::BreakStreams(int64_t user_id, grpc::Status status) {
  int n = 0;
  {
    std::lock_guard<std::mutex> lock(core_->mu);
    for (Core::OpenStream& s : core_->streams) {
      // A stream broken earlier keeps its first status and is not counted again.
      if ((user_id == 0 || s.user_id == user_id) && !s.broken) {
        s.broken = true;
        s.status = status;
        ++n;
      }
    }
  }
  core_->changed.notify_all();
  return n;
}

std::vector<api::v1::ChatEventResponse> LocalService::Events(int64_t user_id) const {
  std::lock_guard<std::mutex> lock(core_->mu);
  const EventLog* log = core_->state.Events(user_id);
  // A user without an event log gives an empty list. Otherwise the events are copied, since the
  // log may change once the lock is released.
  if (log == nullptr) return {};
  return {log->events.begin(), log->events.end()};
}

// A broken stream stops counting as soon as it is marked, even if its call has not ended yet.
// Unlike in BreakStreams, 0 does not stand for all users here.
int LocalService::OpenStreams(int64_t user_id) const {
  std::lock_guard<std::mutex> lock(core_->mu);
  return static_cast<int>(
      std::count_if(core_->streams.begin(), core_->streams.end(),
                    [&](const Core::OpenStream& s) { return s.user_id == user_id && !s.broken; }));
}

bool LocalService::WaitForStreams(int64_t user_id, int count,
                                  std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(core_->mu);
  // True once at least `count` streams are open, so a count of 0 is met at once and cannot be used
  // to wait for streams to go away.
  return core_->changed.wait_for(lock, timeout, [&] {
    return std::count_if(core_->streams.begin(), core_->streams.end(),
                         [&](const Core::OpenStream& s) {
                           return s.user_id == user_id && !s.broken;
                         }) >= count;
  });
}

// ---- Accounts and credentials ----

int64_t LocalService::AddUser(const NewUser& fields) {
  std::lock_guard<std::mutex> lock(core_->mu);
  Account* a = nullptr;
  // The field checks are switched off, so a test may add an account that they would refuse. If the
  // account cannot be made even so, the answer is 0.
  if (!core_->state.CreateAccount(fields, &a, /*check_fields=*/false).ok()) return 0;
  return a->id;
}

SessionTokens LocalService::SignIn(int64_t user_id, const std::string& device_id) {
  SessionTokens out;
  {
    std::lock_guard<std::mutex> lock(core_->mu);
    Account* a = core_->state.FindAccount(user_id);
    // An unknown account, or one whose email is not verified, gets empty tokens and no session. No
    // password is asked for.
    if (a == nullptr || !a->email_verified) return out;
    std::string device = device_id.empty() ? RandomUuid() : device_id;
    AuthSession* s = StartSession(core_->state, user_id, device, "Test device", "test");
    // Copied under the lock, because `s` points to the session kept in the state.
    out = {s->id, user_id, device, s->access_token, s->refresh_token};
  }
  core_->changed.notify_all();
  return out;
}

void LocalService::LinkGoogle(int64_t user_id, const std::string& subject,
                              const std::string& access_token, const std::string& email) {
  std::lock_guard<std::mutex> lock(core_->mu);
  Account* a = core_->state.FindAccount(user_id);
  if (a == nullptr) return;
  a->google_subject = subject;
  a->google_access_token = access_token;
  // Without an `email` the link shows the account's own address.
  a->linked.push_back({"google", email.empty() ? a->email : email, core_->state.Now()});
}

void LocalService::ExpireAccessTokens(int64_t user_id) {
  std::lock_guard<std::mutex> lock(core_->mu);
  for (auto& [id, s] : core_->state.sessions()) {
    if (user_id == 0 || s.user_id == user_id) {
      // One second before the service's clock, so the token counts as expired at once. The refresh
      // token is not touched, and a user id of 0 expires the tokens of all sessions.
      s.access_expires = core_->state.Now() - std::chrono::seconds(1);
    }
  }
}

void LocalService::RevokeSession(int64_t session_id) {
  {
    std::lock_guard<std::mutex> lock(core_->mu);
    AuthSession* s = core_->state.FindSession(session_id);
    // A session already revoked ends here, so its user gets no second event.
    if (s == nullptr || s->revoked) return;
    core_->state.Revoke(s);
    api::v1::ChatEventResponse event;
    auto* e = event.mutable_session_revoked_event();
    e->set_device_id(s->device_id);
    e->set_session_id(s->id);
    e->set_revoked_by("service");
    // Emitted under the same lock as the revocation, so no other thread sees the session revoked
    // without its event.
    core_->state.Emit(s->user_id, std::move(event));
  }
  core_->changed.notify_all();
}

void LocalService::VerifyEmail(int64_t user_id) {
  std::lock_guard<std::mutex> lock(core_->mu);
  if (Account* a = core_->state.FindAccount(user_id)) {
    a->email_verified = true;
    // After this VerificationCode returns an empty string for the account.
    a->verification_code.clear();
  }
}

std::string LocalService::VerificationCode(const std::string& email) const {
  std::lock_guard<std::mutex> lock(core_->mu);
  Account* a = core_->state.FindAccountByEmail(email);
  return a == nullptr ? "" : a->verification_code;
}

std::string LocalService::PasswordResetCode(const std::string& email) const {
  std::lock_guard<std::mutex> lock(core_->mu);
  Account* a = core_->state.FindAccountByEmail(email);
  return a == nullptr ? "" : a->reset_code;
}

void LocalService::AdvanceClock(std::chrono::seconds by) {
  std::lock_guard<std::mutex> lock(core_->mu);
  // Moves the time that `Now()` gives, which the expiry of invitations and personal codes is
  // compared with: a test can let a week pass without waiting.
  core_->state.Advance(by);
}

// ---- Conversations ----

std::string LocalService::AddChat(const NewChat& fields) {
  std::string id;
  {
    std::lock_guard<std::mutex> lock(core_->mu);
    // Only the owner is looked up here; the member ids go to CreateChat as they are.
    if (core_->state.FindAccount(fields.owner_id) == nullptr) return "";
    // A type of 0, the protobuf default, becomes a group.
    auto type =
        fields.type == 0 ? api::v1::CHAT_TYPE_GROUP : static_cast<api::v1::ChatType>(fields.type);
    id = core_->state
             .CreateChat(fields.title, type, fields.owner_id, fields.member_ids, fields.description)
             ->id;
  }
  core_->changed.notify_all();
  return id;
}

void LocalService::AddMember(const std::string& chat_id, int64_t user_id) {
  {
    std::lock_guard<std::mutex> lock(core_->mu);
    Chat* chat = core_->state.FindChat(chat_id);
    if (chat == nullptr || core_->state.FindAccount(user_id) == nullptr) return;
    // Goes straight to Join, without the ban, expiry and use checks of JoinChatByInviteCode.
    core_->state.Join(chat, user_id, api::v1::CHAT_MEMBER_ROLE_MEMBER);
  }
  core_->changed.notify_all();
}

int64_t LocalService::AddMessage(const std::string& chat_id, int64_t sender_id,
                                 const std::string& content) {
  int64_t id = 0;
  {
    std::lock_guard<std::mutex> lock(core_->mu);
    Chat* chat = core_->state.FindChat(chat_id);
    // A refused post returns 0 before the notify, as there is nothing new to wake anyone for.
    if (chat == nullptr || !core_->state.PostMessage(chat, sender_id, content, {}, &id).ok())
      return 0;
  }
  core_->changed.notify_all();
  return id;
}

int64_t LocalService::AddThreadReply(const std::string& chat_id, int64_t parent_id,
                                     int64_t sender_id, const std::string& content) {
  int64_t id = 0;
  {
    std::lock_guard<std::mutex> lock(core_->mu);
    Chat* chat = core_->state.FindChat(chat_id);
    StoredMessage* parent = core_->state.FindMessage(parent_id);
    // The parent has to belong to this very conversation. The null checks stand first, and
    // PostReply runs only when everything before it holds.
    if (chat == nullptr || parent == nullptr || parent->base.chat_id() != chat_id ||
        !core_->state.PostReply(chat, parent, sender_id, content, {}, &id).ok()) {
      return 0;
    }
  }
  core_->changed.notify_all();
  return id;
}

int64_t LocalService::AddPoll(const std::string& chat_id, int64_t creator_id,
                              const std::string& question, const std::vector<std::string>& options,
                              bool multiple) {
  int64_t poll_id = 0;
  {
    std::lock_guard<std::mutex> lock(core_->mu);
    Chat* chat = core_->state.FindChat(chat_id);
    if (chat == nullptr || !chat->IsActiveMember(creator_id)) return 0;
    api::v1::CreatePollRequest req;
    req.set_chat_id(chat_id);
    req.set_question(question);
    for (const std::string& o : options) req.add_options(o);
    req.set_poll_type(multiple ? api::v1::POLL_TYPE_MULTIPLE : api::v1::POLL_TYPE_SINGLE);
    // 24 hours on the service's clock, so AdvanceClock brings the end nearer.
    SetTimestamp(req.mutable_expires_at(), core_->state.Now() + std::chrono::hours(24));
    int64_t message_id = 0;
    poll_id = core_->state.CreatePoll(chat, creator_id, req, &message_id);
  }
  core_->changed.notify_all();
  return poll_id;
}

void LocalService::AddReaction(const std::string& chat_id, int64_t message_id, int64_t user_id,
                               const std::string& emoji) {
  {
    std::lock_guard<std::mutex> lock(core_->mu);
    Chat* chat = core_->state.FindChat(chat_id);
    StoredMessage* m = core_->state.FindMessage(message_id);
    if (chat == nullptr || m == nullptr || m->base.chat_id() != chat_id) return;
    // When Add returns false, the call ends without an event and without waking anyone.
    if (!m->reactions.Add(emoji, user_id)) return;
    api::v1::ChatEventResponse event;
    auto* e = event.mutable_reaction_event();
    e->set_chat_id(chat_id);
    e->set_message_id(message_id);
    e->set_user_id(user_id);
    e->set_emoji(emoji);
    e->set_event_type(api::v1::REACTION_ADDED);
    SetTimestamp(e->mutable_timestamp(), core_->state.Now());
    core_->state.EmitToMembers(*chat, event);
  }
  core_->changed.notify_all();
}

int64_t LocalService::EditMessage(int64_t message_id, const std::string& content) {
  int64_t revision = 0;
  {
    std::lock_guard<std::mutex> lock(core_->mu);
    State& state = core_->state;
    StoredMessage* m = state.FindMessage(message_id);
    // Only a text message that is not deleted can be edited, and only to a content with something
    // other than spaces, tabs and line ends. Other calls return 0 and change nothing.
    if (m == nullptr || m->base.deleted() || m->base.message_type() != api::v1::MESSAGE_TYPE_TEXT ||
        m->base.content_type() != "TX" ||
        content.find_first_not_of(" \t\r\n") == std::string::npos) {
      return 0;
    }
    Chat* chat = state.FindChat(m->base.chat_id());
    // Checked before the first change, so a message without its conversation is not left half
    // edited.
    if (chat == nullptr) return 0;
    api::v1::MessageEdit old;
    old.set_revision(m->base.edit_revision());
    old.set_content(m->base.content());
    *old.mutable_edited_at() =
        m->base.has_edited_at() ? m->base.edited_at() : m->base.create_time();
    // The old version has to be saved before the content is overwritten. Edits are appended,
    // oldest first, the order that ListVersions expects. Editing a message at revision 3 stores
    // revision 3 here, and the message and the result then stand at 4.
    m->edits.push_back(old);
    m->base.set_content(content);
    m->base.set_edit_revision(m->base.edit_revision() + 1);
    SetTimestamp(m->base.mutable_edited_at(), state.Now());
    revision = m->base.edit_revision();
    api::v1::ChatEventResponse event;
    auto* e = event.mutable_message_edited_event();
    e->set_chat_id(chat->id);
    e->set_message_id(message_id);
    // The event tells the new revision but not the new content.
    e->set_revision(revision);
    SetTimestamp(e->mutable_timestamp(), state.Now());
    state.EmitToMembers(*chat, event);
  }
  core_->changed.notify_all();
  return revision;
}

void LocalService::Typing(const std::string& chat_id, int64_t user_id) {
  {
    std::lock_guard<std::mutex> lock(core_->mu);
    Chat* chat = core_->state.FindChat(chat_id);
    if (chat == nullptr) return;
    api::v1::ChatEventResponse event;
    event.mutable_user_typing_event()->set_chat_id(chat_id);
    event.mutable_user_typing_event()->set_user_id(user_id);
    // Nothing is stored about typing in the conversation, and the user is not looked up, so the id
    // need not be that of a member.
    core_->state.EmitToMembers(*chat, event, user_id);
  }
  core_->changed.notify_all();
}

// Sends the text of a reply as an event only: the stored reply is neither looked up nor changed,
// so its content stays as it was.
void LocalService::StreamReplyContent(const std::string& chat_id, int64_t parent_id,
                                      int64_t reply_id, const std::string& full_content,
                                      const std::string& status) {
  {
    std::lock_guard<std::mutex> lock(core_->mu);
    Chat* chat = core_->state.FindChat(chat_id);
    if (chat == nullptr) return;
    api::v1::ChatEventResponse event;
    auto* e = event.mutable_thread_reply_content_event();
    e->set_chat_id(chat_id);
    e->set_parent_message_id(parent_id);
    e->set_reply_id(reply_id);
    e->set_full_content(full_content);
    e->set_status(status);
    for (const Member& m : chat->members) {
      auto& joined = core_->state.joined_threads()[m.user_id];
      // Only active members who have joined this thread get the event; the rest of the
      // conversation sees nothing.
      if (m.status == api::v1::CHAT_MEMBER_STATUS_ACTIVE && joined.count(parent_id) > 0) {
        // The same event goes out once for each recipient, so it must not be moved from here.
        core_->state.Emit(m.user_id, event);
      }
    }
  }
  core_->changed.notify_all();
}

}  // namespace corva::localservice
