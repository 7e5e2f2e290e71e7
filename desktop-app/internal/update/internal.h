// The pieces of the self-update subsystem below the Manager: archive
// extraction and executable checks, and both sides of the helper process
// with the install swap. Exposed to the Manager, the helper and their tests;
// start-up uses update.h only.
//
// Errors here are texts (Error::Text) holding technical one-line reasons
// meant for tests and developers. The Manager and the helper turn every one of them into their
// fixed user texts, so none of these reasons ever reaches the user.
#ifndef CORVAMESH_DESKTOP_APP_INTERNAL_UPDATE_INTERNAL_H_
#define CORVAMESH_DESKTOP_APP_INTERNAL_UPDATE_INTERNAL_H_

#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <expected>
#include <functional>
#include <istream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "desktop-app/internal/net/context.h"
#include "desktop-app/internal/update/update.h"
#include "internal/desktoprelease/format/format.h"

namespace update {

inline constexpr char kBuildTarget[] = "linux-amd64";
inline constexpr char kStagingPrefix[] = ".corva-update-";

// What a refusing check reports (the callers show their own texts).
inline constexpr char kRefused[] = "refused";
inline constexpr char kRecoveryFailed[] =
    "replacement and recovery failed; previous app retained in recovery directory";

// A step that refuses, with its reason, and a failed system call, with
// errno's text after WHAT.
inline std::unexpected<Error> Refuse(std::string_view why = kRefused) {
  return std::unexpected(Error::Text(why));
}
inline std::unexpected<Error> Errno(const std::string& what) {
  return std::unexpected(Error::Text(what + ": " + std::strerror(errno)));
}

// An open file descriptor, closed when it goes or is reset.
struct Fd {
  int fd = -1;
  explicit Fd(int f = -1) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { Reset(); }
  void Reset(int f = -1) {
    if (fd >= 0) ::close(fd);
    fd = f;
  }
  int Release() {
    int f = fd;
    fd = -1;
    return f;
  }
};

// PATH's folder: "." for a bare name, "/" for a name at the root.
inline std::string Dirname(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

struct HashDeleter {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// The one user text of every failed update step, naming the website's host.
std::string FailureText(std::string_view website_origin);
// What the helper leaves in result.txt when it fails.
std::string HelperFailureText(std::string_view website_origin);

// Extraction limits.
inline constexpr int64_t kMaxEntries = 10000;
inline constexpr size_t kMaxNameBytes = 1024;
inline constexpr int64_t kMaxEntrySize = int64_t(1) << 32;
inline constexpr int64_t kMaxTarStream = (int64_t(1) << 32) + (16 << 20);
inline constexpr int64_t kMaxTrailer = 1 << 20;

// The installed location for the resolved path of the running executable:
// the executable itself, except on macOS, where it is the .app bundle.
[[nodiscard]] Result<std::string> InstallTarget(const std::string& executable, std::string_view os);

// directory/payload/<release name of target>.
std::string StagedTarget(const std::string& directory, std::string_view target);

// Unpacks `archive` into directory/payload (which must not exist yet) under
// the entry, name and size rules, and checks the executable it holds for the
// manifest's target. Returns the staged location. Stops at the next read
// once `ctx` is done. What was written stays for the caller to remove.
[[nodiscard]] Result<std::string> Extract(const std::shared_ptr<net::Context>& ctx,
                                          const std::string& archive, const std::string& directory,
                                          const format::Manifest& manifest);

// Test builds' look at an unpacked entry right after its flush to disk:
// what is on disk then is what a power cut would leave.
inline void (*flushed_point)(const std::string& path) = nullptr;

// Whether the file is an executable of the format and processor of `target`.
[[nodiscard]] Result<> BinaryTarget(const std::string& path, std::string_view target);

// The platform's own signature checks of a staged macOS bundle; nothing to
// do for other targets.
[[nodiscard]] Result<> VerifyNative(const std::shared_ptr<net::Context>& ctx,
                                    const std::string& staged, std::string_view target);

// Copies `source` to `destination` (created exclusively, mode 0700) and
// returns the lower-case hex SHA-256 of what was copied.
[[nodiscard]] Result<std::string> CopyExecutable(const std::string& source,
                                                 const std::string& destination);

// Lower-case hex SHA-256 of a file of at most 1 GiB.
[[nodiscard]] Result<std::string> FileHash(const std::string& path);

// Starts the program at `path` without arguments in a session of its own,
// standard streams on /dev/null, and does not wait for it. Returns its
// process id.
[[nodiscard]] Result<int> Launch(const std::string& path);

// Starts the installed program: its process id, or 0 when there is no
// process to watch (the tests' stand-ins).
using Relaunch = std::function<Result<int>(const std::string& path)>;

// The swap journal: a small file beside the installed program, written and
// flushed before the install swap and removed once it is settled, so that
// every start can finish or undo a swap that a kill or power cut
// interrupted. Which program sits at the installed path is told by its
// hash, never by the phase alone: the phase says what should happen next.
struct Journal {
  // "swap": the exchange may have happened; the new program, once in
  //   place, has not been started yet.
  // "trial": the new program was started once without a helper watching.
  // "confirmed": the new program's page has loaded and been answered.
  // "rollback": the previous program goes back in place.
  std::string phase;
  std::string installed;  // the installed location
  std::string staging;    // the staging directory
  std::string staged;     // where the new program waited
  std::string previous;   // where the old program is kept once replaced
  std::string old_sha256;
  std::string new_sha256;
};
std::string JournalPath(const std::string& installed);
// What ReadJournal reports for a journal that is not this user's own
// private file (a link, another user's file, one that others may write):
// never acted on, and left where it is.
inline constexpr char kUntrusted[] = "not ours";
// Nothing when there is no journal; kUntrusted, or another error when it
// cannot be read. Its paths must be in clean absolute form (no ".", ".."
// or empty segment) and inside a staging directory beside `installed`.
[[nodiscard]] Result<std::optional<Journal>> ReadJournal(const std::string& installed);
// Replaces the journal in one rename, flushed with its folder; a failed
// write leaves no next version behind (RemoveStaleStaging sweeps one that
// a kill left).
[[nodiscard]] Result<> WriteJournal(const Journal& journal);

// The helper's wait for the new program's confirmation.
inline constexpr int kConfirmSeconds = 60;

// The swap: the staged release and the installed program exchange places in
// one step, so the installed path always holds a whole program; then the
// old one moves to `previous`. With `restart` the new program is started
// and must confirm its start within `confirm_seconds`, or it is stopped and
// the previous program goes back in place and is started (the error is then
// kRolledBack). Without `restart` the previous program stays until the new
// one confirms its first start (RecoverInstall and ConfirmStart).
[[nodiscard]] Result<> ReplaceInstalled(const std::string& installed, const std::string& staged,
                                        const std::string& previous, bool restart,
                                        const Relaunch& relaunch,
                                        int confirm_seconds = kConfirmSeconds);
// What ReplaceInstalled and the helper report after a rollback.
inline constexpr char kRolledBack[] = "rolled back";

// The helper's run inside `directory` (its own executable's directory):
// the checks, the "ready" line on `out_fd`, the wait for `in_fd` to end, and
// the install. `helper_path` is the helper's own executable.
struct HelperTimes {
  int ready_wait_seconds = 120;  // for the end of the input
  int install_seconds = 300;
  int confirm_seconds = kConfirmSeconds;
};
[[nodiscard]] Result<> RunHelper(const Config& config, const Relaunch& relaunch,
                                 const std::string& directory, const std::string& helper_path,
                                 int in_fd, int out_fd, HelperTimes times = {});

// HandleHelper with the executable's path given (the process's own one in
// production).
[[nodiscard]] HelperResult HandleHelperAt(const Config& config, const std::string& executable,
                                          int in_fd, int out_fd, HelperTimes times = {},
                                          const Relaunch& relaunch = Launch);

// The parent side: copies the running executable into the staging
// directory as `helper`, writes plan.json, starts the helper and waits up to
// `ready_seconds` for its "ready" line. On success the write end of the
// helper's input stays open until this process exits. `lock_fd`, when not
// -1, is the staging directory's lock (LockDirectory), which the helper
// inherits so that the directory stays claimed across this process's exit.
[[nodiscard]] Result<> SpawnHelper(const std::string& executable, const std::string& installed,
                                   const std::string& directory, bool restart,
                                   int ready_seconds = 20, int lock_fd = -1);

// The file descriptor under which the helper finds its inherited lock.
inline constexpr int kLockFd = 3;

// Claims a staging directory for this process: an open descriptor holding
// an exclusive lock on it, or -1 when another process holds it (or it is
// gone). Whoever works in a staging directory holds its lock: the manager
// while it stages, the helper, and a new release on its first start; the
// clean-up at start passes over the directories that are claimed.
int LockDirectory(const std::string& directory);

// RecoverInstall and ConfirmStart for an installed location and the file of
// the running program's image.
[[nodiscard]] std::optional<std::string> RecoverInstallAt(const Config& config,
                                                          const std::string& installed);
void ConfirmStartAt(const std::string& installed, const std::string& image);
void HandOverStartAt(const std::string& installed);

// The result.txt texts that the update card shows, and whether a staging
// directory holds one: the sentence, or nothing.
std::string RolledBackText();
std::optional<std::string> ShownResult(const Config& config, const std::string& directory);

// Removes the staging directories beside the installed location that no
// process claims, and returns the newest result among them that the update
// card shows (empty when none); the newest one that was rolled back becomes
// the refused release. `keep` is passed over, and so is anything that is
// not this user's own private folder. While no directory is claimed, what
// a write cut short left of the journal or the refused-release record goes
// too.
std::string RemoveStaleStaging(const Config& config, const std::string& installed,
                               const std::string& keep = "");

// Test builds' kill points: when set, called with the name of every step of
// the install swap and its recovery, in order (kSwapSteps). The fault runs
// end the process there.
inline void (*kill_point)(const char* step) = nullptr;
inline constexpr const char* kSwapSteps[] = {
    "journal",    // the journal is written; nothing has moved
    "exchanged",  // the two programs have changed places
    "synced",     // and the folders are flushed
    "kept",       // the old program is at `previous`
    "launched",   // the new program is started and watched
    "confirmed",  // it has confirmed its start
    "cleared",    // the previous program is removed
    "rollback",   // the journal says the previous program goes back
    "restored",   // it is back in place
    "settled",    // the journal is gone
};

// A release that was installed and rolled back, by its manifest's version
// and archive hash: the checks do not install it again. Kept beside the
// installed program in a private file; read only when it is this user's
// own private file.
struct Refused {
  std::string version;
  std::string sha256;
};
std::string RefusedPath(const std::string& installed);
std::optional<Refused> ReadRefused(const std::string& installed);
[[nodiscard]] Result<> WriteRefused(const std::string& installed, const Refused& refused);
[[nodiscard]] Result<> ClearRefused(const std::string& installed);

// Whether someone other than root and this user could change the
// installed program or a folder above it, up to the root (the desktop
// entry writer's rule, corva::ChangeableByOthers). Then nothing updates or
// recovers there.
bool FolderOpenToOthers(const std::string& installed);
// Logs kFolderOpenMessage, once per process.
void LogUpdatesOff();

// While the helper runs: the program's folder as the helper opened it
// before its checks. That folder and every path below it are then reached
// through the open directory (At), so a folder above it that is renamed or
// replaced during the wait cannot redirect the extraction, the swap, the
// restart, the wait for its confirmation, the note of the outcome or the
// clean-up to another place. For the helper's one thread; an inner one
// (RunHelper's, inside HandleHelperAt's) holds until it goes, and then the
// outer one again.
class AnchoredFolder {
 public:
  // `folder` absolute and clean; `fd` an open descriptor of it, owned.
  AnchoredFolder(std::string folder, int fd);
  ~AnchoredFolder();
  AnchoredFolder(const AnchoredFolder&) = delete;
  AnchoredFolder& operator=(const AnchoredFolder&) = delete;

 private:
  std::string outer_path_;
  int outer_fd_;
};
// `path` as the helper's file work reaches it: through the anchored
// folder's descriptor when it is that folder or lies below it, else
// unchanged.
std::string At(const std::string& path);

// Removes a directory tree without following symbolic links: the folder
// holding `path` is opened by its path, everything below by descriptor.
[[nodiscard]] Result<> RemoveAll(const std::string& path);

// Test builds' full disk: when set and true for a path, a write of that
// file stops half-way with ENOSPC.
inline bool (*full_disk)(const std::string& path) = nullptr;

// Whole small file, at most `limit` bytes (a longer file fails).
[[nodiscard]] Result<std::string> ReadSmallFile(const std::string& path, size_t limit);
// Writes a new or truncated file with `mode`, flushed to disk. A write that
// fails removes the file.
[[nodiscard]] Result<> WriteFileSynced(const std::string& path, std::string_view content,
                                       unsigned mode);

}  // namespace update

#endif  // CORVAMESH_DESKTOP_APP_INTERNAL_UPDATE_INTERNAL_H_
