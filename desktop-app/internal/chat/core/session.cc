// The session core: one session at a time, its generation, the
// authenticated call path and the serialised token refresh.
#include <grpcpp/grpcpp.h>

#include <random>
#include <thread>

#include "api/v1/auth_service.grpc.pb.h"
#include "api/v1/device_service.grpc.pb.h"
#include "desktop-app/internal/chat/core/session.h"
#include "desktop-app/internal/chat/base/helpers.h"
#include "desktop-app/internal/chat/base/texts.h"
#include "internal/log/log.h"

namespace chat {
namespace {

constexpr std::chrono::milliseconds kCallTimeout{10'000};
constexpr std::chrono::milliseconds kDeviceTimeout{5'000};
// The timer of an unsaved account record: the first retry, and the longest
// wait it grows to. A locked keyring may ask for its password at every
// attempt, so the attempts stay rare.
constexpr std::chrono::milliseconds kFirstSaveRetry{30'000};
constexpr std::chrono::milliseconds kLongestSaveRetry{600'000};

// What this build tells the service about itself when it registers.
constexpr char kDeviceType[] = "desktop";
constexpr char kDeviceName[] = "Corvamesh Desktop";
constexpr char kDeviceOS[] = "linux";
constexpr char kAppVersion[] = "0.2.0";

class SystemClockImpl final : public Clock {
 public:
  std::chrono::system_clock::time_point Now() override { return std::chrono::system_clock::now(); }
  bool Sleep(const std::shared_ptr<Context>& ctx, std::chrono::milliseconds delay) override {
    std::mutex mu;
    std::condition_variable cv;
    bool woken = false;
    int id = ctx->OnCancel([&] {
      std::lock_guard lock(mu);
      woken = true;
      cv.notify_all();
    });
    std::unique_lock lock(mu);
    bool slept = !cv.wait_for(lock, delay, [&] { return woken; });
    lock.unlock();
    ctx->Remove(id);
    return slept && !ctx->Done();
  }
};

void LogSecretFailure(const char* what, const SecretStatus& status) {
  if (status) corva::Log(std::string("keychain: could not ") + what + ": " + status->detail);
}

}  // namespace

std::shared_ptr<Clock> SystemClock() { return std::make_shared<SystemClockImpl>(); }

Rpc::Rpc(std::shared_ptr<Context> ctx, const std::string& token) : ctx_(std::move(ctx)) {
  if (!token.empty()) grpc_.AddMetadata("authorization", "Bearer " + token);
  binding_ = ctx_->Bind(grpc_);
}

namespace {

Options WithDefaults(Options opts) {
  if (!opts.Secrets) opts.Secrets = std::make_shared<MemorySecrets>();
  if (!opts.Emit) opts.Emit = [](const std::string&, const nlohmann::ordered_json&) {};
  if (!opts.Notify) opts.Notify = [](const NewMessage&, bool) {};
  if (!opts.Clock) opts.Clock = SystemClock();
  if (opts.StreamOpenLimit <= std::chrono::milliseconds::zero()) {
    opts.StreamOpenLimit = std::chrono::milliseconds(15'000);
  }
  if (!opts.Random) {
    auto engine = std::make_shared<std::mt19937_64>(std::random_device{}());
    auto mu = std::make_shared<std::mutex>();
    opts.Random = [engine, mu] {
      std::lock_guard lock(*mu);
      return std::uniform_real_distribution<double>(0.0, 1.0)(*engine);
    };
  }
  return opts;
}

}  // namespace

Session::Session(std::shared_ptr<grpc::Channel> conn, Options opts)
    : conn_(std::move(conn)), opts_(WithDefaults(std::move(opts))) {}

Session::~Session() {
  {
    std::lock_guard lock(mu_);
    if (session_) dropLocked();
  }
  std::unique_lock lock(tasksMu_);
  tasksIdle_.wait(lock, [this] { return tasks_ == 0; });
}

namespace {

// The context of the page's call that the operation on this thread serves,
// so that the service calls it waits on end when the page cancels it (or
// the program quits) and not only when the session ends.
thread_local const std::shared_ptr<Context>* tCaller = nullptr;

class CallerScope {
 public:
  explicit CallerScope(const std::shared_ptr<Context>& ctx) : outer_(tCaller) { tCaller = &ctx; }
  ~CallerScope() { tCaller = outer_; }
  CallerScope(const CallerScope&) = delete;
  CallerScope& operator=(const CallerScope&) = delete;

 private:
  const std::shared_ptr<Context>* outer_;
};

// Cancels `call` when the caller's context is cancelled, for as long as it
// lives; a no-op outside an operation.
class CallerLink {
 public:
  explicit CallerLink(const std::shared_ptr<Context>& call) {
    if (!tCaller || !*tCaller || *tCaller == call) return;
    caller_ = *tCaller;
    id_ = caller_->OnCancel([call] { call->Cancel(); });
  }
  ~CallerLink() {
    if (caller_) caller_->Remove(id_);
  }
  CallerLink(const CallerLink&) = delete;
  CallerLink& operator=(const CallerLink&) = delete;

 private:
  std::shared_ptr<Context> caller_;
  int id_ = 0;
};

}  // namespace

std::vector<Operation> Session::WithCaller(std::vector<Operation> ops) {
  for (Operation& op : ops) {
    op.run = [run = std::move(op.run)](std::shared_ptr<Context> ctx, const nlohmann::json& args) {
      CallerScope scope(ctx);
      return run(ctx, args);
    };
  }
  return ops;
}

void Session::spawn(std::function<void()> fn) {
  {
    std::lock_guard lock(tasksMu_);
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
    std::lock_guard lock(tasksMu_);
    --tasks_;
    tasksIdle_.notify_all();
  }).detach();
}

// ---- Session state ----

Result<Session::Snapshot> Session::snapshot() {
  std::lock_guard lock(mu_);
  if (access_.empty() || !conn_ || !session_) return errSignIn();
  return Snapshot{session_, access_, generation_};
}

int64_t Session::userID() {
  std::lock_guard lock(mu_);
  return stored_.UserID;
}

Result<> Session::authCurrent(uint64_t generation, Result<> result) {
  std::lock_guard lock(mu_);
  if (generation != generation_) return errSignIn();
  return result;
}

Session::Predicate Session::atGeneration(uint64_t generation) {
  // Runs under mu_ (inside `start`), so it reads the field directly.
  return [this, generation] { return generation_ == generation; };
}

void Session::clearEmailVerificationLocked() {
  if (emailVerification_) {
    if (emailVerification_->ctx) emailVerification_->ctx->Cancel();
    emailVerification_.reset();
  }
}

void Session::dropLocked() {
  if (session_) session_->Cancel();
  access_.clear();
  stored_ = Stored{};
  session_.reset();
  activeChat_.clear();
  activeThread_.clear();
  streamAttempt_.reset();
  unsaved_ = false;
  unsavedTold_ = false;
  saveTimer_ = false;
  lapsed_.reset();  // a restore or switch that follows notes it again
  clearEmailVerificationLocked();
  ++generation_;
  threadChat_.clear();
  spawn([this] { threadSubscriptionTask(); });
}

uint64_t Session::reset() {
  std::lock_guard lock(mu_);
  dropLocked();
  return generation_;
}

bool Session::expireState(uint64_t generation) {
  std::lock_guard lock(mu_);
  if (generation != generation_) return false;
  dropLocked();
  LogSecretFailure("clear the expired session", opts_.Secrets->Clear());
  return true;
}

void Session::emitExpired() { opts_.Emit("session:expired", nullptr); }

void Session::expire(uint64_t generation) {
  if (expireState(generation)) emitExpired();
}

// ---- The call path ----

Result<> Session::withToken(const std::shared_ptr<Context>& ctx, const std::string& token,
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

Result<> Session::call(const CallFn& fn) {
  auto snap = snapshot();
  if (!snap) return std::unexpected(snap.error());
  Result<> result = withToken(snap->session, snap->access, fn);
  if (!result && result.error().code() == grpc::StatusCode::UNAUTHENTICATED) {
    auto token = refreshAccess(snap->generation, snap->access);
    if (!token) return std::unexpected(token.error());
    result = withToken(snap->session, *token, fn);
  }
  if (!result) {
    if (snap->session->Done()) return errSignIn();
    if (emailVerificationRequired(result.error())) {
      expire(snap->generation);
      return std::unexpected(Error::Text(texts::kEmailNeedsVerification));
    }
    return std::unexpected(Error::Text(safe(result.error())));
  }
  auto current = authCurrent(snap->generation, {});
  // The service answered, so the desktop is awake and reachable: a good
  // moment to try the keyring again.
  if (current) retrySave();
  return current;
}

Result<> Session::authAction(const CallFn& fn) {
  if (!conn_) return std::unexpected(Error::Text(texts::kNoConnection));
  uint64_t generation;
  {
    std::lock_guard lock(mu_);
    generation = generation_;
  }
  auto ctx = Context::Background()->WithTimeout(kCallTimeout);
  Result<> result;
  {
    CallerLink link(ctx);
    result = fn(CallContext(ctx, ""));
  }
  ctx->Cancel();
  return authCurrent(generation, std::move(result));
}

Result<std::string> Session::refreshAccess(uint64_t generation, const std::string& refused) {
  // The refresh lock is released before any event goes out (no lock is held
  // around Emit), but only after the session state has changed, so a task
  // waiting behind this refresh never repeats it with the rejected token.
  std::unique_lock refresh_lock(refreshMu_);
  std::string refresh_token;
  std::shared_ptr<Context> session;
  {
    std::lock_guard lock(mu_);
    if (generation != generation_ || !session_) return errSignIn();
    if (access_ != refused) return access_;
    refresh_token = stored_.RefreshToken;
    session = session_;
  }
  const std::string previous_refresh = refresh_token;

  auto stub = api::v1::AuthService::NewStub(conn_);
  api::v1::RefreshTokenRequest request;
  request.set_refresh_token(refresh_token);
  api::v1::RefreshTokenResponse response;
  grpc::Status status;
  {
    Rpc rpc(session->WithTimeout(kCallTimeout), "");
    status = stub->RefreshToken(rpc.get(), request, &response);
  }

  auto end_session = [&](std::string_view text) -> Result<std::string> {
    bool expired = expireState(generation);
    refresh_lock.unlock();
    if (expired) emitExpired();
    return std::unexpected(Error::Text(text));
  };
  if (!status.ok()) {
    if (status.error_code() == grpc::StatusCode::UNAUTHENTICATED ||
        status.error_code() == grpc::StatusCode::PERMISSION_DENIED) {
      return end_session(texts::kSessionExpired);
    }
    return std::unexpected(Error::Text(safe(Error::FromStatus(status))));
  }
  const auto access = response.session_access();
  if (response.access_token().empty() ||
      (access != api::v1::SESSION_ACCESS_UNSPECIFIED && access != api::v1::SESSION_ACCESS_FULL)) {
    return end_session(access == api::v1::SESSION_ACCESS_EMAIL_VERIFICATION_REQUIRED
                           ? texts::kEmailNeedsVerification
                           : texts::kSessionExpired);
  }
  if (!response.refresh_token().empty()) refresh_token = response.refresh_token();

  std::lock_guard lock(mu_);
  if (generation != generation_) return errSignIn();
  access_ = response.access_token();
  // Only the token changes: a profile update saved while the refresh ran
  // stays.
  stored_.RefreshToken = refresh_token;
  if (stored_.RefreshToken != previous_refresh || unsaved_) {
    saveLocked("save the refreshed session");
  } else {
    LogSecretFailure("save the refreshed session", opts_.Secrets->Save(stored_));
  }
  return access_;
}

// ---- Saving the account record ----

void Session::saveLocked(const char* what) {
  SecretStatus saved = opts_.Secrets->Save(stored_);
  if (!saved) {
    unsaved_ = false;
    return;
  }
  LogSecretFailure(what, saved);
  // A record without a refresh token restores nothing; losing it loses
  // nothing.
  if (!stored_.Saveable() || !session_) return;
  unsaved_ = true;
  if (!saveTimer_) {
    saveTimer_ = true;
    spawn([this, session = session_, generation = generation_] {
      saveRetryTask(session, generation);
    });
  }
  if (!unsavedTold_) {
    unsavedTold_ = true;
    // Emit takes no lock, but it must not run under mu_: hand it over.
    spawn([this] { opts_.Emit("session:unsaved", nullptr); });
  }
}

void Session::retrySave() {
  {
    std::lock_guard lock(mu_);
    if (!unsaved_ || saveRetrying_) return;
    saveRetrying_ = true;
  }
  spawn([this] {
    std::lock_guard lock(mu_);
    if (unsaved_) saveLocked("save the session again");
    saveRetrying_ = false;
  });
}

void Session::saveRetryTask(std::shared_ptr<Context> session, uint64_t generation) {
  std::chrono::milliseconds wait = kFirstSaveRetry;
  while (opts_.Clock->Sleep(session, wait)) {
    std::lock_guard lock(mu_);
    if (generation != generation_) break;
    if (unsaved_) saveLocked("save the session again");
    if (!unsaved_) break;
    wait = std::min(wait * 2, kLongestSaveRetry);
  }
  std::lock_guard lock(mu_);
  if (generation == generation_) saveTimer_ = false;
}

// ---- Session start ----

Result<uint64_t> Session::start(const Predicate& predicate, const std::string& access,
                               Stored record) {
  uint64_t generation;
  std::shared_ptr<Context> session;
  {
    std::lock_guard lock(mu_);
    if (!predicate()) return errSignIn();
    dropLocked();
    if (record.DeviceID.empty()) record.DeviceID = newDeviceID();
    access_ = access;
    stored_ = std::move(record);
    deviceRegistered_ = false;
    session_ = Context::Background()->WithCancel();
    session = session_;
    generation = generation_;
    saveLocked("save the session");
  }
  spawn([this, session, generation] { streamTask(session, generation); });
  (void)registerDesktopDevice(generation);
  auto current = authCurrent(generation, {});
  if (!current) return std::unexpected(current.error());
  return generation;
}

Result<> Session::registerDesktopDevice(uint64_t generation) {
  std::string device_id;
  {
    std::lock_guard lock(mu_);
    if (generation != generation_ || !session_) return errSignIn();
    if (deviceRegistered_) return {};
    device_id = stored_.DeviceID;
  }
  auto stub = api::v1::DeviceService::NewStub(conn_);
  auto result = call([&](const CallContext& cc) -> Result<> {
    if (auto current = authCurrent(generation, {}); !current) return current;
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
  std::lock_guard lock(mu_);
  if (generation != generation_) return errSignIn();
  deviceRegistered_ = true;
  return {};
}

Result<Profile> Session::meForGeneration(uint64_t generation) {
  api::v1::GetMeResponse response;
  auto result = call([&](const CallContext& cc) -> Result<> {
    if (auto current = authCurrent(generation, {}); !current) return current;
    response.Clear();
    return unary(cc, &api::v1::AuthService::Stub::GetMe, api::v1::GetMeRequest(), &response);
  });
  if (!result) return std::unexpected(result.error());
  const auto& user = response.user();
  Profile profile{user.user_id(), user.name(), user.username(), user.email(),
                  user.profile_image_url()};
  std::lock_guard lock(mu_);
  if (generation == generation_ && profile.userId == stored_.UserID &&
      (stored_.Name != profile.name || stored_.Username != profile.username ||
       stored_.Avatar != profile.avatar || stored_.Email != profile.email)) {
    stored_.Name = profile.name;
    stored_.Username = profile.username;
    stored_.Avatar = profile.avatar;
    stored_.Email = profile.email;
    saveLocked("save the profile");
  }
  return profile;
}

Result<Profile> Session::Me() {
  uint64_t generation;
  {
    std::lock_guard lock(mu_);
    generation = generation_;
  }
  return meForGeneration(generation);
}

Result<Profile> Session::finishSignIn(const Predicate& predicate, int64_t user_id,
                                     const std::string& access, const std::string& refresh,
                                     Stored record) {
  if (record.UserID != user_id) {
    record.Name.clear();
    record.Username.clear();
    record.Avatar.clear();
    record.Email.clear();
  }
  record.UserID = user_id;
  record.RefreshToken = refresh;
  auto generation = start(predicate, access, std::move(record));
  if (!generation) return std::unexpected(generation.error());
  return meForGeneration(*generation);
}

void Session::ServiceShutdown() {
  closing_.store(true);
  {
    std::lock_guard lock(mu_);
    dropLocked();
  }
  threadSubscriptionTask();
}

}  // namespace chat

namespace chat {

void Session::lapseLocked(const Stored& saved) {
  LapsedAccount lapsed;
  lapsed.userID = saved.UserID;
  lapsed.name = !saved.Name.empty()       ? saved.Name
                : !saved.Username.empty() ? saved.Username
                                          : std::string(texts::kAccountPrefix) + decimal(saved.UserID);
  lapsed.identifier = !saved.Email.empty() ? saved.Email : saved.Username;
  lapsed_ = std::move(lapsed);
}

}  // namespace chat
