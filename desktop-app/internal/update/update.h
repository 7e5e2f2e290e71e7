// The self-update subsystem as start-up and the update card see it: the
// build's update settings, the helper check at process start, and the
// update Manager with its Status record.
//
// This build has no update channel yet: New always yields a manager in the
// state "disabled", on which Start and the checks do nothing, and the
// helper mode reports failure.
#ifndef CORVAMESH_DESKTOP_APP_INTERNAL_UPDATE_UPDATE_H_
#define CORVAMESH_DESKTOP_APP_INTERNAL_UPDATE_UPDATE_H_

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace update {

// The update build settings.
struct Config {
  std::string Version;        // the build version, x.y.z
  std::string UpdateURL;      // website origin under which the manifests lie
  std::string ReleaseOrigin;  // origin of the release archives
  std::string PublicKey;      // Ed25519 update-signing key, standard base64
};

// The update state as the page sees it.
struct Status {
  std::string State;           // "disabled", "idle", "checking", "downloading",
                               // "verifying", "ready" or "error"
  std::string Version;         // the version being downloaded or staged
  std::string CurrentVersion;  // the build version
  std::string Message;         // the sentence shown to the user
  int64_t Downloaded = 0;      // bytes of the archive received so far
  int64_t Total = 0;           // the archive size from the manifest
};

// {"state", "version", "currentVersion", "message", "downloaded", "total"}
nlohmann::ordered_json ToJson(const Status& status);

inline constexpr char kFlag[] = "--corva-update-helper";
inline constexpr char kDisabledMessage[] =
    "Automatic updates are not configured for this build.";
inline constexpr char kNothingReady[] = "No update is ready. Check for updates first.";
inline constexpr char kNotApplied[] =
    "Desktop update was not applied; the installed app is unchanged.";

struct HelperResult {
  bool handled = false;
  int status = 0;
};

// When `args` (the whole argument list, program path first) holds exactly
// one argument and it is "--corva-update-helper", runs the update helper and
// returns handled with status 0 on success or 1 on failure. Otherwise
// returns not handled and does nothing.
HelperResult HandleHelper(const Config& config, const std::vector<std::string>& args);

class Manager {
 public:
  // A copy of the status, taken under the manager's lock. Never waits.
  update::Status Status() const;
  // Starts the background checker once; nothing when disabled.
  void Start();
  // One check now. Nothing (and no error) when disabled, shut down, busy,
  // or when an update is already staged; the failure text otherwise.
  std::expected<void, std::string> Check();
  // Installs the staged update with a relaunch: fails with kNothingReady
  // when nothing is staged.
  std::expected<void, std::string> Restart();
  // After the shell has shut down its services: hands a staged update to
  // the helper process. Nothing when nothing was staged.
  std::expected<void, std::string> Shutdown();

 private:
  friend std::unique_ptr<Manager> New(const Config& config, std::function<void()> quit);
  Manager(update::Status status, std::function<void()> quit);

  mutable std::mutex mu_;
  update::Status status_;   // guarded by mu_
  bool shut_down_ = false;  // guarded by mu_
  std::function<void()> quit_;
};

// Never fails: a build whose update settings do not qualify gets a
// "disabled" manager. `quit` asks the application to quit (called at most
// once, from a task of the manager's own, after Restart confirmed an update).
std::unique_ptr<Manager> New(const Config& config, std::function<void()> quit);

}  // namespace update

#endif  // CORVAMESH_DESKTOP_APP_INTERNAL_UPDATE_UPDATE_H_
