// The application: one GtkApplication with single-instance hand-over, the
// registered services and their hooks, the bound methods, the main window
// with its web view, and the shutdown sequence.
//
// Lifecycle (Run):
//   1. The toolkit registers the application id on the session bus. When
//      another process holds it, this process hands over its raw argument
//      list (program path first) and working directory, and Run returns
//      success without starting anything here.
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
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "desktop-app/shell/assets.h"
#include "desktop-app/shell/bridge.h"
#include "desktop-app/shell/events.h"
#include "desktop-app/shell/service.h"
#include "internal/threads/mutex.h"

typedef struct _GtkApplication GtkApplication;
typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;

namespace shell {

// The scheme and host under which the embedded page is served.
inline constexpr char kPageOrigin[] = "corva://app";

struct WindowOptions {
  std::string title;
  int width = 800;
  int height = 600;
  int min_width = 0;
  int min_height = 0;
  std::string start_url = "/";  // a path of the embedded page
};

struct AppOptions {
  std::string name;         // shown by the desktop ("Corvamesh")
  std::string description;  // not used on Linux
  std::string unique_id;    // "com.corvamesh.desktop"
  std::vector<Service> services;
  const AssetTable* assets = nullptr;  // must outlive the App
  Events* events = nullptr;            // must outlive the App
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
};

class App;

// The main window. Members marked "any thread" post their work to the main
// thread.
class Window {
 public:
  // Un-minimises, shows and focuses the window, in that order. Any thread.
  void Show();
  // Whether the window has the input focus. Any thread: off the main thread
  // it reads the state that the main thread last saw.
  bool HasFocus() const;
  // Runs `body` as the body of an async JavaScript function in the page and
  // hands the JSON of its result (or the exception text) to `done` on the
  // main thread. Any thread.
  void Evaluate(std::string body,
                std::function<void(std::expected<std::string, std::string>)> done);
  // The toolkit window, or null before the run and after it closed. Main
  // thread.
  GtkWindow* gtk_window() const { return window_; }
  // Whether the error screen of a page that keeps crashing is up. Any
  // thread.
  bool CrashScreenShown() const { return crash_screen_shown_.load(); }

  ~Window();

 private:
  friend class App;
  Window(App* app, WindowOptions options);

  void Create(GtkApplication* app);
  void Destroy();
  void NewPage();
  void QueueEvent(const std::string& name, const std::string& payload);
  void Flush();
  void OnMessage(void* value, void* reply);
  void BeginDrag();
  bool FromOurPage() const;
  void WatchPaints();
  void StopWatchingPaints();
  void Painted();
  bool TrimWhenQuiet();
  // A web process that ended: reload after a back-off, or, after too many
  // ends in a short time, show the error screen.
  void WebProcessEnded();
  void ReloadPage();
  void ShowCrashScreen();
  void HideCrashScreen();

  App* app_;
  WindowOptions options_;
  GtkWindow* window_ = nullptr;    // main thread
  WebKitWebView* view_ = nullptr;  // main thread
  std::unique_ptr<BridgeSession> session_;  // main thread
  std::atomic<bool> focused_{false};
  int sink_ = 0;
  // Returning the renderer's freed memory once the window stops drawing
  // (main thread): the frame clock watched, its handler, the last paint
  // and the pending one-shot check.
  void* frame_clock_ = nullptr;  // GdkFrameClock, referenced
  unsigned long paint_handler_ = 0;
  int64_t last_paint_us_ = 0;
  unsigned trim_source_ = 0;
  // Crashes of the web process (main thread): when the recent ones were
  // (monotonic microseconds), the pending reload, and the error screen
  // with its Reload button, shown in place of the page.
  std::deque<int64_t> crashes_;
  unsigned reload_source_ = 0;
  void* stack_ = nullptr;  // GtkStack holding the page and the error screen
  void* crash_screen_ = nullptr;
  void* reload_button_ = nullptr;
  std::atomic<bool> crash_screen_shown_{false};

  struct Press {
    void* device = nullptr;  // GdkDevice, not referenced
    int button = 0;
    double x = 0, y = 0;
    uint32_t time = 0;
  } last_press_;  // main thread

  corva::Mutex mu_;
  bool ready_ CORVA_GUARDED_BY(mu_) = false;
  bool flush_queued_ CORVA_GUARDED_BY(mu_) = false;
  std::deque<std::pair<std::string, std::string>> queue_ CORVA_GUARDED_BY(mu_);
};

class App {
 public:
  // Checks the bound methods (unique ids) and creates the toolkit
  // application object. Nothing runs until Run.
  static std::expected<std::unique_ptr<App>, std::string> Create(AppOptions options);
  ~App();

  // Adds a window, created and shown when the run starts.
  Window* NewWindow(WindowOptions options);

  void OnApplicationStarted(std::function<void()> fn);
  void OnLaunchedWithURL(std::function<void(const std::string& url)> fn);

  // See the lifecycle above. Call once, on the main thread.
  std::expected<void, std::string> Run(int argc, char** argv);

  // Asks the application to quit. Any thread; nothing happens when it is
  // not running.
  void Quit();

  // Opens the URL in the desktop's default handler (the browser for web
  // links). Any thread.
  static std::expected<void, std::string> OpenURL(const std::string& url);

  Bridge& bridge() { return *bridge_; }
  Events& events() { return *options_.events; }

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
  // A launch whose hand-over failed tries again this often, this far apart:
  // 15 s, longer than the end of another copy's quit may take (a staged
  // update is confirmed for up to 10 s then).
  static constexpr int kLaunchRetries = 75;
  static constexpr unsigned long kLaunchRetryPauseUs = 200000;

  AppOptions options_;
  std::shared_ptr<Bridge> bridge_;
  GtkApplication* app_ = nullptr;
  std::vector<std::unique_ptr<Window>> windows_;
  std::vector<std::function<void()>> on_started_;
  std::vector<std::function<void(const std::string&)>> on_url_;
  std::vector<std::string> argv_;
  std::string startup_error_;
  bool started_ = false;
  std::atomic<bool> running_{false};
};

}  // namespace shell

#endif  // CORVAMESH_DESKTOP_APP_SHELL_APP_H_
