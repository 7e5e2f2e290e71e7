/*
 * Sends desktop notifications through the running GApplication and brings clicks on them back to
 * one callback. Startup must come first: it stores the bus and the application and installs the
 * click action. Send cleans the texts on the calling thread, then builds and sends the
 * notification on the main thread, with its id and data packed into the action's target; a click
 * hands that target back, and Respond passes it on. mu_ guards the shared state but is not held
 * during bus calls or the click callback.
 */
#include "desktop-app/shell/notifications.h"

#include <gio/gio.h>

#include <memory>
#include <optional>
#include <utility>

#include "desktop-app/shell/dispatch.h"
#include "desktop-app/shell/firewall.h"
#include "desktop-app/shell/gobject_ptr.h"
#include "internal/status/status.h"

namespace shell {
namespace {

constexpr char kClickAction[] = "corva-notification";

// GVariant strings must be valid UTF-8; text from the network may not be.
std::string Valid(const std::string& text) {
  // Invalid bytes become U+FFFD and valid text passes unchanged. The returned std::string is a
  // copy, made before the buffer is freed.
  g_autofree char* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  return valid;
}

struct Deleter {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};

// The answer of one call on the bus, or null when there was none.
std::unique_ptr<GVariant, Deleter> CallBus(GDBusConnection* bus, const char* name, const char* path,
                                           const char* iface, const char* method, GVariant* args,
                                           const GVariantType* reply_type) {
  g_autoptr(GError) error = nullptr;
  // Waits at most 2000 ms. A reply of another type than reply_type also counts as an error, so
  // callers can unpack a non-null answer without checking its type.
  return std::unique_ptr<GVariant, Deleter>(
      g_dbus_connection_call_sync(bus, name, path, iface, method, args, reply_type,
                                  G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error));
}

// Whether org.gtk.Notifications has an owner, asked as GLib asks when it
// picks the path of the application's first notification; nullopt when
// the bus did not answer.
std::optional<bool> GtkServerPresent(GDBusConnection* bus) {
  auto reply =
      CallBus(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
              "NameHasOwner", g_variant_new("(s)", "org.gtk.Notifications"), G_VARIANT_TYPE("(b)"));
  if (!reply) return std::nullopt;
  gboolean owned = FALSE;
  g_variant_get(reply.get(), "(b)", &owned);
  return owned != FALSE;
}

// Whether the freedesktop server lists "body-markup"; nullopt when it did
// not answer.
std::optional<bool> FreedesktopReadsMarkup(GDBusConnection* bus) {
  auto reply =
      CallBus(bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
              "org.freedesktop.Notifications", "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"));
  if (!reply) return std::nullopt;
  // Only the array is freed here: its strings belong to `list`, which therefore has to live until
  // the loop is done.
  g_autofree const char** caps = nullptr;
  GVariant* list = g_variant_get_child_value(reply.get(), 0);
  caps = g_variant_get_strv(list, nullptr);
  bool markup = false;
  for (const char** c = caps; c != nullptr && *c != nullptr; ++c) {
    if (g_str_equal(*c, "body-markup")) markup = true;
  }
  g_variant_unref(list);
  return markup;
}

}  // namespace

Notifications::~Notifications() {
  corva::MutexLock lock(mu_);
  app_.Reset();
  bus_.Reset();
}

HookResult Notifications::Startup() {
  g_autoptr(GError) error = nullptr;
  auto bus =
      GObjectPtr<GDBusConnection>::Adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
  if (!bus) return corva::Unexpected(std::string(error->message));
  // GLib only lends the default application, so a reference is added; the bus above comes with
  // one, which is adopted.
  auto app = GObjectPtr<GApplication>::Ref(g_application_get_default());
  if (!app) return corva::Unexpected(std::string("no running application"));
  {
    corva::MutexLock lock(mu_);
    bus_ = std::move(bus);
    app_ = app;
  }
  // The type is the id and the data map, and must match the target that Send attaches.
  g_autoptr(GSimpleAction) action = g_simple_action_new(kClickAction, G_VARIANT_TYPE("(sa{ss})"));
  g_signal_connect(
      action, "activate",
      G_CALLBACK(Guarded([](GSimpleAction*, GVariant* parameter, gpointer self) {
        NotificationResponse response;
        // A click that cannot be decoded still reaches the callback, with `error` set and the id
        // and data empty.
        if (parameter == nullptr || !g_variant_is_of_type(parameter, G_VARIANT_TYPE("(sa{ss})"))) {
          response.error = "notification response without its data";
        } else {
          const char* id = nullptr;
          GVariantIter* iter = nullptr;
          // The id, keys and values point into `parameter` and are copied into the response; the
          // iterator is allocated and must be freed.
          g_variant_get(parameter, "(&sa{ss})", &id, &iter);
          response.id = id;
          const char* key = nullptr;
          const char* value = nullptr;
          while (g_variant_iter_next(iter, "{&s&s}", &key, &value)) {
            response.data[key] = value;
          }
          g_variant_iter_free(iter);
        }
        static_cast<Notifications*>(self)->Respond(response);
      })),
      this);
  g_action_map_add_action(G_ACTION_MAP(app.get()), G_ACTION(action));
  return {};
}

