// The self-update subsystem as start-up and the update card see it: the
// build's update settings, the helper check at process start, and the
// update Manager with its Status record.
//
// The Manager checks the signed manifest of its build target at start and
// every 6 hours, downloads, verifies and stages a newer release beside the
// installed executable, and hands it to the update helper process when the
// program quits. The helper exchanges the programs in one step and keeps
// the previous one until the new one's page has loaded and been answered; a
// release that does not come up is rolled back, remembered and not
// installed again, and the next start tells the user. A build whose update
// settings do not qualify (no signing key, as in development and test
// builds), whose folder (or one above it) other users can change, or
// whose folder the user cannot change, gets a manager that reports
// "disabled" and never reaches the network.
#ifndef CORVAMESH_DESKTOP_APP_INTERNAL_UPDATE_UPDATE_H_
#define CORVAMESH_DESKTOP_APP_INTERNAL_UPDATE_UPDATE_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/status/status.h"
#include "internal/threads/mutex.h"

namespace net {
class Context;
class HttpsTransport;
}  // namespace net

namespace update {

// The backend's status type (internal/status/status.h). The update
// subsystem's errors are texts: the fixed user texts of the Manager, or
// one-line technical reasons (internal.h) that never reach the user.
using corva::Error;
using corva::Result;

// The update build settings.
struct Config {
  std::string version;         // the build version, x.y.z
  std::string update_url;      // website origin under which the manifests lie
  std::string release_origin;  // origin of the release archives
  std::string public_key;      // Ed25519 update-signing key, standard base64
};

// The update state as the page sees it.
struct Status {
  std::string state;            // "disabled", "idle", "checking", "downloading",
                                // "verifying", "ready" or "error"
  std::string version;          // the version being downloaded or staged
  std::string current_version;  // the build version
  std::string message;          // the sentence shown to the user
  int64_t downloaded = 0;       // bytes of the archive received so far
  int64_t total = 0;            // the archive size from the manifest
  // How the last install ended when it did not succeed (it failed, or the
  // new release did not start and was rolled back), as the helper recorded
  // it; read once at start, empty otherwise.
  std::string last_update;
};
// (Its page record, UpdateStatus, is written by chat::ToUpdateStatus in
// chat/records/update_records.h.)

inline constexpr char kFlag[] = "--corva-update-helper";
inline constexpr char kDisabledMessage[] = "Automatic updates are not configured for this build.";
inline constexpr char kNothingReady[] = "No update is ready. Check for updates first.";
inline constexpr char kBusy[] = "An update operation is already in progress.";
inline constexpr char kIdleMessage[] = "Updates download automatically and install when you quit.";
inline constexpr char kUpToDateMessage[] = "You’re up to date. Updates install when you quit.";
inline constexpr char kCheckingMessage[] = "Checking for updates…";
inline constexpr char kDownloadingMessage[] = "Downloading a verified update…";
inline constexpr char kVerifyingMessage[] = "Verifying update…";
inline constexpr char kReadyMessage[] =
    "Update ready. It will install when you quit, or restart now.";
// Shown (state "disabled") and logged once when the installed program's
// folder can be changed by other users: no update and no recovery run.
inline constexpr char kFolderOpenMessage[] =
    "Updates are off: the program's folder can be changed by other users";
// Shown (state "disabled") when the user cannot change the installed
// program's folder (a package, an install below /usr/local): no check runs.
inline constexpr char kFolderReadOnlyMessage[] =
    "Updates are off: the program is installed in a folder you cannot change";
inline constexpr char kNotApplied[] =
    "Desktop update was not applied; the installed app is unchanged.";

struct [[nodiscard]] HelperResult {
  bool handled = false;
  int status = 0;
};

// When `args` (the whole argument list, program path first) holds exactly
// one argument and it is "--corva-update-helper", runs the update helper and
// returns handled with status 0 on success or 1 on failure. Otherwise
// returns not handled and does nothing.
[[nodiscard]] HelperResult HandleHelper(const Config& config, const std::vector<std::string>& args);

// At every start, right after HandleHelper and before anything else:
// finishes or undoes an install swap that a kill or power cut interrupted,
// takes a just-installed release's first start as its trial, and rolls back
// a release whose trial start never confirmed. Returns the program to start
// in this one's place (with the same arguments) when the previous program
// was put back; nothing otherwise. Blocks on file work only.
[[nodiscard]] std::optional<std::string> RecoverInstall(const Config& config);

// Once the page has loaded and the backend has answered one of its calls: a
// just-installed release confirms its healthy start, so that its previous
// program can go. Nothing to do otherwise. Hashes the program's own image:
// call it off the main thread.
void ConfirmStart();

// When this start handed over to a copy that runs already and ends without
// a window of its own: a just-installed release whose trial this start took
// gets it back for the next start, neither confirmed nor failed. Nothing to
// do otherwise.
void HandOverStart();

// What the manager reaches outside itself; empty members take the real
// ones (the libcurl transport, the process's own executable).
struct Environment {
  std::shared_ptr<net::HttpsTransport> transport;
  std::string executable;
};

class Manager {
 public:
  ~Manager();
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  // A copy of the status, taken under the manager's lock. Never waits on
  // network or file work.
  update::Status Status() const;

