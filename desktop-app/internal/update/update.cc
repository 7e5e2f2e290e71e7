// The update Manager: checks, downloads, stages, restarts and hands over.
#include "desktop-app/internal/update/update.h"

#include <fcntl.h>
#include <limits.h>
#include <openssl/evp.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "desktop-app/internal/net/context.h"
#include "desktop-app/internal/net/https.h"
#include "desktop-app/internal/update/internal.h"
#include "internal/files/files.h"

namespace update {
namespace {

using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::seconds;

constexpr auto kCheckLimit = minutes(15);
constexpr auto kRequestLimit = minutes(15);
constexpr auto kRestartConfirm = seconds(15);
constexpr auto kShutdownConfirm = seconds(10);
constexpr auto kInterval = std::chrono::hours(6);

}  // namespace

struct Manager::Pending {
  std::string dir;
  format::Manifest manifest;
  format::Envelope envelope;
};

struct Manager::Fetched {
  bool release = false;  // false: the service has no release (204)
  format::Envelope envelope;
  format::Manifest manifest;
};

Manager::Manager(const Config& config, std::function<void()> quit,
                 std::shared_ptr<net::HttpsTransport> client)
    : cfg_(config),
      target_(kBuildTarget),
      client_(std::move(client)),
      lifetime_(net::Context::Background()),
      quit_(std::move(quit)) {
  state_.state = "disabled";
  state_.current_version = config.version;
  state_.message = kDisabledMessage;
}

Manager::~Manager() {
  std::thread checker;
  {
    corva::MutexLock lock(mu_);
    closed_ = true;
    if (cancel_) cancel_->Cancel();
    checker = std::move(checker_thread_);
  }
  lifetime_->Cancel();
  if (checker.joinable()) checker.join();
  // A check or restart that the page started must end before the manager
  // goes; cancellation makes that prompt.
  corva::MutexLock wait(work_);
  // A helper that was handed the directory holds its own copy of the claim.
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

std::unique_ptr<Manager> New(const Config& config, std::function<void()> quit,
                             Environment environment) {
  auto client = environment.transport ? environment.transport : net::NewCurlTransport();
  std::unique_ptr<Manager> m(new Manager(config, std::move(quit), std::move(client)));

  auto key = format::DecodeBase64(config.public_key);
  if (!key || key->size() != format::kKeyBytes) return m;
  if (!format::ValidOrigin(config.update_url) || !format::ValidOrigin(config.release_origin))
    return m;
  if (!format::IsTarget(m->target_)) return m;
  if (!format::Newer("999999999.999999999.999999999", config.version)) return m;
  std::string executable = environment.executable;
  if (executable.empty()) {
    char path[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return m;
    executable.assign(path, size_t(n));
  }
  char resolved[PATH_MAX];
  if (::realpath(executable.c_str(), resolved) == nullptr) return m;
  auto installed = InstallTarget(resolved, "linux");
  if (!installed) return m;
  if (FolderOpenToOthers(*installed)) {
    LogUpdatesOff();
    corva::MutexLock lock(m->mu_);
    m->state_.message = kFolderOpenMessage;
    return m;
  }
  // Installed where the user cannot write (a package, an install into
  // /usr/local): every check would fail when it makes its staging folder.
  // The system's own updates keep it current instead.
  if (!corva::WritableByUser(Dirname(*installed))) {
    corva::MutexLock lock(m->mu_);
    m->state_.message = kFolderReadOnlyMessage;
    return m;
  }

  m->key_ = std::move(*key);
  m->executable_ = resolved;
  m->installed_ = std::move(*installed);
  // What earlier checks, helpers and releases left beside the program goes;
  // how the last install ended is shown.
  std::string last_update = RemoveStaleStaging(config, m->installed_);
  // Not yet shared with another thread; locked all the same, so the
  // analysis sees every write of state_ under mu_.
  corva::MutexLock lock(m->mu_);
  m->state_.state = "idle";
  m->state_.message = kIdleMessage;
  m->state_.last_update = std::move(last_update);
  return m;
}

Status Manager::Status() const {
  corva::MutexLock lock(mu_);
  return state_;
}

void Manager::SetState(const char* state, std::string message) {
  corva::MutexLock lock(mu_);
  state_.state = state;
  state_.message = std::move(message);
}

std::string Manager::Failure() const { return FailureText(cfg_.update_url); }

void Manager::Start() {
  corva::MutexLock lock(mu_);
  if (cancel_ || closed_ || state_.state == "disabled") return;
  cancel_ = net::Context::Background()->WithCancel();
  checker_thread_ = std::thread([this, ctx = cancel_] { RunChecker(ctx); });
}

void Manager::RunChecker(std::shared_ptr<net::Context> ctx) {
  corva::Mutex wake_mu;
  corva::CondVar wake;
  int hook = ctx->OnCancel([&] {
    corva::MutexLock lock(wake_mu);
    wake.NotifyAll();
  });
  while (!ctx->Done()) {
    (void)RunCheck(ctx);  // failures show in the state
    corva::MutexLock lock(wake_mu);
    wake.WaitFor(wake_mu, kInterval, [&] { return ctx->Done(); });
  }
  ctx->Remove(hook);
}

// A child of the manager's lifetime that the caller's context cancels too.
struct Manager::Scoped {
  Scoped(const std::shared_ptr<net::Context>& lifetime, const std::shared_ptr<net::Context>& ctx)
      : run(lifetime->WithCancel()), caller(ctx) {
    if (caller) hook = caller->OnCancel([r = run] { r->Cancel(); });
  }
  ~Scoped() {
    if (caller) caller->Remove(hook);
  }
  std::shared_ptr<net::Context> run;
  std::shared_ptr<net::Context> caller;
  int hook = 0;
};

Result<> Manager::Check(const std::shared_ptr<net::Context>& ctx) {
  Scoped scoped(lifetime_, ctx);
  return RunCheck(scoped.run);
}

Result<> Manager::RunCheck(const std::shared_ptr<net::Context>& parent) {
  if (!work_.TryLock()) return {};
  corva::MutexLock work(work_, corva::kAdoptLock);
  {
    corva::MutexLock lock(mu_);
    if (closed_ || state_.state == "disabled" || pending_) return {};
    state_.state = "checking";
    state_.message = kCheckingMessage;
  }

  auto ctx = parent->WithTimeout(std::chrono::duration_cast<milliseconds>(kCheckLimit));
  std::string dir;
  int claim = -1;
  // Whatever the check ends with, no staging directory but the staged one
  // stays behind.
  struct Sweep {
    Manager* m;
    std::string& dir;
    ~Sweep() {
      std::string shown = RemoveStaleStaging(m->cfg_, m->installed_, dir);
      if (shown.empty()) return;
      corva::MutexLock lock(m->mu_);
      m->state_.last_update = shown;
    }
  } sweep{this, dir};
  auto fail = [&]() -> Result<> {
    if (!dir.empty()) (void)RemoveAll(dir);
    dir.clear();
    if (claim >= 0) ::close(claim);
    SetState("error", Failure());
    return std::unexpected(Error::Text(Failure()));
  };

  auto first = FetchLatest(ctx);
  if (!first) return fail();
  if (!first->release || !format::Newer(first->manifest.version, cfg_.version)) {
    SetState("idle", kUpToDateMessage);
    return {};
  }
  const format::Manifest& manifest = first->manifest;
  // A release that was installed once and rolled back is not installed
  // again; a newer one ends that.
  if (auto refused = ReadRefused(installed_)) {
    if (refused->version == manifest.version && refused->sha256 == manifest.sha256) {
      SetState("idle", kIdleMessage);
      return {};
    }
    if (format::Newer(manifest.version, refused->version)) (void)ClearRefused(installed_);
  }

  std::string templ = Dirname(installed_) + "/" + kStagingPrefix + "XXXXXX";
  if (::mkdtemp(templ.data()) == nullptr) return fail();  // mode 0700
  dir = templ;
  claim = LockDirectory(dir);
  if (claim < 0) return fail();

  {
    corva::MutexLock lock(mu_);
    state_.state = "downloading";
    state_.message = kDownloadingMessage;
    state_.version = manifest.version;
    state_.total = manifest.size;
    state_.downloaded = 0;
  }
  if (!Download(ctx, dir + "/archive", manifest.size, manifest.sha256, manifest.download_url)) {
    return fail();
  }
  SetState("verifying", kVerifyingMessage);
  auto staged = Extract(ctx, dir + "/archive", dir, manifest);
  if (!staged || !VerifyNative(ctx, *staged, target_)) return fail();

  // The release must still be the current one after all that work.
  auto again = FetchLatest(ctx);
  if (!again || !again->release || again->envelope.payload != first->envelope.payload ||
      again->envelope.signature != first->envelope.signature) {
    return fail();
  }
  nlohmann::ordered_json envelope;
  envelope["payload"] = first->envelope.payload;
  envelope["signature"] = first->envelope.signature;
  if (!WriteFileSynced(dir + "/manifest.json", envelope.dump(), 0600)) return fail();

  {
    corva::MutexLock lock(mu_);
    if (!closed_) {
      pending_ = std::make_unique<Pending>(Pending{dir, manifest, first->envelope});
      lock_fd_ = claim;
      state_.state = "ready";
      state_.message = kReadyMessage;
      return {};
    }
  }
  // Shut down meanwhile: nothing may be staged any more.
  return fail();
}

Result<Manager::Fetched> Manager::FetchLatest(const std::shared_ptr<net::Context>& ctx) {
  net::HttpRequest request;
  request.url = cfg_.update_url + "/desktop/updates/" + target_;
  request.headers = {{"Cache-Control", "no-cache"}};
  request.timeout = std::chrono::duration_cast<milliseconds>(kRequestLimit);
  // One byte more than an envelope may have, so that Decode refuses it.
  request.max_response_bytes = format::kMaxEnvelopeBytes + 1;
  request.truncate_body = true;
  auto response = client_->Do(ctx, request);
  if (!response) return std::unexpected(Error::Text(response.error().detail));
  if (response->status == 204) return Fetched{};
  if (response->status != 200)
    return std::unexpected(
        Error::Text("manifest service answered " + std::to_string(response->status)));
  auto decoded = format::Decode(
      response->body, std::span(reinterpret_cast<const uint8_t*>(key_.data()), key_.size()),
      cfg_.release_origin);
  if (!decoded) return std::unexpected(Error::Text(decoded.error()));
  if (decoded->manifest.target != target_)
    return std::unexpected(Error::Text("manifest of another target"));
  return Fetched{true, {decoded->payload, decoded->signature}, decoded->manifest};
}

Result<> Manager::Download(const std::shared_ptr<net::Context>& ctx, const std::string& path,
                           int64_t size, const std::string& sha256, const std::string& url) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0)
    return std::unexpected(Error::Text(std::string("create archive: ") + std::strerror(errno)));
  struct Close {
    int& fd;
    ~Close() {
      if (fd >= 0) ::close(fd);
    }
  } close_fd{fd};
  std::unique_ptr<EVP_MD_CTX, HashDeleter> md(EVP_MD_CTX_new());
  if (!md || EVP_DigestInit_ex(md.get(), EVP_sha256(), nullptr) != 1) {
    return std::unexpected(Error::Text("sha256"));
  }

  net::HttpRequest request;
  request.url = url;
  request.timeout = std::chrono::duration_cast<milliseconds>(kRequestLimit);
  request.max_response_bytes = size_t(size);
  // The body of any other answer (an error page) is no archive: it must
  // never reach the file or the progress.
  request.accept_status = [](int status) { return status == 200; };
  int64_t written = 0;
  bool write_failed = false;
  // The sink: each piece goes to the file and the hash, and then shows
  // in the status, so the page can follow the download.
  request.sink = [&](std::string_view chunk) {
    std::string_view left = chunk;
    while (!left.empty()) {
      ssize_t n = ::write(fd, left.data(), left.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        write_failed = true;
        return false;
      }
      left.remove_prefix(size_t(n));
    }
    if (EVP_DigestUpdate(md.get(), chunk.data(), chunk.size()) != 1) {
      write_failed = true;
      return false;
    }
    written += int64_t(chunk.size());
    corva::MutexLock lock(mu_);
    state_.downloaded += int64_t(chunk.size());
    return true;
  };
  auto response = client_->Do(ctx, request);
  if (!response) return std::unexpected(Error::Text(response.error().detail));
  if (write_failed) return std::unexpected(Error::Text("write archive"));
  if (response->status != 200)
    return std::unexpected(Error::Text("download answered " + std::to_string(response->status)));
  if (auto length = response->Header("Content-Length"); length && *length != std::to_string(size)) {
    return std::unexpected(Error::Text("content length differs from the manifest"));
  }
  if (::fsync(fd) != 0) return std::unexpected(Error::Text("flush archive"));
  int closing = fd;
  fd = -1;
  if (::close(closing) != 0) return std::unexpected(Error::Text("close archive"));
  if (written != size)
    return std::unexpected(Error::Text("archive length differs from the manifest"));
  unsigned char digest[32];
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(md.get(), digest, &len) != 1)
    return std::unexpected(Error::Text("sha256"));
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char b : digest) {
    hex += kHex[b >> 4];
    hex += kHex[b & 15];
  }
  if (hex != sha256) return std::unexpected(Error::Text("archive hash differs from the manifest"));
  return {};
}

