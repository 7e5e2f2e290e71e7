// The update helper process: both sides of the hand-over, the swap of the
// installed executable, and what every start does about a swap that did not
// settle.
//
// The helper is a byte-for-byte copy of the old program, started from the
// staging directory after the program has shut down. It trusts nothing that
// the program left there without checking it again. The installed path
// changes only by exchanging it with another whole program in one step, so
// a kill or power cut at any moment leaves a runnable program there; the
// swap journal beside it lets the next start finish or undo the swap.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <openssl/evp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop-app/internal/update/internal.h"
#include "internal/files/files.h"
#include "internal/log/log.h"
#include "internal/threads/mutex.h"

extern char** environ;

namespace update {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

constexpr int64_t kMaxHashed = int64_t(1) << 30;
constexpr size_t kMaxSmallFile = 24576;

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

// Whether an open file or folder is this user's own and private: of the
// expected kind, owned by the user, and with no permission for the group or
// others. (Opened without following links, so it is what the name holds.)
bool Private(int fd, bool folder) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return false;
  if (folder ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) return false;
  return st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

// A journal, a record or a staging folder that is not our own private one
// may have been planted by another user: it is passed over, and said once.
void Untrusted() {
  static std::atomic<bool> said{false};
  if (!said.exchange(true)) {
    corva::Log("update: passed over an update file or folder that is not this user's own");
  }
}

// A path in clean absolute form: no empty, "." or ".." segment.
bool CleanAbsolute(std::string_view path) {
  if (path.empty() || path.front() != '/') return false;
  path.remove_prefix(1);
  while (true) {
    size_t slash = path.find('/');
    std::string_view segment = path.substr(0, slash);
    if (segment.empty() || segment == "." || segment == "..") return false;
    if (slash == std::string_view::npos) return true;
    path.remove_prefix(slash + 1);
  }
}

// Reads an open file whole, at most `limit` bytes (a longer one fails).
Result<std::string> ReadAll(int fd, size_t limit, const std::string& name) {
  std::string out;
  char buf[8192];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Errno("read " + name);
    if (n == 0) break;
    out.append(buf, size_t(n));
    if (out.size() > limit) return Refuse(name + " too large");
  }
  return out;
}

