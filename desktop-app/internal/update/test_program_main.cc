// The program as the update tests run it. Started with the helper flag it is
// the update helper, exactly as the real program's start-up runs it; its
// update settings come from the environment that the test sets:
//   CORVA_UPDATE_TEST_VERSION, _URL (website origin), _ORIGIN (release
//   download origin), _KEY (signing key, base64).
// Started as "PROGRAM run [restart]" it plays the running app: one check,
// then (with "restart") a restart, then the shut-down hand-over, and prints
// one line per step: the state after the check, "restart ok" or the
// Restart error, and "shutdown ok" or the Shutdown error.
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <vector>

#include "desktop-app/internal/update/update.h"

namespace {

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? v : "";
}

}  // namespace

int main(int argc, char** argv) {
  update::Config config{Env("CORVA_UPDATE_TEST_VERSION"), Env("CORVA_UPDATE_TEST_URL"),
                        Env("CORVA_UPDATE_TEST_ORIGIN"), Env("CORVA_UPDATE_TEST_KEY")};
  std::vector<std::string> args(argv, argv + argc);
  if (update::HelperResult helper = update::HandleHelper(config, args); helper.handled) {
    return helper.status;
  }
  if (args.size() < 2 || args[1] != "run") return 2;
  std::promise<void> quit;
  auto manager = update::New(config, [&quit] { quit.set_value(); });
  auto checked = manager->Check();
  std::printf("%s\n", manager->Status().State.c_str());
  if (args.size() > 2 && args[2] == "restart") {
    auto restarted = manager->Restart();
    std::printf("%s\n", restarted ? "restart ok" : restarted.error().c_str());
    if (restarted) quit.get_future().wait();
  }
  auto shut = manager->Shutdown();
  std::printf("%s\n", shut ? "shutdown ok" : shut.error().c_str());
  std::fflush(stdout);
  return checked ? 0 : 1;
}
