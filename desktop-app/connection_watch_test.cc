// The connection watch against GLib's own network monitor and a stand-in
// for logind on a private bus that plays the system bus.
#include "desktop-app/connection_watch.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <vector>

namespace corva {
namespace {

// Runs the default main context until `done` holds or two seconds passed.
template <class Done>
bool Spin(Done done) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (!done() && std::chrono::steady_clock::now() < give_up) {
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(5'000);
  }
  return done();
}

// For a short while, to show that nothing comes.
void SpinFor(std::chrono::milliseconds span) {
  const auto until = std::chrono::steady_clock::now() + span;
  while (std::chrono::steady_clock::now() < until) {
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(5'000);
  }
}

class ConnectionWatchTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The private session bus of the test run stands in for the system
    // bus, before anything in the process opens one.
    const char* session = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    ASSERT_NE(session, nullptr) << "run under a private bus";
    setenv("DBUS_SYSTEM_BUS_ADDRESS", session, 1);
  }
};

using Change = ConnectionWatch::Change;

// A burst comes once, as a network change unless the monitor said on the
// way that no network was available.
TEST_F(ConnectionWatchTest, NetworkChangesComeOnceForABurst) {
  struct Case {
    const char* name;
    std::vector<gboolean> available;  // the burst's signals
    Change expected;
  };
  const std::vector<Case> cases = {
      {"routes changed", {TRUE, TRUE, TRUE}, Change::kNetworkChanged},
      {"the network went away", {TRUE, FALSE}, Change::kNetworkGone},
      {"gone and back within the burst", {FALSE, TRUE}, Change::kNetworkGone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Change> changes;
    ConnectionWatch watch([&](Change change) { changes.push_back(change); });
    GNetworkMonitor* monitor = g_network_monitor_get_default();
    for (gboolean available : c.available) {
      g_signal_emit_by_name(monitor, "network-changed", available);
    }
    ASSERT_TRUE(Spin([&] { return !changes.empty(); }));
    SpinFor(std::chrono::milliseconds(500));
    EXPECT_EQ(changes, std::vector<Change>{c.expected});
  }
}

TEST_F(ConnectionWatchTest, WakingFromSleepCountsGoingToSleepDoesNot) {
  int changes = 0;
  std::vector<Change> kinds;
  ConnectionWatch watch([&](Change change) {
    ++changes;
    kinds.push_back(change);
  });
  // logind itself: its own connection, owning its name.
  GError* error = nullptr;
  GDBusConnection* logind = g_dbus_connection_new_for_address_sync(
      std::getenv("DBUS_SYSTEM_BUS_ADDRESS"),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  ASSERT_NE(logind, nullptr) << error->message;
  GVariant* owned = g_dbus_connection_call_sync(
      logind, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "RequestName", g_variant_new("(su)", "org.freedesktop.login1", 0u), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  ASSERT_NE(owned, nullptr) << error->message;
  g_variant_unref(owned);
  // The watch subscribes once it has the bus.
  SpinFor(std::chrono::milliseconds(300));
  auto prepare = [&](bool sleeping) {
    ASSERT_TRUE(g_dbus_connection_emit_signal(logind, nullptr, "/org/freedesktop/login1",
                                              "org.freedesktop.login1.Manager", "PrepareForSleep",
                                              g_variant_new("(b)", sleeping), &error));
    g_dbus_connection_flush_sync(logind, nullptr, nullptr);
  };
  prepare(true);
  SpinFor(std::chrono::milliseconds(600));
  EXPECT_EQ(changes, 0);
  prepare(false);
  EXPECT_TRUE(Spin([&] { return changes == 1; }));
  EXPECT_EQ(kinds, std::vector<Change>{Change::kWoke});
  // A wake counts as one even with a network change in its burst.
  prepare(false);
  g_signal_emit_by_name(g_network_monitor_get_default(), "network-changed", TRUE);
  EXPECT_TRUE(Spin([&] { return changes == 2; }));
  EXPECT_EQ(kinds, (std::vector<Change>{Change::kWoke, Change::kWoke}));
  g_object_unref(logind);
}

TEST_F(ConnectionWatchTest, NothingAfterTheWatchIsGone) {
  int changes = 0;
  {
    ConnectionWatch watch([&](Change) { ++changes; });
    g_signal_emit_by_name(g_network_monitor_get_default(), "network-changed", TRUE);
  }
  SpinFor(std::chrono::milliseconds(500));
  EXPECT_EQ(changes, 0);
}

}  // namespace
}  // namespace corva
