// Process entry: the steps of a start, in order (each is in startup.h).
#include <string>
#include <utility>

#include "desktop-app/shell/assets.h"
#include "desktop-app/shell/events.h"
#include "desktop-app/startup.h"
#include "internal/log/log.h"

#ifdef CORVA_TEST_HOOKS
#include "desktop-app/test_hook.h"
#endif

namespace corva {
extern const shell::AssetTable kPageAssets;
}

namespace {

#ifdef CORVA_DEV_ROUTES
// The test and development builds reach the local service's stand-ins.
constexpr bool kDevRoutes = true;
#else
// The shipped program never reroutes its connections, whatever the
// environment says.
constexpr bool kDevRoutes = false;
#endif

// The page's events exist before the entry runs.
shell::Events& PageEvents() {
  static shell::Events* events = [] {
    auto* e = new shell::Events();
    corva::DeclareEvents(*e);
    return e;
  }();
  return *events;
}

int Fail(const std::string& line) {
  corva::Log(line);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  corva::KeepSecretsOutOfCoreDumps();
  shell::Events& events = PageEvents();

  // 1. The update helper's mode, or an install swap that did not settle.
  update::Config config = corva::UpdateConfig();
  if (auto status = corva::SettleUpdates(config, argv)) return *status;
#ifdef CORVA_TEST_HOOKS
  corva::TestHook::PointUpdates(config);
  corva::TestHook hook(&events);
#endif

  // 2. The service address and the connection (connects on the first call).
  auto link = corva::OpenServiceLink(kDevRoutes);
  if (!link) return Fail(link.error().text());

  // 3. Desktop services, update manager, Google sign-in and the backend.
  corva::Program program(config, std::move(*link), events);

  // 4. The application and its main window.
  shell::AppOptions options = program.AppOptions(&corva::kPageAssets);
#ifdef CORVA_TEST_HOOKS
  hook.Wrap(options);
#endif
  if (auto opened = program.Open(std::move(options)); !opened) return Fail(opened.error().text());
#ifdef CORVA_TEST_HOOKS
  hook.Attach(program);
#endif

  // 5. Run until the user quits.
  if (auto ran = program.Run(argc, argv); !ran) return Fail(ran.error().text());
  return 0;
}
