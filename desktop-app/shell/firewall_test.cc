// Callbacks that GLib calls may throw: the exception is logged, the
// emission and the main loop go on, and the callback's caller sees the
// fallback value.
#include "desktop-app/shell/firewall.h"

#include <gio/gio.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "desktop-app/shell/dispatch.h"

namespace shell {
namespace {

using ::testing::HasSubstr;

// Has no lambda type for Guarded to wrap, so its table row goes through WrapFunction and Call
// instead.
gboolean Throws(gpointer) { throw std::runtime_error("plain function"); }

TEST(Firewall, ASignalHandlerThatThrowsIsLoggedAndTheEmissionGoesOn) {
  GSimpleAction* action = g_simple_action_new("act", nullptr);
  int later_handlers = 0;
  // Connected before the counting handler, so the throw comes first in each emission and the count
  // shows that GLib went on to the next handler.
  g_signal_connect(action, "activate", G_CALLBACK(Guarded([](GSimpleAction*, GVariant*, gpointer) {
                     throw std::runtime_error("boom in a handler");
                   })),
                   nullptr);
  g_signal_connect(
      action, "activate",
      G_CALLBACK(Guarded([](GSimpleAction*, GVariant*, gpointer n) { ++*static_cast<int*>(n); })),
      &later_handlers);
  ::testing::internal::CaptureStderr();
  // Activated twice, so that the count reaches 2 only if the action still emits after the first
  // throw.
  g_action_activate(G_ACTION(action), nullptr);
  g_action_activate(G_ACTION(action), nullptr);
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(later_handlers, 2);
  EXPECT_THAT(log, HasSubstr("callback threw: boom in a handler; carrying on"));
  g_object_unref(action);
}

// Calls the guarded pointers directly, without a main loop. The row that throws "y" names
// G_SOURCE_CONTINUE and gets TRUE back, where the zero value would be FALSE; the row that does not
// throw returns its own FALSE although its fallback is TRUE.
TEST(Firewall, ACallbackThatThrowsReturnsItsFallback) {
  struct Case {
    const char* name;
    gboolean (*fn)(gpointer);
    gboolean want;
    const char* logged;
  } cases[] = {
      {"zero value", Guarded([](gpointer) -> gboolean { throw std::runtime_error("x"); }), FALSE,
       "threw: x"},
      {"named fallback",
       Guarded<G_SOURCE_CONTINUE>([](gpointer) -> gboolean { throw std::runtime_error("y"); }),
       G_SOURCE_CONTINUE, "threw: y"},
      {"not a std::exception", Guarded<TRUE>([](gpointer) -> gboolean { throw 42; }), TRUE,
       "threw an exception of unknown type"},
      {"plain function", Guarded<&Throws, TRUE>(), TRUE, "threw: plain function"},
      {"no throw", Guarded<TRUE>([](gpointer) -> gboolean { return FALSE; }), FALSE, ""},
  };
  for (const Case& c : cases) {
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(c.fn(nullptr), c.want) << c.name;
    std::string log = ::testing::internal::GetCapturedStderr();
    // A row without an expected text needs the whole log to be empty; a substring match would
    // accept any output there.
    if (*c.logged != '\0') {
      EXPECT_THAT(log, HasSubstr(c.logged)) << c.name;
    } else {
      EXPECT_EQ(log, "") << c.name;
    }
  }
}

TEST(Firewall, WorkOnTheMainThreadThatThrowsLeavesTheLoopRunning) {
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  int ran = 0;
  ::testing::internal::CaptureStderr();
  // All three are queued before the loop runs and have equal priority, so they run in this order
  // and the quit comes last. The captured locals outlive the work because g_main_loop_run returns
  // only after that.
  RunOnMain([] { throw std::runtime_error("boom on main"); });
  RunOnMain([&] { ++ran; });
  RunOnMain([&] { g_main_loop_quit(loop); });
  g_main_loop_run(loop);
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(ran, 1);
  EXPECT_THAT(log, HasSubstr("work on the main thread threw: boom on main; carrying on"));
  g_main_loop_unref(loop);
}

}  // namespace
}  // namespace shell