  // Starts the background checker once: a check at once, then one every 6
  // hours until Shutdown. Nothing when disabled, started or shut down.
  void Start();

  // One check now, on the caller's thread. It limits itself to 15 minutes
  // and ends early, failed, when `ctx` (may be null) is cancelled or when
  // Shutdown begins, so a quit never waits for it. Returns nothing at once
  // when disabled, shut down, already staged, or while another check or a
  // restart runs; nothing after a check that found no newer release or
  // staged one; the update failure text when the check failed (the state is
  // then "error"). Blocks on the network.
  [[nodiscard]] Result<> Check(const std::shared_ptr<net::Context>& ctx = nullptr);

  // Asks for an immediate restart into the staged update: kBusy while a
  // check or restart runs, kNothingReady with nothing staged or after
  // Shutdown, the update failure text when the manifest fetched again (15 s)
  // is not the staged one. On success the quit hook runs on a thread of its
  // own, the first time only. Blocks on the network; `ctx` (may be null)
  // and Shutdown end the wait as for Check.
  [[nodiscard]] Result<> Restart(const std::shared_ptr<net::Context>& ctx = nullptr);

  // Once, after the shell has shut down its services: stops the checker
  // and ends a check or restart that the page started, confirms a staged release against the
  // published manifest (10 s) and starts the helper that installs it after this process exits. The
  // update failure text when the release was discarded (its directory is
  // removed) or the helper could not start; nothing otherwise.
  [[nodiscard]] Result<> Shutdown();

 private:
  friend std::unique_ptr<Manager> New(const Config&, std::function<void()>, Environment);
  struct Pending;
  struct Fetched;
  Manager(const Config& config, std::function<void()> quit,
          std::shared_ptr<net::HttpsTransport> client);

  [[nodiscard]] Result<> RunCheck(const std::shared_ptr<net::Context>& ctx);
  [[nodiscard]] Result<Fetched> FetchLatest(const std::shared_ptr<net::Context>& ctx);
  [[nodiscard]] Result<> Download(const std::shared_ptr<net::Context>& ctx, const std::string& path,
                                  int64_t size, const std::string& sha256, const std::string& url);
  void SetState(const char* state, std::string message);
  std::string Failure() const;
  void RunChecker(std::shared_ptr<net::Context> ctx);

  // Lock order: work_, then mu_. Neither is held across network or file
  // work, except that work_ spans a whole check or restart.
  corva::Mutex work_;  // only ever tried, never waited for (but by ~Manager)
  mutable corva::Mutex mu_ CORVA_ACQUIRED_AFTER(work_);
  const Config cfg_;
  std::string key_;  // the decoded signing key; set only when enabled
  const std::string target_;
  std::string installed_;   // set only when enabled
  std::string executable_;  // symbolic links resolved; set only when enabled
  std::shared_ptr<net::HttpsTransport> client_;
  // Cancelled by Shutdown and ~Manager: ends checks that the page started.
  std::shared_ptr<net::Context> lifetime_;
  int lock_fd_ CORVA_GUARDED_BY(mu_) = -1;  // the claim on the staged directory
  // A child of lifetime_ that `ctx` also cancels, with the hook to remove.
  struct Scoped;

  update::Status state_ CORVA_GUARDED_BY(mu_);
  std::unique_ptr<Pending> pending_ CORVA_GUARDED_BY(mu_);
  std::shared_ptr<net::Context> cancel_ CORVA_GUARDED_BY(mu_);  // the checker's
  std::thread checker_thread_ CORVA_GUARDED_BY(mu_);
  bool closed_ CORVA_GUARDED_BY(mu_) = false;
  bool restart_ CORVA_GUARDED_BY(mu_) = false;
  const std::function<void()> quit_;
};

// Never fails: a build whose update settings do not qualify gets a
// "disabled" manager. `quit` asks the application to quit (called at most
// once, from a task of the manager's own, after Restart confirmed an update).
std::unique_ptr<Manager> New(const Config& config, std::function<void()> quit,
                             Environment environment = {});

}  // namespace update

#endif  // CORVAMESH_DESKTOP_APP_INTERNAL_UPDATE_UPDATE_H_