// Opens a small file of ours beside the installed program, relative to its
// folder and without following a link: -1 with errno ENOENT when there is
// none, -1 with another errno when the name holds anything but this user's
// private file.
int OpenOwnFile(const std::string& path) {
  Fd folder(::open(At(Dirname(path)).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.fd < 0) return -1;
  Fd fd(
      ::openat(folder.fd, Basename(path).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd.fd < 0) return -1;
  if (!Private(fd.fd, false)) {
    errno = EPERM;
    return -1;
  }
  return fd.Release();
}

// Removes `name` in the folder `dir` and, for a folder, everything in it,
// by descriptor: a link is removed, never followed, and a folder that is
// swapped for a link meanwhile is not entered.
Result<> RemoveTreeAt(int dir, const char* name, int depth = 0) {
  struct stat st;
  if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return {};
    return Errno("lstat");
  }
  if (!S_ISDIR(st.st_mode)) {
    if (::unlinkat(dir, name, 0) != 0 && errno != ENOENT) return Errno("unlink");
    return {};
  }
  if (depth > 64) return Refuse("folders nested too deep");
  Fd sub(::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (sub.fd < 0) return Errno("open folder");
  std::vector<std::string> names;
  {
    int listed = ::fcntl(sub.fd, F_DUPFD_CLOEXEC, 0);
    DIR* d = listed >= 0 ? ::fdopendir(listed) : nullptr;
    if (d == nullptr) {
      if (listed >= 0) ::close(listed);
      return Errno("list folder");
    }
    while (dirent* e = ::readdir(d)) {
      std::string_view entry = e->d_name;
      if (entry != "." && entry != "..") names.emplace_back(entry);
    }
    ::closedir(d);
  }
  for (const std::string& entry : names) {
    if (auto removed = RemoveTreeAt(sub.fd, entry.c_str(), depth + 1); !removed) return removed;
  }
  if (::unlinkat(dir, name, AT_REMOVEDIR) != 0 && errno != ENOENT) return Errno("rmdir");
  return {};
}

// Removes `relative` (segments of names, no "." or "..") below the folder
// `base`, entering every folder on the way by descriptor without following
// a link: a path through a link removes nothing.
Result<> RemoveBelow(const std::string& base, std::string_view relative) {
  // Built by appending: GCC 12 at -O3 misreads `"/" + std::string(...)` as
  // an overlapping copy (-Wrestrict) and fails the hardened build.
  std::string absolute(1, '/');
  absolute.append(relative);
  if (!CleanAbsolute(absolute)) return Refuse("removal path");
  Fd dir(::open(At(base).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.fd < 0) return errno == ENOENT ? Result<>{} : Errno("open " + Basename(base));
  while (true) {
    size_t slash = relative.find('/');
    std::string segment(relative.substr(0, slash));
    if (slash == std::string_view::npos) return RemoveTreeAt(dir.fd, segment.c_str());
    int next = ::openat(dir.fd, segment.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) return errno == ENOENT ? Result<>{} : Errno("open " + segment);
    dir.Reset(next);
    relative.remove_prefix(slash + 1);
  }
}

// Streams `in` through a SHA-256 (and into `out` when it is >= 0), reading
// at most `limit` bytes. Returns the hex digest and the count read.
Result<std::pair<std::string, int64_t>> HashStream(int in, int out, int64_t limit) {
  std::unique_ptr<EVP_MD_CTX, HashDeleter> md(EVP_MD_CTX_new());
  if (!md || EVP_DigestInit_ex(md.get(), EVP_sha256(), nullptr) != 1) return Refuse("sha256");
  std::vector<char> buf(1 << 16);
  int64_t total = 0;
  while (total < limit) {
    ssize_t n =
        ::read(in, buf.data(), size_t(std::min<int64_t>(int64_t(buf.size()), limit - total)));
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
corva::Mutex held_mu;
std::vector<int>* held_pipes CORVA_PT_GUARDED_BY(held_mu) = new std::vector<int>();  // never freed

void HoldPipe(int fd) {
  corva::MutexLock lock(held_mu);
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

Result<> RunChecked(const std::shared_ptr<net::Context>& ctx, const std::vector<std::string>& argv,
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
  out_write.Reset();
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
  std::string installed;
  std::string executable;
  std::string previous_sha256;
  bool restart = false;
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
  if (!text_of("Installed", plan.installed) || !text_of("Executable", plan.executable) ||
      !text_of("PreviousSHA256", plan.previous_sha256)) {
    return Refuse("plan field of the wrong type");
  }
  if (auto it = doc.find("Restart"); it != doc.end() && !it->is_null()) {
    if (!it->is_boolean()) return Refuse("plan field of the wrong type");
    plan.restart = it->get<bool>();
  }
  return plan;
}

bool ResolvesToItself(const std::string& path) {
  char resolved[PATH_MAX];
  return ::realpath(path.c_str(), resolved) != nullptr && path == resolved;
}

void Step(const char* name) {
  if (kill_point != nullptr) kill_point(name);
}

// Flushes a folder's entries (the renames in it) to stable storage.
Result<> SyncDir(const std::string& path) {
  Fd fd(::open(At(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.fd < 0 || ::fsync(fd.fd) != 0) return Errno("sync " + Basename(path));
  return {};
}

// The two paths change places in one step; both must exist.
Result<> Exchange(const std::string& a, const std::string& b) {
  if (::renameat2(AT_FDCWD, At(a).c_str(), AT_FDCWD, At(b).c_str(), RENAME_EXCHANGE) != 0) {
    return Errno("exchange");
  }
  if (auto synced = SyncDir(Dirname(a)); !synced) return synced;
  return Dirname(a) == Dirname(b) ? Result<>{} : SyncDir(Dirname(b));
}

bool HashIs(const std::string& path, const std::string& sha256) {
  auto hash = FileHash(path);
  return hash && *hash == sha256;
}

Result<> RemoveJournal(const std::string& installed) {
  if (::unlink(At(JournalPath(installed)).c_str()) != 0 && errno != ENOENT)
    return Errno("remove journal");
  return SyncDir(Dirname(installed));
}

// The helper's claim on its staging directory (inherited or its own).
int helper_claim = -1;

// Ends the helper's claim early: before it starts the previous program
// again after a rollback, so that program's start finds the outcome.
void ReleaseClaim() {
  if (helper_claim >= 0) ::close(helper_claim);
  helper_claim = -1;
}

// The lock of a staging directory that a new release took on its first
// start: held until it confirms (or for the process's life).
corva::Mutex trial_mu;
int trial_lock CORVA_GUARDED_BY(trial_mu) = -1;

// Only a staging directory is ever removed whole.
void RemoveStaging(const std::string& directory) {
  if (Basename(directory).starts_with(kStagingPrefix)) (void)RemoveAll(directory);
}

// The new program is in place for good: the previous one and the journal go.
Result<> Finish(const Journal& journal) {
  // Only inside the staging folder, by descriptor from there.
  if (auto removed = RemoveBelow(
          journal.staging, std::string_view(journal.previous).substr(journal.staging.size() + 1));
      !removed) {
    return removed;
  }
  Step("cleared");
  if (auto removed = RemoveJournal(journal.installed); !removed) return removed;
  Step("settled");
  return {};
}

// Puts the old program back at the installed path, wherever the swap left
// it, and records the rollback for the update card.
Result<> RollBack(Journal journal) {
  if (journal.phase != "rollback") {
    journal.phase = "rollback";
    (void)WriteJournal(journal);  // the rollback goes on regardless
  }
  Step("rollback");
  if (!HashIs(journal.installed, journal.old_sha256)) {
    // Only the new program is ever exchanged away: a file that is neither
    // belongs to someone else.
    if (!HashIs(journal.installed, journal.new_sha256)) return Refuse(kRecoveryFailed);
    std::string old_at;
    for (const std::string& path : {journal.previous, journal.staged}) {
      if (HashIs(path, journal.old_sha256)) {
        old_at = path;
        break;
      }
    }
    if (old_at.empty()) return Refuse(kRecoveryFailed);
    if (auto swapped = Exchange(old_at, journal.installed); !swapped) return swapped;
  }
  Step("restored");
  (void)WriteFileSynced(journal.staging + "/result.txt", RolledBackText(), 0600);
  if (auto removed = RemoveJournal(journal.installed); !removed) return removed;
  Step("settled");
  return {};
}

// Waits for the started program to confirm its start: true once the journal
// says so (or is gone with the new program in place, finished by it). The
// program is stopped when it has not confirmed in time.
bool WaitConfirmed(const Journal& journal, int pid, int seconds) {
  auto confirmed = [&journal] {
    auto now = ReadJournal(journal.installed);
    if (!now) return false;
    if (!*now) return HashIs(journal.installed, journal.new_sha256);
    return (*now)->phase == "confirmed";
  };
  const auto deadline = steady_clock::now() + std::chrono::seconds(seconds);
  while (steady_clock::now() < deadline) {
    if (confirmed()) return true;
    if (pid > 0) {
      pid_t ended = ::waitpid(pid, nullptr, WNOHANG);
      if (ended == pid || (ended < 0 && errno == ECHILD)) return confirmed();
    }
    std::this_thread::sleep_for(milliseconds(50));
  }
  if (pid > 0) {
    ::kill(-pid, SIGKILL);  // its session, the web processes included
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  return confirmed();
}

}  // namespace

// The journal's keys, in the order it is written.
constexpr std::pair<const char*, std::string Journal::*> kJournalFields[] = {
    {"Phase", &Journal::phase},          {"Installed", &Journal::installed},
    {"Staging", &Journal::staging},      {"Staged", &Journal::staged},
    {"Previous", &Journal::previous},    {"OldSHA256", &Journal::old_sha256},
    {"NewSHA256", &Journal::new_sha256},
};

std::string JournalPath(const std::string& installed) {
  return Dirname(installed) + "/." + Basename(installed) + ".update-journal";
}

Result<std::optional<Journal>> ReadJournal(const std::string& installed) {
  Fd fd(OpenOwnFile(JournalPath(installed)));
  if (fd.fd < 0) {
    if (errno == ENOENT) return std::optional<Journal>();
    // A link, or a file of someone else's or that others may write: not a
    // journal of ours, whatever it says.
    Untrusted();
    return Refuse(kUntrusted);
  }
  auto text = ReadAll(fd.fd, kMaxSmallFile, "journal");
  if (!text) return std::unexpected(text.error());
  auto doc = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (!doc.is_object()) return Refuse("journal is not a JSON object");
  Journal j;
  for (auto [key, member] : kJournalFields) {
    auto it = doc.find(key);
    if (it == doc.end() || !it->is_string()) return Refuse("journal field");
    j.*member = it->get<std::string>();
  }
  // The paths it names drive exchanges and removals: only a staging
  // directory beside this installed program, and files inside it.
  auto inside = [&j](const std::string& path) { return path.starts_with(j.staging + "/"); };
  for (const std::string* path : {&j.installed, &j.staging, &j.staged, &j.previous}) {
    if (!CleanAbsolute(*path)) return Refuse("journal paths");
  }
  if (j.installed != installed || Dirname(j.staging) != Dirname(installed) ||
      !Basename(j.staging).starts_with(kStagingPrefix) || !inside(j.staged) ||
      !inside(j.previous)) {
    return Refuse("journal paths");
  }
  return std::optional<Journal>(std::move(j));
}

// Replaces the private file `path` with `doc` as one step: written and
// synced beside it, renamed over it, the folder synced. `what` names the
// file in the error of a failed rename.
Result<> ReplaceJsonFile(const std::string& path, const nlohmann::ordered_json& doc,
                         const std::string& what) {
  const std::string temp = path + ".new";
  if (auto written = WriteFileSynced(
          temp, doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), 0600);
      !written) {
    return written;
  }
  if (::rename(At(temp).c_str(), At(path).c_str()) != 0) {
    auto failed = Errno("replace " + what);
    ::unlink(At(temp).c_str());
    return failed;
  }
  return SyncDir(Dirname(path));
}

Result<> WriteJournal(const Journal& j) {
  nlohmann::ordered_json doc;
  for (auto [key, member] : kJournalFields) doc[key] = j.*member;
  return ReplaceJsonFile(JournalPath(j.installed), doc, "journal");
}

int LockDirectory(const std::string& directory) {
  Fd folder(::open(At(Dirname(directory)).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.fd < 0) return -1;
  Fd fd(::openat(folder.fd, Basename(directory).c_str(),
                 O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
  if (fd.fd < 0) {
    if (errno == ELOOP || errno == ENOTDIR) Untrusted();
    return -1;
  }
  if (!Private(fd.fd, true)) {
    Untrusted();
    return -1;
  }
  while (::flock(fd.fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EINTR) return -1;
  }
  return fd.Release();
}

std::string RolledBackText() {
  return "The update did not start correctly, so the previous version was restored.\n";
}

std::optional<std::string> ShownResult(const Config& config, const std::string& directory) {
  auto text = ReadSmallFile(directory + "/result.txt", 1024);
  // Only the helper's own sentences reach the page, never whatever a file
  // in the folder says.
  if (!text || (*text != HelperFailureText(config.update_url) && *text != RolledBackText())) {
    return std::nullopt;
  }
  text->pop_back();  // the line feed
  return *text;
}

std::string RemoveStaleStaging(const Config& config, const std::string& installed,
                               const std::string& keep) {
  const std::string folder = Dirname(installed);
  std::string in_journal;
  if (auto journal = ReadJournal(installed); journal && *journal) in_journal = (*journal)->staging;
  std::vector<std::string> stale;
  if (DIR* d = ::opendir(folder.c_str())) {
    while (dirent* e = ::readdir(d)) {
      std::string name = e->d_name;
      if (name.starts_with(kStagingPrefix)) stale.push_back(folder + "/" + name);
    }
    ::closedir(d);
  }
  auto key = format::DecodeBase64(config.public_key);
  bool claimed = !in_journal.empty();
  std::string shown;
  int64_t newest = 0;
  std::optional<Refused> refused;
  int64_t refused_at = 0;
  for (const std::string& path : stale) {
    if (path == keep || path == in_journal) continue;
    // Opened without following a link, and only when it is our own private
    // folder: anything else is passed over and stays.
    Fd lock(LockDirectory(path));
    if (lock.fd < 0) {
      claimed = true;  // a check, a helper or a first start is at work in it
      continue;
    }
    if (auto text = ShownResult(config, path)) {
      struct stat result;
      int64_t when = ::stat((path + "/result.txt").c_str(), &result) == 0
                         ? int64_t(result.st_mtim.tv_sec) * 1000000000 + result.st_mtim.tv_nsec
                         : 0;
      if (shown.empty() || when >= newest) {
        shown = *text;
        newest = when;
      }
      // A release that was rolled back is remembered by its signed
      // manifest, so that the next checks do not install it again.
      auto doc = ReadSmallFile(path + "/manifest.json", format::kMaxEnvelopeBytes);
      if (*text + "\n" == RolledBackText() && doc && key && key->size() == format::kKeyBytes) {
        auto decoded = format::Decode(
            *doc, std::span(reinterpret_cast<const uint8_t*>(key->data()), key->size()),
            config.release_origin);
        if (decoded && (!refused || when >= refused_at)) {
          refused = Refused{decoded->manifest.version, decoded->manifest.sha256};
          refused_at = when;
        }
      }
    }
    (void)RemoveAll(path);
  }
  // What a write cut short left of the journal or the refused-release
  // record (their next versions, never renamed into place), while no one is
  // at work here who could be writing them: our own files only.
  if (!claimed) {
    for (const std::string& left :
         {JournalPath(installed) + ".new", RefusedPath(installed) + ".new"}) {
      struct stat st;
      if (::lstat(left.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid())
        ::unlink(left.c_str());
    }
  }
  if (refused) (void)WriteRefused(installed, *refused);
  return shown;
}

std::string RefusedPath(const std::string& installed) {
  return Dirname(installed) + "/." + Basename(installed) + ".update-refused";
}

std::optional<Refused> ReadRefused(const std::string& installed) {
  Fd fd(OpenOwnFile(RefusedPath(installed)));
  if (fd.fd < 0) {
    if (errno != ENOENT) Untrusted();
    return std::nullopt;
  }
  auto text = ReadAll(fd.fd, kMaxSmallFile, "refused release");
  if (!text) return std::nullopt;
  auto doc = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (!doc.is_object() || !doc.contains("Version") || !doc["Version"].is_string() ||
      !doc.contains("SHA256") || !doc["SHA256"].is_string()) {
    return std::nullopt;
  }
  return Refused{doc["Version"].get<std::string>(), doc["SHA256"].get<std::string>()};
}

Result<> WriteRefused(const std::string& installed, const Refused& refused) {
  nlohmann::ordered_json doc;
  doc["Version"] = refused.version;
  doc["SHA256"] = refused.sha256;
  return ReplaceJsonFile(RefusedPath(installed), doc, "refused release");
}

Result<> ClearRefused(const std::string& installed) {
  if (::unlink(RefusedPath(installed).c_str()) != 0 && errno != ENOENT)
    return Errno("remove refused release");
  return {};
}

bool FolderOpenToOthers(const std::string& installed) {
  // The desktop entry writer's rule: the program and every folder up to the
  // root. Group or others may write one of them (the sticky bit
  // notwithstanding: it keeps our names from being taken over, not new ones
  // from being made), or one belongs to another user, who may open it or
  // move it at any time; unknown counts as the worst.
  return !corva::ChangeableByOthers(installed).empty();
}

void LogUpdatesOff() {
  static std::atomic<bool> said{false};
  if (!said.exchange(true)) corva::Log(kFolderOpenMessage);
}

std::optional<std::string> RecoverInstallAt(const Config& config, const std::string& installed) {
  // In a folder that others can change, nothing found there is acted on.
  if (FolderOpenToOthers(installed)) {
    struct stat st;
    if (::lstat(JournalPath(installed).c_str(), &st) == 0) LogUpdatesOff();
    return std::nullopt;
  }
  auto read = ReadJournal(installed);
  if (!read) {
    // Someone else's file stays as it is, and is never acted on.
    if (read.error().Is(kUntrusted)) return std::nullopt;
    // A journal is only ever replaced whole; one that cannot be read is
    // no journal of ours.
    (void)RemoveJournal(installed);
    return std::nullopt;
  }
  if (!*read) return std::nullopt;
  Journal journal = **read;
  Fd lock(LockDirectory(journal.staging));
  if (lock.fd < 0) {
    struct stat st;
    // Claimed: a helper is at work or a first start is under way. Gone:
    // nothing is left to finish or undo with.
    if (::lstat(journal.staging.c_str(), &st) != 0 && errno == ENOENT)
      (void)RemoveJournal(installed);
    return std::nullopt;
  }
  std::optional<std::string> start_instead;
  if (HashIs(installed, journal.old_sha256)) {
    // Never swapped, or undone already: only the record is left to write.
    struct stat st;
    if (::lstat((journal.staging + "/result.txt").c_str(), &st) != 0 ||
        ReadSmallFile(journal.staging + "/result.txt", 64).value_or("") == "complete\n") {
      (void)WriteFileSynced(
          journal.staging + "/result.txt",
          journal.phase == "rollback" ? RolledBackText() : HelperFailureText(config.update_url),
          0600);
    }
    (void)RemoveJournal(installed);
  } else if (HashIs(installed, journal.new_sha256)) {
    if (journal.phase == "confirmed") {
      if (Finish(journal)) RemoveStaging(journal.staging);
    } else if (journal.phase == "trial" || journal.phase == "rollback") {
      // Its first start never got its page working: the previous program goes
      // back and starts in this one's place.
      if (RollBack(journal)) start_instead = installed;
    } else {
      // The first start of the new program: it keeps the directory claimed
      // until it confirms, so a start that dies before that is undone by
      // the next one.
      journal.phase = "trial";
      if (WriteJournal(journal)) {
        corva::MutexLock guard(trial_mu);
        trial_lock = lock.Release();
      }
    }
  } else {
    (void)RemoveJournal(installed);  // replaced by someone else since
  }
  return start_instead;
}

void ConfirmStartAt(const std::string& installed, const std::string& image) {
  if (FolderOpenToOthers(installed)) return;
  auto read = ReadJournal(installed);
  if (!read || !*read) return;
  Journal journal = **read;
  if (journal.phase == "rollback" || !HashIs(image, journal.new_sha256)) return;
  if (journal.phase != "confirmed") {
    journal.phase = "confirmed";
    if (!WriteJournal(journal)) return;
  }
  corva::MutexLock guard(trial_mu);
  Fd lock(trial_lock >= 0 ? trial_lock : LockDirectory(journal.staging));
  trial_lock = -1;
  if (lock.fd < 0) return;  // the helper that started this program finishes
  if (Finish(journal)) RemoveStaging(journal.staging);
}

void HandOverStartAt(const std::string& installed) {
  corva::MutexLock guard(trial_mu);
  if (trial_lock < 0) return;  // this start took no trial
  // The claim ends only once the journal says "swap" again.
  Fd lock(trial_lock);
  trial_lock = -1;
  auto read = ReadJournal(installed);
  if (!read || !*read || (*read)->phase != "trial") return;
  Journal journal = **read;
  journal.phase = "swap";
  (void)WriteJournal(journal);
}

std::optional<std::string> RecoverInstall(const Config& config) {
  char path[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return std::nullopt;
  auto installed = InstallTarget(std::string(path, size_t(n)), "linux");
  if (!installed) return std::nullopt;
  return RecoverInstallAt(config, *installed);
}

void ConfirmStart() {
  char path[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return;
  auto installed = InstallTarget(std::string(path, size_t(n)), "linux");
  if (!installed) return;
  // The running image itself, even if its path has changed since.
  ConfirmStartAt(*installed, "/proc/self/exe");
}

namespace {
// The anchored folder (AnchoredFolder): its path and descriptor, or -1.
std::string anchored_path;
int anchored_fd = -1;
}  // namespace

AnchoredFolder::AnchoredFolder(std::string folder, int fd)
    : outer_path_(std::exchange(anchored_path, std::move(folder))),
      outer_fd_(std::exchange(anchored_fd, fd)) {}

AnchoredFolder::~AnchoredFolder() {
  if (anchored_fd >= 0) ::close(anchored_fd);
  anchored_fd = outer_fd_;
  anchored_path = std::move(outer_path_);
}

std::string At(const std::string& path) {
  if (anchored_fd < 0 || !path.starts_with(anchored_path) ||
      (path.size() > anchored_path.size() && path[anchored_path.size()] != '/')) {
    return path;
  }
  // The descriptor's own entry in /proc resolves to the directory it holds,
  // wherever that has moved, like a lookup relative to the descriptor; the
  // folder itself too (its syncs, and the opens relative to it).
  return "/proc/self/fd/" + std::to_string(anchored_fd) + path.substr(anchored_path.size());
}

Result<> RemoveAll(const std::string& path) {
  // The folder it is in is opened by its path; everything from there on is
  // reached by descriptor.
  if (Basename(path).empty() || Basename(path) == "." || Basename(path) == "..")
    return Refuse("removal path");
  return RemoveBelow(Dirname(path), Basename(path));
}

Result<std::string> ReadSmallFile(const std::string& path, size_t limit) {
  Fd fd(::open(At(path).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (fd.fd < 0) return Errno("open " + Basename(path));
  return ReadAll(fd.fd, limit, Basename(path));
}

Result<> WriteFileSynced(const std::string& path, std::string_view content, unsigned mode) {
  Fd fd(::open(At(path).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode));
  if (fd.fd < 0) return Errno("create " + Basename(path));
  // A file cut short (a full disk) goes at once: half a record is none.
  auto failed = [&](const char* what) {
    auto error = Errno(std::string(what) + " " + Basename(path));
    fd.Reset();
    ::unlink(At(path).c_str());
    return error;
  };
  if (full_disk != nullptr && full_disk(path)) {
    (void)WriteAll(fd.fd, content.substr(0, content.size() / 2));
    errno = ENOSPC;
    return failed("write");
  }
  if (!WriteAll(fd.fd, content) || ::fsync(fd.fd) != 0) return failed("write");
  if (::close(fd.Release()) != 0) {
    auto error = Errno("close " + Basename(path));
    ::unlink(At(path).c_str());
    return error;
  }
  return {};
}

Result<std::string> CopyExecutable(const std::string& source, const std::string& destination) {
  Fd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.fd < 0) return Errno("open executable");
  Fd out(::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0700));
  if (out.fd < 0) return Errno("create helper");
  auto hashed = HashStream(in.fd, out.fd, kMaxHashed + 1);
  if (!hashed) return Refuse("copy executable");
  if (::fsync(out.fd) != 0 || ::close(out.Release()) != 0) return Refuse("flush helper");
  return hashed->first;
}

Result<std::string> FileHash(const std::string& path) {
  Fd in(::open(At(path).c_str(), O_RDONLY | O_CLOEXEC));
  if (in.fd < 0) return Refuse("open " + Basename(path));
  auto hashed = HashStream(in.fd, -1, kMaxHashed + 1);
  if (!hashed || hashed->second > kMaxHashed) return Refuse("hash " + Basename(path));
  return hashed->first;
}

Result<> VerifyNative(const std::shared_ptr<net::Context>& ctx, const std::string& staged,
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

Result<int> Launch(const std::string& path) {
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
  const std::string at = At(path);
  int rc = posix_spawn(&pid, at.c_str(), &fa, &attr, argv, environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return std::unexpected(Error::Text(std::string("launch: ") + std::strerror(rc)));
  return int(pid);
}

Result<> ReplaceInstalled(const std::string& installed, const std::string& staged,
                          const std::string& previous, bool restart, const Relaunch& relaunch,
                          int confirm_seconds) {
  struct stat st;
  if (::lstat(At(previous).c_str(), &st) == 0 || errno != ENOENT) return Refuse("previous exists");
  auto old_hash = FileHash(installed);
  auto new_hash = FileHash(staged);
  if (!old_hash || !new_hash) return Refuse("hash before the swap");
  const Journal journal{"swap",   installed, Dirname(previous), staged,
                        previous, *old_hash, *new_hash};
  if (auto written = WriteJournal(journal); !written) return written;
  Step("journal");
  if (::renameat2(AT_FDCWD, At(staged).c_str(), AT_FDCWD, At(installed).c_str(), RENAME_EXCHANGE) !=
      0) {
    auto failed = Errno("exchange");
    (void)RemoveJournal(installed);
    return failed;
  }
  Step("exchanged");
  // From here every failure puts the old program back.
  auto undo = [&journal](Result<> failed) -> Result<> {
    auto undone = RollBack(journal);
    if (!undone) return undone;
    return failed;
  };
  for (const std::string& folder : {Dirname(installed), Dirname(staged)}) {
    if (auto synced = SyncDir(folder); !synced) return undo(synced);
  }
  Step("synced");
  if (::rename(At(staged).c_str(), At(previous).c_str()) != 0) return undo(Errno("keep previous"));
  for (const std::string& folder : {Dirname(staged), Dirname(previous)}) {
    if (auto synced = SyncDir(folder); !synced) return undo(synced);
  }
  Step("kept");
  // Without a restart the new program confirms its first start itself.
  if (!restart) return {};

  auto started = relaunch(installed);
  if (started) Step("launched");
  if (!started || !WaitConfirmed(journal, *started, confirm_seconds)) {
    // The new program does not come up: the old one goes back and starts.
    if (auto undone = RollBack(journal); !undone) return undone;
    ReleaseClaim();
    (void)relaunch(installed);
    return Refuse(kRolledBack);
  }
  Step("confirmed");
  return Finish(journal);
}

Result<> RunHelper(const Config& config, const Relaunch& relaunch, const std::string& directory,
                   const std::string& helper_path, int in_fd, int out_fd, HelperTimes times) {
  // First phase: every check before the hand-shake.
  if (!Basename(directory).starts_with(kStagingPrefix)) return Refuse("not a staging directory");
  // The program's folder is opened before the checks and the install works
  // through that descriptor after them (At): what was checked is what is
  // changed, whatever happens to the folders above meanwhile. Under
  // HandleHelperAt it is the folder that was opened there.
  Fd folder(::open(At(Dirname(directory)).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.fd < 0) return Errno("open the program's folder");
  // The helper's own copy lies in the staging directory beside the
  // program: the same rule for it, its directory and every folder above.
  if (FolderOpenToOthers(helper_path)) {
    LogUpdatesOff();
    return Refuse("the program's folder is open to others");
  }
  {
    Fd own(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (own.fd < 0 || !Private(own.fd, true)) return Refuse("staging directory not private");
  }
  auto key = format::DecodeBase64(config.public_key);
  if (!key || key->size() != format::kKeyBytes) return Refuse("update key");
  auto plan = ReadPlan(directory + "/plan.json");
  if (!plan) return std::unexpected(plan.error());
  if (plan->executable.empty() || plan->executable.front() != '/' || plan->installed.empty() ||
      plan->installed.front() != '/') {
    return Refuse("plan paths");
  }
  auto installed = InstallTarget(plan->executable, "linux");
  if (!installed || *installed != plan->installed) return Refuse("installed location");
  if (Dirname(plan->installed) != Dirname(directory)) return Refuse("staging directory placement");
  for (const std::string& path : {plan->executable, plan->installed, directory, helper_path}) {
    if (!ResolvesToItself(path)) return Refuse("path with a symbolic link");
  }
  auto running = FileHash(plan->executable);
  if (!running || *running != plan->previous_sha256) return Refuse("installed program changed");
  auto self = FileHash(helper_path);
  if (!self || *self != plan->previous_sha256) return Refuse("helper is not a copy");
  auto doc = ReadSmallFile(directory + "/manifest.json", format::kMaxEnvelopeBytes);
  if (!doc) return std::unexpected(doc.error());
  auto decoded =
      format::Decode(*doc, std::span(reinterpret_cast<const uint8_t*>(key->data()), key->size()),
                     config.release_origin);
  if (!decoded) return Refuse("manifest");
  const format::Manifest& manifest = decoded->manifest;
  if (manifest.target != kBuildTarget) return Refuse("target");
  if (!format::Newer(manifest.version, config.version)) return Refuse("not newer");
  auto archive_hash = FileHash(directory + "/archive");
  if (!archive_hash || *archive_hash != manifest.sha256) return Refuse("archive hash");
  struct stat opened, checked;
  if (::fstat(folder.fd, &opened) != 0 || ::stat(Dirname(directory).c_str(), &checked) != 0 ||
      opened.st_dev != checked.st_dev || opened.st_ino != checked.st_ino) {
    return Refuse("the program's folder moved during the checks");
  }
  AnchoredFolder anchored(Dirname(directory), folder.Release());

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
  auto ctx = net::Context::Background()->WithTimeout(std::chrono::seconds(times.install_seconds));
  if (auto removed = RemoveAll(directory + "/payload"); !removed) return removed;
  archive_hash = FileHash(directory + "/archive");
  if (!archive_hash || *archive_hash != manifest.sha256) return Refuse("archive hash");
  auto staged = Extract(ctx, directory + "/archive", directory, manifest);
  if (!staged) return std::unexpected(staged.error());
  if (auto native = VerifyNative(ctx, *staged, manifest.target); !native) return native;
  running = FileHash(plan->executable);
  if (!running || *running != plan->previous_sha256) return Refuse("installed program changed");
  if (auto swapped = ReplaceInstalled(plan->installed, *staged, directory + "/previous",
                                      plan->restart, relaunch, times.confirm_seconds);
      !swapped) {
    return swapped;
  }
  // The new program is in place: that is the outcome, whatever becomes of
  // the note of it (no note reads as no failure).
  if (auto noted = WriteFileSynced(directory + "/result.txt", "complete\n", 0600); !noted) {
    corva::Log("update helper: installed, but its result could not be written: " +
               noted.error().text());
  }
  return {};
}

HelperResult HandleHelperAt(const Config& config, const std::string& executable, int in_fd,
                            int out_fd, HelperTimes times, const Relaunch& relaunch) {
  const std::string directory = Dirname(executable);
  // Only a staging directory gets a result file: run by hand from anywhere
  // else, the helper must not leave files beside an installed program.
  if (!Basename(directory).starts_with(kStagingPrefix)) {
    corva::Log("update helper: no staged update to install");
    return {true, 1};
  }
  // The program's folder, opened once for the whole run: the claim, the
  // checks, the install, the outcome it notes and the clean-up all go
  // through it, so a folder above that is renamed meanwhile redirects none
  // of them.
  Fd folder(::open(Dirname(directory).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.fd < 0) {
    corva::Log("update helper: the program's folder cannot be opened");
    return {true, 1};
  }
  AnchoredFolder anchored(Dirname(directory), folder.Release());
  // The directory's lock: inherited from the program that started this
  // helper (so that it was never free in between), or taken here.
  struct stat held, dir;
  if (::fstat(kLockFd, &held) == 0 && ::stat(At(directory).c_str(), &dir) == 0 &&
      held.st_dev == dir.st_dev && held.st_ino == dir.st_ino) {
    ::fcntl(kLockFd, F_SETFD, FD_CLOEXEC);  // not for the programs it starts
    helper_claim = kLockFd;
  } else {
    helper_claim = LockDirectory(directory);
    if (helper_claim < 0) {
      corva::Log("update helper: the staged update is in use");
      return {true, 1};
    }
  }
  auto done = RunHelper(config, relaunch, directory, executable, in_fd, out_fd, times);
  if (done) {
    // A previous program still kept waits for the new one's first start.
    struct stat st;
    if (::lstat(At(directory + "/previous").c_str(), &st) != 0) (void)RemoveAll(directory);
  } else if (!done.error().Is(kRolledBack)) {
    // (A rollback has left its own result, and the directory may be the
    // previous program's to clear by now.)
    (void)WriteFileSynced(directory + "/result.txt", HelperFailureText(config.update_url), 0600);
  }
  ReleaseClaim();
  return {true, done ? 0 : 1};
}

HelperResult HandleHelper(const Config& config, const std::vector<std::string>& args) {
  if (args.size() != 2 || args[1] != kFlag) return {};
  char path[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return {true, 1};
  return HandleHelperAt(config, std::string(path, size_t(n)), 0, 1);
}

Result<> SpawnHelper(const std::string& executable, const std::string& installed,
                     const std::string& directory, bool restart, int ready_seconds, int lock_fd) {
  const std::string helper = directory + "/helper";
  auto hash = CopyExecutable(executable, helper);
  if (!hash) return std::unexpected(hash.error());
  nlohmann::ordered_json plan;
  plan["Installed"] = installed;
  plan["Executable"] = executable;
  plan["PreviousSHA256"] = *hash;
  plan["Restart"] = restart;
  if (auto written = WriteFileSynced(
          directory + "/plan.json",
          plan.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), 0600);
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
  // A descriptor duplicated onto itself would keep its close-on-exec flag.
  Fd lock_copy(lock_fd == kLockFd ? ::fcntl(lock_fd, F_DUPFD_CLOEXEC, kLockFd + 1) : -1);
  if (lock_fd >= 0) {
    posix_spawn_file_actions_adddup2(&fa, lock_copy.fd >= 0 ? lock_copy.fd : lock_fd, kLockFd);
  }
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  char* argv[] = {const_cast<char*>(helper.c_str()), const_cast<char*>(kFlag), nullptr};
  pid_t pid = 0;
  int rc = posix_spawn(&pid, helper.c_str(), &fa, &attr, argv, environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0)
    return std::unexpected(Error::Text(std::string("start helper: ") + std::strerror(rc)));
  in_read.Reset();
  out_write.Reset();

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
  out_read.Reset();
  if (!ready) {
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return ready;
  }
  HoldPipe(in_write.Release());
  return {};
}

void HandOverStart() {
  char path[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return;
  auto installed = InstallTarget(std::string(path, size_t(n)), "linux");
  if (installed) HandOverStartAt(*installed);
}

}  // namespace update
