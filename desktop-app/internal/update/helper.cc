// The update helper process: both sides of the hand-over and the swap of the
// installed executable.
//
// The helper is a byte-for-byte copy of the old program, started from the
// staging directory after the program has shut down. It trusts nothing that
// the program left there without checking it again, and the installed
// executable changes only in the two renames of replaceInstalled.
#include <fcntl.h>
#include <ftw.h>
#include <limits.h>
#include <openssl/evp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop-app/internal/update/internal.h"
#include "internal/log/log.h"

extern char** environ;

namespace update {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

constexpr int64_t kMaxHashed = int64_t(1) << 30;
constexpr size_t kMaxSmallFile = 24576;

std::unexpected<std::string> Refuse(std::string why = kRefused) {
  return std::unexpected(std::move(why));
}
std::unexpected<std::string> Errno(const std::string& what) {
  return std::unexpected(what + ": " + std::strerror(errno));
}

struct Fd {
  int fd = -1;
  explicit Fd(int f = -1) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  void reset(int f = -1) {
    if (fd >= 0) ::close(fd);
    fd = f;
  }
  int release() {
    int f = fd;
    fd = -1;
    return f;
  }
};

std::string Dirname(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string Basename(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(size_t(n));
  }
  return true;
}

struct HashDeleter {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// Streams `in` through a SHA-256 (and into `out` when it is >= 0), reading
// at most `limit` bytes. Returns the hex digest and the count read.
Result<std::pair<std::string, int64_t>> HashStream(int in, int out, int64_t limit) {
  std::unique_ptr<EVP_MD_CTX, HashDeleter> md(EVP_MD_CTX_new());
  if (!md || EVP_DigestInit_ex(md.get(), EVP_sha256(), nullptr) != 1) return Refuse("sha256");
  std::vector<char> buf(1 << 16);
  int64_t total = 0;
  while (total < limit) {
    ssize_t n = ::read(in, buf.data(), size_t(std::min<int64_t>(int64_t(buf.size()), limit - total)));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Refuse("read");
    }
    if (n == 0) break;
    if (EVP_DigestUpdate(md.get(), buf.data(), size_t(n)) != 1) return Refuse("sha256");
    if (out >= 0 && !WriteAll(out, std::string_view(buf.data(), size_t(n)))) return Refuse("write");
    total += n;
  }
  unsigned char digest[32];
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(md.get(), digest, &len) != 1 || len != 32) return Refuse("sha256");
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char b : digest) {
    hex += kHex[b >> 4];
    hex += kHex[b & 15];
  }
  return std::pair{hex, total};
}

// The held write ends of the helpers' input pipes: never closed by us; the
// system closes them when this process exits, which tells the helper to go.
std::mutex held_mu;
std::vector<int>* held_pipes = new std::vector<int>();  // guarded by held_mu; never freed

void HoldPipe(int fd) {
  std::lock_guard lock(held_mu);
  held_pipes->push_back(fd);
}

