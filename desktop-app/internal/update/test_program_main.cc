// The program as the update tests run it. Started with the helper flag it is
// the update helper, exactly as the real program's start-up runs it; its
// update settings come from the environment that the test sets:
//   CORVA_UPDATE_TEST_VERSION, _URL (website origin), _ORIGIN (release
//   download origin), _KEY (signing key, base64);
//   CORVA_UPDATE_TEST_CONFIRM_SECONDS, the helper's wait for a restarted
//   release to confirm; CORVA_UPDATE_TEST_KILL_AT, a step of the install
//   swap at which the helper kills itself, and _KILL_START_AT, one at which
//   an app start does (the fault runs).
// Started as "PROGRAM run [restart]" it plays the running app: one check,
// then (with "restart") a restart, then the shut-down hand-over, and prints
// one line per step: the state after the check, "restart ok" or the
// Restart error, and "shutdown ok" or the Shutdown error.
// Started without arguments it is an app start as the real program's
// start-up makes it: the install recovery first (starting the previous
// program in its place when that was put back), the update manager, then,
// when
// CORVA_UPDATE_TEST_CONFIRM is "1", the confirmation that the real program
// gives once its page works; then it appends its path, its argument
// count and what its update card would say of the last install to the file
// that CORVA_UPDATE_TEST_MARK names.
#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <string>
#include <vector>

#include "desktop-app/internal/update/internal.h"
#include "desktop-app/internal/update/update.h"

namespace {

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? v : "";
}

void KillAt(const char* step) {
  if (Env("CORVA_UPDATE_TEST_KILL_AT") == step) ::kill(::getpid(), SIGKILL);
}

void KillStartAt(const char* step) {
  if (Env("CORVA_UPDATE_TEST_KILL_START_AT") == step) ::kill(::getpid(), SIGKILL);
}

}  // namespace

int main(int argc, char** argv) {
  update::Config config{Env("CORVA_UPDATE_TEST_VERSION"), Env("CORVA_UPDATE_TEST_URL"),
                        Env("CORVA_UPDATE_TEST_ORIGIN"), Env("CORVA_UPDATE_TEST_KEY")};
  std::vector<std::string> args(argv, argv + argc);
  if (args.size() == 2 && args[1] == update::kFlag) {
    update::kill_point = KillAt;
    update::HelperTimes times;
    if (std::string s = Env("CORVA_UPDATE_TEST_CONFIRM_SECONDS"); !s.empty()) {
      times.confirm_seconds = std::atoi(s.c_str());
    }
    char path[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return 1;
    return update::HandleHelperAt(config, std::string(path, size_t(n)), 0, 1, times).status;
  }
  if (args.size() == 1) {
    update::kill_point = KillStartAt;
    if (auto previous = update::RecoverInstall(config)) {
      ::execv(previous->c_str(), argv);
      return 3;
    }
    // The manager as start-up builds it clears what is stale beside the
    // program.
    auto manager = update::New(config, nullptr);
    if (Env("CORVA_UPDATE_TEST_CONFIRM") == "1") update::ConfirmStart();
    if (std::string mark = Env("CORVA_UPDATE_TEST_MARK"); !mark.empty()) {
      if (FILE* f = std::fopen(mark.c_str(), "a")) {
        std::string shown = manager->Status().last_update;
        std::fprintf(f, "%s %d%s\n", argv[0], argc, shown.empty() ? "" : (" " + shown).c_str());
        std::fclose(f);
      }
    }
    return 0;
  }
  if (args[1] != "run") return 2;
  std::promise<void> quit;
  auto manager = update::New(config, [&quit] { quit.set_value(); });
  auto checked = manager->Check();
  std::printf("%s\n", manager->Status().state.c_str());
  if (args.size() > 2 && args[2] == "restart") {
    auto restarted = manager->Restart();
    std::printf("%s\n", restarted ? "restart ok" : restarted.error().text().c_str());
    if (restarted) quit.get_future().wait();
  }
  auto shut = manager->Shutdown();
  std::printf("%s\n", shut ? "shutdown ok" : shut.error().text().c_str());
  std::fflush(stdout);
  return checked ? 0 : 1;
}