// Taking the action off the application stops further clicks from reaching this object, to which
// the handler holds a bare pointer. With app_ gone, Send fails and sends still waiting for the
// main thread do nothing.
HookResult Notifications::Shutdown() {
  corva::MutexLock lock(mu_);
  if (app_) g_action_map_remove_action(G_ACTION_MAP(app_.get()), kClickAction);
  app_.Reset();
  bus_.Reset();
  return {};
}

void Notifications::OnResponse(std::function<void(const NotificationResponse&)> fn) {
  corva::MutexLock lock(mu_);
  on_response_ = std::move(fn);
}

// The callback is copied under the lock and run without it, so it may itself call Send or
// OnResponse, which take mu_.
void Notifications::Respond(const NotificationResponse& response) {
  std::function<void(const NotificationResponse&)> fn;
  {
    corva::MutexLock lock(mu_);
    fn = on_response_;
  }
  if (fn) fn(response);
}

// The body is made valid before it is escaped, as the escaping expects UTF-8: "a<b" becomes
// "a&lt;b". Should two data keys become equal once made valid, the later one wins.
Notification Notifications::ForServer(const Notification& n, bool body_is_markup) {
  std::string body = Valid(n.body);
  if (body_is_markup) {
    // Tags in other people's messages would otherwise be drawn, and
    // images that they name fetched.
    g_autofree char* escaped = g_markup_escape_text(body.c_str(), -1);
    body = escaped;
  }
  Notification wire{Valid(n.id), Valid(n.title), std::move(body), {}};
  for (const auto& [key, value] : n.data) wire.data[Valid(key)] = Valid(value);
  return wire;
}

bool Notifications::BodyIsMarkup() {
  GObjectPtr<GDBusConnection> bus;
  {
    corva::MutexLock lock(mu_);
    if (body_is_markup_) return *body_is_markup_;
    if (!bus_) return true;
    bus = bus_;
  }
  // GLib keeps the path it picks for the application's first notification,
  // so one answer holds for the rest of the run. Without an answer escaping
  // is the safe guess; ask again next time.
  std::optional<bool> markup = false;
  // The lock is not held while asking, as the two questions can take 2 seconds each. If the GTK
  // server is present the second is skipped and `markup` stays false. Threads that get here
  // together each ask and store their own answer.
  std::optional<bool> gtk = GtkServerPresent(bus.get());
  if (!gtk) return true;
  if (!*gtk) markup = FreedesktopReadsMarkup(bus.get());
  bus.Reset();
  if (!markup) return true;
  corva::MutexLock lock(mu_);
  body_is_markup_ = *markup;
  return *markup;
}

HookResult Notifications::Send(const Notification& n) {
  if (n.id.empty()) return corva::Unexpected(std::string("notification without an id"));
  if (n.title.empty()) return corva::Unexpected(std::string("notification without a title"));
  {
    corva::MutexLock lock(mu_);
    if (!app_) return corva::Unexpected(std::string("notifications are not started"));
  }
  // The capture is evaluated on the calling thread, so the wait for the bus happens there, and the
  // task owns its own copy of the texts. BodyIsMarkup takes mu_, so the lock above must be
  // released by now.
  RunOnMain([this, n = ForServer(n, BodyIsMarkup())] {
    GObjectPtr<GApplication> app;
    {
      corva::MutexLock lock(mu_);
      // Shutdown may have run since the check above.
      if (!app_) return;
      app = app_;
    }
    g_autoptr(GNotification) notification = g_notification_new(n.title.c_str());
    if (!n.body.empty()) g_notification_set_body(notification, n.body.c_str());
    // The builder is given its type up front so that empty data still makes a valid empty map.
    // g_variant_new below consumes it, so it needs no clearing.
    GVariantBuilder data;
    g_variant_builder_init(&data, G_VARIANT_TYPE("a{ss}"));
    for (const auto& [key, value] : n.data) {
      g_variant_builder_add(&data, "{ss}", key.c_str(), value.c_str());
    }
    // The "app." prefix makes GLib look the action up on the application, where Startup added it
    // under the bare name.
    g_notification_set_default_action_and_target_value(
        notification, (std::string("app.") + kClickAction).c_str(),
        g_variant_new("(sa{ss})", n.id.c_str(), &data));
    g_application_send_notification(app.get(), n.id.c_str(), notification);
  });
  return {};
}

}  // namespace shell
