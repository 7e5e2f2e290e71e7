#include "desktop-app/connection_watch.h"

#include <gio/gio.h>

#include "desktop-app/shell/firewall.h"
#include "desktop-app/shell/gobject_ptr.h"

namespace corva {
namespace {

// One network change comes as several signals (an address, a route, the
// default route): they are answered once, this long after the first.
constexpr guint kSettleMs = 300;

}  // namespace

struct ConnectionWatch::State {
  std::function<void(Change)> changed;
  GNetworkMonitor* monitor = nullptr;  // the process's, not ours to free
  gulong network_handler = 0;
  shell::GObjectPtr<GCancellable> cancellable;
  shell::GObjectPtr<GDBusConnection> system_bus;
  guint sleep_subscription = 0;
  guint timer = 0;
  bool network_gone = false;  // in the burst so far
  bool woke = false;          // in the burst so far

  void Soon() {
    if (timer != 0) return;
    timer = g_timeout_add(kSettleMs, shell::Guarded<&State::Fire>(), this);
  }
  static gboolean Fire(gpointer data) {
    auto* state = static_cast<State*>(data);
    state->timer = 0;
    const Change change = state->woke           ? Change::kWoke
                          : state->network_gone ? Change::kNetworkGone
                                                : Change::kNetworkChanged;
    state->woke = false;
    state->network_gone = false;
    state->changed(change);
    return G_SOURCE_REMOVE;
  }
  static void OnNetworkChanged(GNetworkMonitor*, gboolean available, gpointer data) {
    auto* state = static_cast<State*>(data);
    if (!available) state->network_gone = true;
    state->Soon();
  }
  static void OnSleep(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                      GVariant* parameters, gpointer data) {
    gboolean going_to_sleep = TRUE;
    if (g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) {
      g_variant_get(parameters, "(b)", &going_to_sleep);
    }
    if (going_to_sleep) return;
    auto* state = static_cast<State*>(data);
    state->woke = true;
    state->Soon();
  }
  static void OnSystemBus(GObject*, GAsyncResult* result, gpointer data) {
    GError* error = nullptr;
    auto bus = shell::GObjectPtr<GDBusConnection>::Adopt(g_bus_get_finish(result, &error));
    if (!bus) {
      // Cancelled: the watch is gone and `data` with it. Otherwise there
      // is no system bus (containers, some sessions): only the network
      // is watched.
      g_error_free(error);
      return;
    }
    auto* state = static_cast<State*>(data);
    state->sleep_subscription = g_dbus_connection_signal_subscribe(
        bus.get(), "org.freedesktop.login1", "org.freedesktop.login1.Manager", "PrepareForSleep",
        "/org/freedesktop/login1", nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        shell::Guarded<&State::OnSleep>(), state, nullptr);
    state->system_bus = std::move(bus);
  }
};

ConnectionWatch::ConnectionWatch(std::function<void(Change)> changed)
    : state_(std::make_unique<State>()) {
  state_->changed = std::move(changed);
  state_->monitor = g_network_monitor_get_default();
  if (state_->monitor != nullptr) {
    state_->network_handler =
        g_signal_connect(state_->monitor, "network-changed",
                         G_CALLBACK(shell::Guarded<&State::OnNetworkChanged>()), state_.get());
  }
  state_->cancellable = shell::GObjectPtr<GCancellable>::Adopt(g_cancellable_new());
  g_bus_get(G_BUS_TYPE_SYSTEM, state_->cancellable.get(), shell::Guarded<&State::OnSystemBus>(),
            state_.get());
}

ConnectionWatch::~ConnectionWatch() {
  g_cancellable_cancel(state_->cancellable.get());
  if (state_->network_handler != 0)
    g_signal_handler_disconnect(state_->monitor, state_->network_handler);
  if (state_->system_bus) {
    g_dbus_connection_signal_unsubscribe(state_->system_bus.get(), state_->sleep_subscription);
  }
  if (state_->timer != 0) g_source_remove(state_->timer);
}

}  // namespace corva