Result<> Manager::Restart(const std::shared_ptr<net::Context>& ctx) {
  if (!work_.TryLock()) return std::unexpected(Error::Text(kBusy));
  corva::MutexLock work(work_, corva::kAdoptLock);
  format::Envelope staged;
  {
    corva::MutexLock lock(mu_);
    if (!pending_ || closed_) return std::unexpected(Error::Text(kNothingReady));
    staged = pending_->envelope;
  }
  Scoped scoped(lifetime_, ctx);
  auto now = FetchLatest(
      scoped.run->WithTimeout(std::chrono::duration_cast<milliseconds>(kRestartConfirm)));
  if (!now || !now->release || now->envelope.payload != staged.payload ||
      now->envelope.signature != staged.signature) {
    return std::unexpected(Error::Text(Failure()));
  }
  corva::MutexLock lock(mu_);
  if (restart_) return {};
  restart_ = true;
  if (quit_) std::thread(quit_).detach();
  return {};
}

Result<> Manager::Shutdown() {
  std::thread checker;
  {
    corva::MutexLock lock(mu_);
    if (closed_) return {};
    closed_ = true;
    if (cancel_) cancel_->Cancel();
    checker = std::move(checker_thread_);
  }
  // Checks and restarts that the page started end too: the quit must not
  // wait for a download.
  lifetime_->Cancel();
  // A check of the checker's own now fails at its next read and removes its
  // directory; waiting for it keeps that from racing with the exit.
  if (checker.joinable()) checker.join();

  std::string dir;
  format::Envelope staged;
  bool restart = false;
  int claim = -1;
  {
    corva::MutexLock lock(mu_);
    if (!pending_) return {};
    dir = pending_->dir;
    staged = pending_->envelope;
    restart = restart_;
    claim = lock_fd_;
  }
  // A release that is no longer current, or cannot be confirmed, is never
  // installed.
  auto now = FetchLatest(net::Context::Background()->WithTimeout(
      std::chrono::duration_cast<milliseconds>(kShutdownConfirm)));
  if (!now || !now->release || now->envelope.payload != staged.payload ||
      now->envelope.signature != staged.signature) {
    (void)RemoveAll(dir);
    return std::unexpected(Error::Text(Failure()));
  }
  if (!SpawnHelper(executable_, installed_, dir, restart, 20, claim))
    return std::unexpected(Error::Text(Failure()));
  return {};
}

}  // namespace update