// Waits until `fd` is readable or the deadline passes.
bool WaitReadable(int fd, steady_clock::time_point deadline) {
  while (true) {
    auto left = std::chrono::duration_cast<milliseconds>(deadline - steady_clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    int rc = ::poll(&p, 1, int(std::min<int64_t>(left, 60000)));
    if (rc < 0 && errno == EINTR) continue;
    if (rc < 0) return false;
    if (rc > 0) return true;
  }
}

Result<> RunChecked(const std::shared_ptr<chat::Context>& ctx, const std::vector<std::string>& argv,
                    std::string* output) {
  int out_pipe[2] = {-1, -1};
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return Errno("pipe");
  Fd out_read(out_pipe[0]), out_write(out_pipe[1]);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, out_write.fd, 1);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return Refuse("cannot run " + argv[0]);
  out_write.reset();
  std::string got;
  char buf[4096];
  while (true) {
    if (ctx && ctx->Done()) {
      ::kill(pid, SIGKILL);
      break;
    }
    pollfd p{out_read.fd, POLLIN, 0};
    int ready = ::poll(&p, 1, 200);
    if (ready < 0 && errno != EINTR) {
      ::kill(pid, SIGKILL);
      break;
    }
    if (ready <= 0) continue;
    ssize_t n = ::read(out_read.fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (got.size() < (1 << 20)) got.append(buf, size_t(n));
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (ctx && ctx->Done()) return Refuse("cancelled");
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return Refuse(argv[0] + " refused");
  if (output) *output = got;
  return {};
}

// The signing mode of builds for macOS; a Linux build never uses it.
constexpr char kSigningMode[] = "adhoc";

struct Plan {
  std::string Installed;
  std::string Executable;
  std::string PreviousSHA256;
  bool Restart = false;
};

Result<Plan> ReadPlan(const std::string& path) {
  auto text = ReadSmallFile(path, kMaxSmallFile);
  if (!text) return std::unexpected(text.error());
  auto doc = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (!doc.is_object()) return Refuse("plan is not a JSON object");
  Plan plan;
  auto text_of = [&doc](const char* key, std::string& into) {
    auto it = doc.find(key);
    if (it == doc.end() || it->is_null()) return true;
    if (!it->is_string()) return false;
    into = it->get<std::string>();
    return true;
  };
  if (!text_of("Installed", plan.Installed) || !text_of("Executable", plan.Executable) ||
      !text_of("PreviousSHA256", plan.PreviousSHA256)) {
    return Refuse("plan field of the wrong type");
  }
  if (auto it = doc.find("Restart"); it != doc.end() && !it->is_null()) {
    if (!it->is_boolean()) return Refuse("plan field of the wrong type");
    plan.Restart = it->get<bool>();
  }
  return plan;
}

bool ResolvesToItself(const std::string& path) {
  char resolved[PATH_MAX];
  return ::realpath(path.c_str(), resolved) != nullptr && path == resolved;
}

}  // namespace

Result<> RemoveAll(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return Errno("lstat");
  }
  if (!S_ISDIR(st.st_mode)) {
    if (::unlink(path.c_str()) != 0) return Errno("unlink");
    return {};
  }
  int rc = ::nftw(
      path.c_str(),
      [](const char* p, const struct stat*, int flag, struct FTW*) {
        return (flag == FTW_DP ? ::rmdir(p) : ::unlink(p)) == 0 ? 0 : -1;
      },
      16, FTW_DEPTH | FTW_PHYS);
  if (rc != 0) return Errno("remove");
  return {};
}

Result<std::string> ReadSmallFile(const std::string& path, size_t limit) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (fd.fd < 0) return Errno("open " + Basename(path));
  std::string out;
  char buf[8192];
  while (true) {
    ssize_t n = ::read(fd.fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Errno("read " + Basename(path));
    if (n == 0) break;
    out.append(buf, size_t(n));
    if (out.size() > limit) return Refuse(Basename(path) + " too large");
  }
  return out;
}

Result<> WriteFileSynced(const std::string& path, std::string_view content, unsigned mode) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode));
  if (fd.fd < 0) return Errno("create " + Basename(path));
  if (!WriteAll(fd.fd, content) || ::fsync(fd.fd) != 0) return Errno("write " + Basename(path));
  if (::close(fd.release()) != 0) return Errno("close " + Basename(path));
  return {};
}

Result<std::string> copyExecutable(const std::string& source, const std::string& destination) {
  Fd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.fd < 0) return Errno("open executable");
  Fd out(::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0700));
  if (out.fd < 0) return Errno("create helper");
  auto hashed = HashStream(in.fd, out.fd, kMaxHashed + 1);
  if (!hashed) return Refuse("copy executable");
  if (::fsync(out.fd) != 0 || ::close(out.release()) != 0) return Refuse("flush helper");
  return hashed->first;
}

Result<std::string> fileHash(const std::string& path) {
  Fd in(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.fd < 0) return Refuse("open " + Basename(path));
  auto hashed = HashStream(in.fd, -1, kMaxHashed + 1);
  if (!hashed || hashed->second > kMaxHashed) return Refuse("hash " + Basename(path));
  return hashed->first;
}

Result<> verifyNative(const std::shared_ptr<chat::Context>& ctx, const std::string& staged,
                      std::string_view target) {
  if (!target.starts_with("darwin-")) return {};
  const std::string mode = kSigningMode;
  std::vector<std::vector<std::string>> checks;
  if (mode == "adhoc" || mode == "developer-id") {
    checks.push_back({"/usr/bin/codesign", "--verify", "--deep", "--strict", staged});
  } else {
    return Refuse("unknown signing mode");
  }
  if (mode == "developer-id") {
    checks.push_back({"/usr/sbin/spctl", "--assess", "--type", "execute", staged});
  }
  for (const auto& argv : checks) {
    if (auto ok = RunChecked(ctx, argv, nullptr); !ok) return ok;
  }
  std::string id;
  if (auto ok = RunChecked(ctx,
                           {"/usr/bin/plutil", "-extract", "CFBundleIdentifier", "raw", "-o", "-",
                            staged + "/Contents/Info.plist"},
                           &id);
      !ok) {
    return ok;
  }
  auto first = id.find_first_not_of(" \t\r\n");
  auto last = id.find_last_not_of(" \t\r\n");
  if (first == std::string::npos || id.substr(first, last - first + 1) != "com.corvamesh.desktop") {
    return Refuse("bundle identifier");
  }
  return {};
}

