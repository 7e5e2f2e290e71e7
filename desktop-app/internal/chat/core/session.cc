// The session core: one session at a time, its generation, the
// authenticated call path and the serialised token refresh.
#include <grpcpp/grpcpp.h>

#include <algorithm>
#include <random>
#include <thread>

#include "api/v1/auth_service.grpc.pb.h"
#include "api/v1/device_service.grpc.pb.h"
#include "desktop-app/internal/chat/base/helpers.h"
#include "desktop-app/internal/chat/base/texts.h"
#include "desktop-app/internal/chat/core/session.h"
#include "internal/log/log.h"

namespace chat {
namespace {

constexpr std::chrono::milliseconds kCallTimeout{10'000};
constexpr std::chrono::milliseconds kDeviceTimeout{5'000};
// How long a sign-in waits for the keyring to store its record. A working
// keyring answers within a few milliseconds, and the record is then saved
// when the sign-in answers; one that shows a prompt keeps the record in
// memory while the user decides, and the sign-in goes on without it.
constexpr std::chrono::milliseconds kSaveSettle{2'000};

// What this build tells the service about itself when it registers.
constexpr char kDeviceName[] = "Corvamesh Desktop";
constexpr char kDeviceOS[] = "linux";

void LogSecretFailure(const char* what, const SecretStatus& status) {
  if (!status) return;
  // Appended one by one: GCC 12 takes the chain of `+` here, once inlined,
  // for a write past the end of a string (-Warray-bounds).
  std::string line = "keychain: could not ";
  line += what;
  line += ": ";
  line += status->detail;
  corva::Log(line);
}

Options WithDefaults(Options opts) {
  if (!opts.secrets) opts.secrets = std::make_shared<MemorySecrets>();
  if (!opts.emit) opts.emit = [](const std::string&, const nlohmann::ordered_json&) {};
  if (!opts.notify) opts.notify = [](const NewMessage&, bool) {};
  if (!opts.clock) opts.clock = SystemClock();
  if (opts.stream_open_limit <= std::chrono::milliseconds::zero()) {
    opts.stream_open_limit = std::chrono::milliseconds(15'000);
  }
  if (!opts.random) {
    auto engine = std::make_shared<std::mt19937_64>(std::random_device{}());
    auto mu = std::make_shared<corva::Mutex>();
    opts.random = [engine, mu] {
      corva::MutexLock lock(*mu);
      return std::uniform_real_distribution<double>(0.0, 1.0)(*engine);
    };
  }
  return opts;
}

}  // namespace

Session::Session(std::shared_ptr<grpc::Channel> conn, Options opts)
    : conn_(std::move(conn)),
      opts_(WithDefaults(std::move(opts))),
      account_(
          opts_.secrets, opts_.clock, [this](std::function<void()> fn) { Spawn(std::move(fn)); },
          [this] { opts_.emit("session:unsaved", nullptr); }),
      stream_(*this, {[this](uint64_t generation, const std::string& refused) {
                        return RefreshAccess(generation, refused);
                      },
                      [this](uint64_t generation) { Expire(generation); }}) {}

Session::~Session() { End(); }

void Session::End() {
  {
    corva::MutexLock lock(mu_);
    if (session_) DropLocked();
  }
  corva::MutexLock lock(tasks_mu_);
  tasks_idle_.Wait(tasks_mu_, [this]() CORVA_REQUIRES(tasks_mu_) { return tasks_ == 0; });
}

void Session::Observe(SessionObserver& observer) {
  corva::MutexLock lock(mu_);
  observers_.push_back(&observer);
}

namespace {

// The context of the page's call that the operation on this thread serves,
// so that the service calls it waits on end when the page cancels it (or
// the program quits) and not only when the session ends.
thread_local const std::shared_ptr<net::Context>* t_caller = nullptr;

class CallerScope {
 public:
  explicit CallerScope(const std::shared_ptr<net::Context>& ctx) : outer_(t_caller) {
    t_caller = &ctx;
  }
  ~CallerScope() { t_caller = outer_; }
  CallerScope(const CallerScope&) = delete;
  CallerScope& operator=(const CallerScope&) = delete;

 private:
  const std::shared_ptr<net::Context>* outer_;
};

// Cancels `Call` when the caller's context is cancelled, for as long as it
// lives; a no-op outside an operation.
class CallerLink {
 public:
  explicit CallerLink(const std::shared_ptr<net::Context>& call) {
    if (!t_caller || !*t_caller || *t_caller == call) return;
    caller_ = *t_caller;
    id_ = caller_->OnCancel([call] { call->Cancel(); });
  }
  ~CallerLink() {
    if (caller_) caller_->Remove(id_);
  }
  CallerLink(const CallerLink&) = delete;
  CallerLink& operator=(const CallerLink&) = delete;

 private:
  std::shared_ptr<net::Context> caller_;
  int id_ = 0;
};

}  // namespace

std::vector<Operation> WithCaller(std::vector<Operation> ops) {
  for (Operation& op : ops) {
    op.run = [run = std::move(op.run)](std::shared_ptr<net::Context> ctx,
                                       const nlohmann::json& args) {
      CallerScope scope(ctx);
      return run(ctx, args);
    };
  }
  return ops;
}

void Session::Spawn(std::function<void()> fn) {
  {
    corva::MutexLock lock(tasks_mu_);
    ++tasks_;
  }
  std::thread([this, fn = std::move(fn)]() mutable {
    fn();
    fn = nullptr;  // what the task holds goes while the Client still stands
    // Notifies while holding the lock: the destructor can only see the
    // count reach zero once this thread has let go of it, and after that
    // the thread touches nothing of the Client. (Notifying at thread exit
    // unlocks first, so the destructor could return and destroy the
    // condition variable before it was notified.)
    corva::MutexLock lock(tasks_mu_);
    --tasks_;
    tasks_idle_.NotifyAll();
  }).detach();
}

// ---- Session state ----

Result<Session::Snapshot> Session::TakeSnapshot() {
  corva::MutexLock lock(mu_);
  if (access_.empty() || !conn_ || !session_) return ErrSignIn();
  return Snapshot{session_, access_, generation_};
}

Session::Moment Session::Now() {
  corva::MutexLock lock(mu_);
  return {generation_, stored_.user_id};
}

void Session::WithGeneration(const std::function<void(uint64_t generation)>& step) {
  corva::MutexLock lock(mu_);
  step(generation_);
}

Result<> Session::AuthCurrent(uint64_t generation, Result<> result) {
  corva::MutexLock lock(mu_);
  if (generation != generation_) return ErrSignIn();
  return result;
}

Session::Predicate Session::AtGeneration(uint64_t generation) {
  // Runs under mu_ (inside `Start`), so it reads the field directly.
  return [this, generation]() CORVA_REQUIRES(mu_) { return generation_ == generation; };
}

// Caller holds mu_. Ends the session: cancels its context (its OnCancel
// callbacks run here, under mu_), empties the session fields, raises the
// generation and tells the stream and the observers (SessionDropped).
void Session::DropLocked() {
  if (session_) session_->Cancel();
  access_.clear();
  stored_ = Stored{};
  session_.reset();
  ++generation_;
  account_.Drop(generation_);
  stream_.Dropped(generation_);
  // The areas forget the open conversation and thread (and leave a joined
  // thread), the lapsed account (a restore or switch that follows notes it
  // again) and a held verification.
  for (SessionObserver* observer : observers_) observer->SessionDropped();
}

uint64_t Session::Reset() {
  corva::MutexLock lock(mu_);
  DropLocked();
  return generation_;
}

// The state change of `Expire`: the generation it dropped the session
// to, nullopt when the session of `generation` was no longer current.
// Takes mu_.
std::optional<uint64_t> Session::ExpireState(uint64_t generation) {
  corva::MutexLock lock(mu_);
  if (generation != generation_) return std::nullopt;
  DropLocked();
  return generation_;
}

// The rest of an expiry that dropped the session to `dropped`, under no
// lock: clears the current account from the store (unless a newer
// session has one), then emits "session:expired".
void Session::Expired(uint64_t dropped) {
  // The clear only while no session has started since the drop: a sign-in
  // that came meanwhile saves its own record, which this must not undo.
  auto still = [dropped](const CurrentAccount::Now& now) { return now.generation == dropped; };
  LogSecretFailure("clear the expired session",
                   account_.Write(still, [](Secrets& store) { return store.Clear(); }));
  opts_.emit("session:expired", nullptr);
}

// Ends the session of `generation` when it is current: drops it, clears
// the current account from the secret store and emits "session:expired".
// Does nothing for a stale generation. Takes mu_ for the drop only;
// blocks on the secret store.
void Session::Expire(uint64_t generation) {
  if (auto dropped = ExpireState(generation)) Expired(*dropped);
}

// ---- The call path ----

Result<> WithToken(const std::shared_ptr<net::Context>& ctx, const std::string& token,
                   const CallFn& fn) {
  auto call_ctx = ctx->WithTimeout(kCallTimeout);
  Result<> result;
  {
    CallerLink link(call_ctx);
    result = fn(CallContext(call_ctx, token));
  }
  call_ctx->Cancel();
  return result;
}

Result<> Session::Call(const CallFn& fn) {
  auto snap = TakeSnapshot();
  if (!snap) return std::unexpected(snap.error());
  Result<> result = WithToken(snap->session, snap->access, fn);
  if (!result && result.error().code() == grpc::StatusCode::UNAUTHENTICATED) {
    auto token = RefreshAccess(snap->generation, snap->access);
    if (!token) return std::unexpected(token.error());
    result = WithToken(snap->session, *token, fn);
  }
  if (!result) {
    if (snap->session->Done()) return ErrSignIn();
    if (EmailVerificationRequired(result.error())) {
      Expire(snap->generation);
      return std::unexpected(Error::Text(texts::kEmailNeedsVerification));
    }
    return std::unexpected(Error::Text(Safe(result.error())));
  }
  auto current = AuthCurrent(snap->generation, {});
  // The service answered, so the desktop is awake and reachable: a good
  // moment to try again a keyring that refused without asking the user.
  if (current) account_.Nudge();
  return current;
}

Result<> Session::AuthAction(const CallFn& fn) {
  if (!conn_) return std::unexpected(Error::Text(texts::kNoConnection));
  const uint64_t generation = Now().generation;
  auto ctx = net::Context::Background()->WithTimeout(kCallTimeout);
  Result<> result;
  {
    CallerLink link(ctx);
    result = fn(CallContext(ctx, ""));
  }
  ctx->Cancel();
  return AuthCurrent(generation, std::move(result));
}

// A new access token in place of `refused`. Serialised: a task that waits
// behind another's refresh gets the token that one obtained without a network
// call. Failures: ErrSignIn() (the generation moved on), texts::kSessionExpired
// or texts::kEmailNeedsVerification (the session is ended and
// "session:expired" emitted), or a `Safe` text (the session stays). Holds
// refresh_mu_ across the RefreshToken call; takes mu_ inside.
Result<std::string> Session::RefreshAccess(uint64_t generation, const std::string& refused) {
  // The refresh lock is released before any event goes out (no lock is held
  // around Emit), but only after the session state has changed, so a task
  // waiting behind this refresh never repeats it with the rejected token.
  corva::MutexLock refresh_lock(refresh_mu_);
  std::string refresh_token;
  std::shared_ptr<net::Context> session;
  {
    corva::MutexLock lock(mu_);
    if (generation != generation_ || !session_) return ErrSignIn();
    if (access_ != refused) return access_;
    refresh_token = stored_.refresh_token;
    session = session_;
  }

  auto stub = api::v1::AuthService::NewStub(conn_);
  api::v1::RefreshTokenRequest request;
  request.set_refresh_token(refresh_token);
  api::v1::RefreshTokenResponse response;
  grpc::Status status;
  {
    Rpc rpc(session->WithTimeout(kCallTimeout), "");
    status = stub->RefreshToken(rpc.get(), request, &response);
  }

  // Left out of the analysis: it releases the refresh lock of the enclosing
  // function, which the analysis cannot follow into a lambda.
  auto end_session = [&](std::string_view text)
                         CORVA_NO_THREAD_SAFETY_ANALYSIS -> Result<std::string> {
    auto dropped = ExpireState(generation);
    refresh_lock.Unlock();
    if (dropped) Expired(*dropped);
    return std::unexpected(Error::Text(text));
  };
  if (!status.ok()) {
    if (status.error_code() == grpc::StatusCode::UNAUTHENTICATED ||
        status.error_code() == grpc::StatusCode::PERMISSION_DENIED) {
      return end_session(texts::kSessionExpired);
    }
    return std::unexpected(Error::Text(Safe(Error::FromStatus(status))));
  }
  const auto access = response.session_access();
  if (response.access_token().empty() ||
      (access != api::v1::SESSION_ACCESS_UNSPECIFIED && access != api::v1::SESSION_ACCESS_FULL)) {
    return end_session(access == api::v1::SESSION_ACCESS_EMAIL_VERIFICATION_REQUIRED
                           ? texts::kEmailNeedsVerification
                           : texts::kSessionExpired);
  }
  if (!response.refresh_token().empty()) refresh_token = response.refresh_token();

  std::string fresh;
  uint64_t version;
  {
    corva::MutexLock lock(mu_);
    if (generation != generation_) return ErrSignIn();
    access_ = response.access_token();
    // Only the token changes: a profile update saved while the refresh ran
    // stays.
    stored_.refresh_token = refresh_token;
    version = account_.Put(session_, stored_);
    fresh = access_;
  }
  // A keyring that answers at once holds the rotated token when the call
  // goes on; one that is busy (a prompt) is not waited for.
  (void)account_.WaitSaved(version, kSaveSettle);
  return fresh;
}

// ---- Session start ----

// Drops the old session, gives `record` a new device id when it has none
// and hands it to CurrentAccount as the current account, waiting at most a
// moment, without the lock, for a keyring that answers at once (one that
// prompts keeps the record in memory); then starts the live stream and
// registers the device.
Result<uint64_t> Session::Start(const Predicate& predicate, const std::string& access,
                                Stored record) {
  uint64_t generation;
  uint64_t version;
  std::shared_ptr<net::Context> session;
  int64_t me = 0;
  std::string device_id;
  {
    corva::MutexLock lock(mu_);
    if (!predicate()) return ErrSignIn();
    DropLocked();
    if (record.device_id.empty()) record.device_id = NewDeviceId();
    access_ = access;
    stored_ = std::move(record);
    me = stored_.user_id;
    device_id = stored_.device_id;
    device_registered_ = false;
    session_ = net::Context::Background()->WithCancel();
    session = session_;
    generation = generation_;
    version = account_.Put(session_, stored_);
  }
  (void)account_.WaitSaved(version, kSaveSettle);
  stream_.Start(session, generation, me, std::move(device_id));
  (void)RegisterDesktopDevice(generation);
  auto current = AuthCurrent(generation, {});
  if (!current) return std::unexpected(current.error());
  return generation;
}

Result<> Session::RegisterDesktopDevice(uint64_t generation) {
  std::string device_id;
  {
    corva::MutexLock lock(mu_);
    if (generation != generation_ || !session_) return ErrSignIn();
    if (device_registered_) return {};
    device_id = stored_.device_id;
  }
  auto stub = api::v1::DeviceService::NewStub(conn_);
  auto result = Call([&](const CallContext& cc) -> Result<> {
    if (auto current = AuthCurrent(generation, {}); !current) return current;
    api::v1::RegisterDeviceRequest request;
    request.set_device_id(device_id);
    request.set_device_type(kDeviceType);
    request.set_device_name(kDeviceName);
    request.set_os_version(kDeviceOS);
    request.set_app_version(kAppVersion);
    api::v1::RegisterDeviceResponse response;
    Rpc rpc(cc, kDeviceTimeout);
    if (auto done = FromGrpc(stub->RegisterDevice(rpc.get(), request, &response)); !done) {
      return done;
    }
    if (!response.success()) return std::unexpected(Error::Text("device registration refused"));
    return {};
  });
  if (!result) return result;
  corva::MutexLock lock(mu_);
  if (generation != generation_) return ErrSignIn();
  device_registered_ = true;
  return {};
}

Result<Profile> Session::Me(std::optional<uint64_t> at) {
  const uint64_t generation = at ? *at : Now().generation;
  api::v1::GetMeResponse response;
  auto result = CallUnaryAt(*this, generation, &api::v1::AuthService::Stub::GetMe,
                            api::v1::GetMeRequest(), response);
  if (!result) return std::unexpected(result.error());
  const auto& user = response.user();
  Profile profile{user.user_id(), user.name(), user.username(), user.email(),
                  user.profile_image_url()};
  uint64_t version = 0;
  {
    corva::MutexLock lock(mu_);
    if (generation == generation_ && profile.user_id == stored_.user_id &&
        (stored_.name != profile.name || stored_.username != profile.username ||
         stored_.avatar != profile.avatar || stored_.email != profile.email)) {
      stored_.name = profile.name;
      stored_.username = profile.username;
      stored_.avatar = profile.avatar;
      stored_.email = profile.email;
      version = account_.Put(session_, stored_);
    }
  }
  (void)account_.WaitSaved(version, kSaveSettle);
  return profile;
}

void Session::ServiceShutdown() {
  // Without the session lock: the store bounds the wait of a call made
  // while the program quits.
  account_.SaveAtQuit();
  corva::MutexLock lock(mu_);
  DropLocked();
}

}  // namespace chat
