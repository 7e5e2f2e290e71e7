// The application: one GtkApplication with single-instance hand-over, the
// registered services and their hooks, the bound methods, the page's scheme,
// its windows (window.h), and the shutdown sequence.
//
// Lifecycle (Run):
//   1. The toolkit registers the application id on the session bus. When
//      another process holds it, this process hands over its raw argument
//      list (program path first) and working directory, and Run returns
//      success without starting anything here. A copy that holds the id but
//      never answers (its main loop stuck, the process stopped) would keep
//      the launch waiting for ever, since the toolkit's hand-over has no
//      time limit: past `hand_over_limit` the process logs that and ends
//      with status 1, from whichever thread notices.
//   2. Services' start-up hooks run in registration order; the first error
//      stops the run and becomes Run's error.
//   3. The windows are created and shown, the application-started callbacks
//      run, then the launched-with-URL callbacks when the process got
//      exactly one argument and it contains "://".
//   4. The main loop runs until the last window closes or Quit is called
//      (also on SIGINT and SIGTERM).
//   5. Shutdown: the quit hook runs, the bridge stops taking calls and
//      cancels those in flight, the services' shut-down hooks run in reverse
//      order (errors are logged), windows still open are closed, running
//      calls are waited for (about a second at most), and the post-shutdown
//      hook runs. Then Run returns; when a call still runs at that point
//      (one that ignores its cancellation), the process ends there instead,
//      with status 0, since the services it uses cannot be destroyed under
//      it.
//   6. The application id stays taken until the process ends, so a second
//      launch during the shutdown does not start a second copy beside it:
//      its hand-over fails, and it tries again for a few seconds, becoming
//      the one copy once this process is gone.
#ifndef CORVAMESH_DESKTOP_APP_SHELL_APP_H_
#define CORVAMESH_DESKTOP_APP_SHELL_APP_H_

#include <atomic>
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "desktop-app/shell/assets.h"
#include "desktop-app/shell/bridge.h"
#include "desktop-app/shell/events.h"
#include "desktop-app/shell/gobject_ptr.h"
#include "desktop-app/shell/service.h"
#include "desktop-app/shell/window.h"
#include "internal/status/status.h"

typedef struct _GtkApplication GtkApplication;

namespace shell {

struct AppOptions {
  std::string name;         // shown by the desktop ("Corvamesh")
  std::string description;  // not used on Linux
  std::string unique_id;    // "com.corvamesh.desktop"
  std::vector<Service> services;
  const AssetTable* assets = nullptr;  // must outlive the App
  Events* events = nullptr;            // must outlive the App
  // What one page load may put on the bridge (bridge.h).
  PageLimits page_limits;
  // The page's background (a CSS colour) in the desktop's light and dark
  // variants, given to every window and its view before their first frame,
  // so a window never flashes another colour while its page loads. Empty:
  // the toolkit's own.
  std::string page_background;
  std::string page_dark_background;
  // Runs on the main thread as the quit begins, before anything else of the
  // shutdown: the place to cancel whatever the services run, so that the
  // rest of the shutdown never waits on it.
  std::function<void()> on_quit;
  // Runs on the main thread after the application is gone.
  std::function<void()> post_shutdown;
  // A second launch: its arguments (program path first) and working
  // directory. Runs on the main thread; its exit status is always 0.
  std::function<void(const std::vector<std::string>& args, const std::string& cwd)>
      on_second_instance;
  // How long a launch may take to register and hand over to the copy that
  // runs already; past it the launch ends with a log line and status 1
  // (lifecycle 1).
  std::chrono::milliseconds hand_over_limit{30000};
};

class App {
 public:
  // Checks the bound methods (unique ids) and creates the toolkit
  // application object. Nothing runs until Run.
  [[nodiscard]] static corva::Result<std::unique_ptr<App>> Create(AppOptions options);
  ~App();

  // Adds a window, created and shown when the run starts.
  Window* NewWindow(WindowOptions options);

  void OnApplicationStarted(std::function<void()> fn);
  void OnLaunchedWithURL(std::function<void(const std::string& url)> fn);
  // Once per run, on the main thread: the first time a page of a window has
  // both said it is ready and had a call answered with success, that is,
  // the page has loaded and the services behind it answer.
  void OnPageWorking(std::function<void()> fn);

  // See the lifecycle above. Call once, on the main thread.
  [[nodiscard]] corva::Result<> Run(int argc, char** argv);

  // Asks the application to quit. Any thread; nothing happens when it is
  // not running.
  void Quit();

  // Opens the URL in the desktop's default handler (the browser for web
  // links). Any thread.
  [[nodiscard]] static corva::Result<> OpenURL(const std::string& url);

  Bridge& bridge() { return *bridge_; }
  Events& events() { return *options_.events; }
  const AppOptions& options() const { return options_; }

 private:
  friend class Window;
  App(AppOptions options, std::shared_ptr<Bridge> bridge);

  void Startup();
  int CommandLine(void* command_line);
  void Shutdown();
  // After the main loop: waits for the calls, runs the post-shutdown hook.
  void FinishQuit(bool primary, int status);
  void NewToolkitApp();
  void HoldNameUntilExit();
  // One toolkit run, its registration and hand-over held to the limit.
  int RunToolkitOnce(int argc, char** argv);
  // A launch whose hand-over failed tries again this often, this far apart:
  // 15 s, longer than the end of another copy's quit may take (a staged
  // update is confirmed for up to 10 s then).
  static constexpr int kLaunchRetries = 75;
  static constexpr unsigned long kLaunchRetryPauseUs = 200000;

  AppOptions options_;
  std::shared_ptr<Bridge> bridge_;
  GObjectPtr<GtkApplication> app_;
  std::vector<std::unique_ptr<Window>> windows_;
  std::vector<std::function<void()>> on_started_;
  std::vector<std::function<void(const std::string&)>> on_url_;
  std::shared_ptr<PageWorkingHooks> page_working_ = std::make_shared<PageWorkingHooks>();
  std::vector<std::string> argv_;
  std::string startup_error_;
  bool started_ = false;
  std::atomic<bool> running_{false};
  // Set while a toolkit run has not yet become the one copy or handed over.
  std::shared_ptr<class HandOverWatch> hand_over_;
};

}  // namespace shell

#endif  // CORVAMESH_DESKTOP_APP_SHELL_APP_H_