Result<> launch(const std::string& path) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
  pid_t pid = 0;
  int rc = posix_spawn(&pid, path.c_str(), &fa, &attr, argv, environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return std::unexpected(std::string("launch: ") + std::strerror(rc));
  return {};
}

Result<> replaceInstalled(const std::string& installed, const std::string& staged,
                          const std::string& previous, bool restart, const Relaunch& relaunch) {
  struct stat st;
  if (::lstat(previous.c_str(), &st) == 0 || errno != ENOENT) return Refuse("previous exists");
  if (::rename(installed.c_str(), previous.c_str()) != 0) return Errno("move installed aside");
  if (::rename(staged.c_str(), installed.c_str()) != 0) {
    auto first = Errno("move release into place");
    if (::rename(previous.c_str(), installed.c_str()) != 0) return Refuse(kRecoveryFailed);
    return first;
  }
  if (restart) {
    auto started = relaunch(installed);
    if (!started) {
      // The new program does not start: put the old one back and start it.
      if (::rename(installed.c_str(), staged.c_str()) != 0 ||
          ::rename(previous.c_str(), installed.c_str()) != 0) {
        return Refuse("rollback failed");
      }
      (void)relaunch(installed);
      return started;
    }
  }
  return RemoveAll(previous);
}

Result<> runHelper(const Config& config, const Relaunch& relaunch, const std::string& directory,
                   const std::string& helper_path, int in_fd, int out_fd, HelperTimes times) {
  // First phase: every check before the hand-shake.
  if (!Basename(directory).starts_with(kStagingPrefix)) return Refuse("not a staging directory");
  auto key = format::DecodeBase64(config.PublicKey);
  if (!key || key->size() != format::kKeyBytes) return Refuse("update key");
  auto plan = ReadPlan(directory + "/plan.json");
  if (!plan) return std::unexpected(plan.error());
  if (plan->Executable.empty() || plan->Executable.front() != '/' || plan->Installed.empty() ||
      plan->Installed.front() != '/') {
    return Refuse("plan paths");
  }
  auto installed = installTarget(plan->Executable, "linux");
  if (!installed || *installed != plan->Installed) return Refuse("installed location");
  if (Dirname(plan->Installed) != Dirname(directory)) return Refuse("staging directory placement");
  for (const std::string& path : {plan->Executable, plan->Installed, directory, helper_path}) {
    if (!ResolvesToItself(path)) return Refuse("path with a symbolic link");
  }
  auto running = fileHash(plan->Executable);
  if (!running || *running != plan->PreviousSHA256) return Refuse("installed program changed");
  auto self = fileHash(helper_path);
  if (!self || *self != plan->PreviousSHA256) return Refuse("helper is not a copy");
  auto doc = ReadSmallFile(directory + "/manifest.json", format::kMaxEnvelopeBytes);
  if (!doc) return std::unexpected(doc.error());
  auto decoded = format::Decode(
      *doc, std::span(reinterpret_cast<const uint8_t*>(key->data()), key->size()),
      config.ReleaseOrigin);
  if (!decoded) return Refuse("manifest");
  const format::Manifest& manifest = decoded->manifest;
  if (manifest.Target != kBuildTarget) return Refuse("target");
  if (!format::Newer(manifest.Version, config.Version)) return Refuse("not newer");
  auto archive_hash = fileHash(directory + "/archive");
  if (!archive_hash || *archive_hash != manifest.SHA256) return Refuse("archive hash");

  // Hand-shake: "ready", then the end of the input means go ahead; any byte
  // means the program changed its mind.
  if (!WriteAll(out_fd, "ready\n")) return Refuse("write ready");
  if (!WaitReadable(in_fd, steady_clock::now() + std::chrono::seconds(times.ready_wait_seconds))) {
    return Refuse("the program did not exit");
  }
  char byte;
  ssize_t n;
  do {
    n = ::read(in_fd, &byte, 1);
  } while (n < 0 && errno == EINTR);
  if (n != 0) return Refuse("aborted by the program");

  // Install phase.
  auto ctx = chat::Context::Background()->WithTimeout(std::chrono::seconds(times.install_seconds));
  if (auto removed = RemoveAll(directory + "/payload"); !removed) return removed;
  archive_hash = fileHash(directory + "/archive");
  if (!archive_hash || *archive_hash != manifest.SHA256) return Refuse("archive hash");
  auto staged = extract(ctx, directory + "/archive", directory, manifest);
  if (!staged) return std::unexpected(staged.error());
  if (auto native = verifyNative(ctx, *staged, manifest.Target); !native) return native;
  running = fileHash(plan->Executable);
  if (!running || *running != plan->PreviousSHA256) return Refuse("installed program changed");
  if (auto swapped = replaceInstalled(plan->Installed, *staged, directory + "/previous",
                                      plan->Restart, relaunch);
      !swapped) {
    return swapped;
  }
  return WriteFileSynced(directory + "/result.txt", "complete\n", 0600);
}

