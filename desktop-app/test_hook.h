// A control channel for the program's real-window tests, compiled only into
// the test build of the program (corvamesh-test), never into corvamesh.
//
// Reads one JSON command per line on standard input:
//   {"cmd": "quit"}                                   asks the app to quit
//   {"cmd": "notify", "message": {...}, "open": b}    the Notify option
//   {"cmd": "eval", "js": "<async function body>"}    runs it in the page
//   {"cmd": "focus"}                                  reports HasFocus
//   {"cmd": "crash-screen"}                           reports CrashScreenShown
//   {"cmd": "pool"}                                   reports the call workers
// and writes one line per observation on standard output, "hook " + JSON:
//   {"hook": "started"}, {"hook": "url", "url": u},
//   {"hook": "second-instance", "args": [...], "cwd": d},
//   {"hook": "event", "name": n, "payload": p}, {"hook": "eval", ...},
//   {"hook": "focus", "focused": b}, {"hook": "crash-screen", "shown": b},
//   {"hook": "pool", "workers": n, "peak": n}
#ifndef CORVAMESH_DESKTOP_APP_TEST_HOOK_H_
#define CORVAMESH_DESKTOP_APP_TEST_HOOK_H_

#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop-app/internal/chat/records/shared_records.h"
#include "desktop-app/internal/update/update.h"
#include "desktop-app/shell/app.h"
#include "desktop-app/shell/events.h"
#include "desktop-app/startup.h"
#include "internal/threads/mutex.h"

namespace corva {

class TestHook {
 public:
  explicit TestHook(shell::Events* events);
  ~TestHook();

  // Test runs point the update checks at a manifest server of their own
  // (CORVA_TEST_UPDATE_ORIGIN).
  static void PointUpdates(update::Config& config);
  // Reports second launches, and takes the test run's limits: how long a
  // launch waits for a copy that does not answer
  // (CORVA_TEST_HAND_OVER_LIMIT_MS), and how long the end of the quit is
  // stretched, as a slow update hand-over does (CORVA_TEST_EXIT_DELAY_MS).
  void Wrap(shell::AppOptions& options);
  // Reports the program's start and its launches with a URL, takes over its
  // Notify option for "notify" and starts reading commands; after
  // Program::Open.
  void Attach(Program& program);

  void Started();
  void LaunchedWithURL(const std::string& url);
  void SecondInstance(const std::vector<std::string>& args, const std::string& cwd);

 private:
  std::function<void(const chat::NewMessage&, bool)> notify_;

  void Print(const nlohmann::json& line);
  void Command(const std::string& line);

  shell::Events* events_;
  int sink_ = 0;
  shell::App* app_ = nullptr;
  shell::Window* window_ = nullptr;
  corva::Mutex out_;  // one line on stdout at a time
};

}  // namespace corva

#endif  // CORVAMESH_DESKTOP_APP_TEST_HOOK_H_
