// The main window: a toolkit window holding the web view of the embedded
// page, the page's message handler and event queue, moving the window from
// the page's drag regions, the memory handed back once drawing stops, and
// the reload (or error screen) after the web process ends.
#ifndef CORVAMESH_DESKTOP_APP_SHELL_WINDOW_H_
#define CORVAMESH_DESKTOP_APP_SHELL_WINDOW_H_

#include <atomic>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "desktop-app/shell/bridge.h"
#include "desktop-app/shell/gobject_ptr.h"
#include "internal/status/status.h"
#include "internal/threads/mutex.h"

typedef struct _GtkApplication GtkApplication;
typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _GdkFrameClock GdkFrameClock;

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

class App;

// The callbacks of App::OnPageWorking, and whether they have run. Main
// thread.
struct PageWorkingHooks {
  bool fired = false;
  std::vector<std::function<void()>> fns;
};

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
  void Evaluate(std::string body, std::function<void(corva::Result<std::string>)> done);
  // Opens `url` in the desktop's browser on the page's behalf, under the
  // page's link rule (OpenForPress in view_policy.h): only in answer to a
  // fresh press on the page, one a second at most. Waits for the main
  // thread's answer: an error when the rule refused it, the browser could
  // not be started, or there is no page. Any thread.
  [[nodiscard]] corva::Result<> OpenForPress(const std::string& url);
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
  // Sets the window's title from the page's document title.
  void FollowTitle();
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
  // The current page's way to App::OnPageWorking (main thread).
  struct PageHealth;
  std::shared_ptr<PageHealth> health_;
  GtkWindow* window_ = nullptr;             // main thread
  WebKitWebView* view_ = nullptr;           // main thread
  std::unique_ptr<BridgeSession> session_;  // main thread
  std::atomic<bool> focused_{false};
  int sink_ = 0;
  // Returning the renderer's freed memory once the window stops drawing
  // (main thread): the frame clock watched, its handler, the last paint
  // and the pending one-shot check.
  GObjectPtr<GdkFrameClock> frame_clock_;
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

  // Main thread: a batch of events is with the page and has not finished.
  bool in_page_ = false;
  // The way back from the page's end of a batch; emptied when the window goes.
  std::shared_ptr<Window*> self_ = std::make_shared<Window*>(this);

  corva::Mutex mu_;
  bool ready_ CORVA_GUARDED_BY(mu_) = false;
  bool flush_queued_ CORVA_GUARDED_BY(mu_) = false;
  std::deque<std::pair<std::string, std::string>> queue_ CORVA_GUARDED_BY(mu_);
};

}  // namespace shell

#endif  // CORVAMESH_DESKTOP_APP_SHELL_WINDOW_H_