HelperResult HandleHelperAt(const Config& config, const std::string& executable, int in_fd,
                            int out_fd) {
  const std::string directory = Dirname(executable);
  // Only a staging directory gets a result file: run by hand from anywhere
  // else, the helper must not leave files beside an installed program.
  if (!Basename(directory).starts_with(kStagingPrefix)) {
    corva::Log("update helper: no staged update to install");
    return {true, 1};
  }
  auto done = runHelper(config, launch, directory, executable, in_fd, out_fd);
  if (done) {
    (void)RemoveAll(directory);
    return {true, 0};
  }
  (void)WriteFileSynced(directory + "/result.txt", HelperFailureText(config.UpdateURL), 0600);
  return {true, 1};
}

HelperResult HandleHelper(const Config& config, const std::vector<std::string>& args) {
  if (args.size() != 2 || args[1] != kFlag) return {};
  char path[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return {true, 1};
  return HandleHelperAt(config, std::string(path, size_t(n)), 0, 1);
}

Result<> spawnHelper(const std::string& executable, const std::string& installed,
                     const std::string& directory, bool restart, int ready_seconds) {
  const std::string helper = directory + "/helper";
  auto hash = copyExecutable(executable, helper);
  if (!hash) return std::unexpected(hash.error());
  nlohmann::ordered_json plan;
  plan["Installed"] = installed;
  plan["Executable"] = executable;
  plan["PreviousSHA256"] = *hash;
  plan["Restart"] = restart;
  if (auto written = WriteFileSynced(directory + "/plan.json",
                                     plan.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                                     0600);
      !written) {
    return written;
  }

  int in_pipe[2], out_pipe[2];
  if (::pipe2(in_pipe, O_CLOEXEC) != 0) return Errno("pipe");
  Fd in_read(in_pipe[0]), in_write(in_pipe[1]);
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return Errno("pipe");
  Fd out_read(out_pipe[0]), out_write(out_pipe[1]);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in_read.fd, 0);
  posix_spawn_file_actions_adddup2(&fa, out_write.fd, 1);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  char* argv[] = {const_cast<char*>(helper.c_str()), const_cast<char*>(kFlag), nullptr};
  pid_t pid = 0;
  int rc = posix_spawn(&pid, helper.c_str(), &fa, &attr, argv, environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return std::unexpected(std::string("start helper: ") + std::strerror(rc));
  in_read.reset();
  out_write.reset();

  // The ready line: at most 32 bytes up to the first line feed, within the
  // time allowed.
  Result<> ready = Refuse("no ready line");
  const auto deadline = steady_clock::now() + std::chrono::seconds(ready_seconds);
  std::string line;
  while (line.size() < 32 && line.find('\n') == std::string::npos) {
    if (!WaitReadable(out_read.fd, deadline)) break;
    char buf[32];
    ssize_t n = ::read(out_read.fd, buf, 32 - line.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ready = Errno("read ready line");
      break;
    }
    if (n == 0) {
      ready = Refuse("helper ended without a ready line");
      break;
    }
    line.append(buf, size_t(n));
  }
  if (line.find('\n') != std::string::npos) {
    ready = line == "ready\n" ? Result<>{} : Refuse("unexpected line from the helper");
  }
  out_read.reset();
  if (!ready) {
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return ready;
  }
  HoldPipe(in_write.release());
  return {};
}

}  // namespace update
