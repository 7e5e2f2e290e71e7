// Desktop notifications through GNotification (on Linux: GNOME Shell's
// org.gtk.Notifications when it is on the session bus, else the freedesktop
// Notifications service), with a click callback.
//
// Every notification gets a default action, so a click on it comes back to
// the response callback with the notification's user data.
#ifndef CORVAMESH_DESKTOP_APP_SHELL_NOTIFICATIONS_H_
#define CORVAMESH_DESKTOP_APP_SHELL_NOTIFICATIONS_H_

#include <functional>
#include <map>
#include <optional>
#include <string>

#include "desktop-app/shell/gobject_ptr.h"
#include "desktop-app/shell/service.h"
#include "internal/threads/mutex.h"

typedef struct _GApplication GApplication;
typedef struct _GDBusConnection GDBusConnection;

namespace shell {

struct Notification {
  std::string id;                           // a later notification with the same id replaces it
  std::string title;                        // plain text: never interpreted as markup
  std::string body;                         // plain text: never interpreted as markup
  std::map<std::string, std::string> data;  // user data handed back on a click
};

struct NotificationResponse {
  std::string id;
  std::map<std::string, std::string> data;
  std::string error;  // non-empty when the click could not be decoded
};

class Notifications {
 public:
  Notifications() = default;
  ~Notifications();
  Notifications(const Notifications&) = delete;
  Notifications& operator=(const Notifications&) = delete;

  // Connects to the session bus and installs the click action on the
  // running application. Call on the main thread from a service's start-up
  // hook. Fails with GLib's text when there is no session bus.
  [[nodiscard]] HookResult Startup();
  // Withdraws nothing (notifications outlive the program) and drops the bus.
  [[nodiscard]] HookResult Shutdown();

  // Asks for permission to notify. Always granted on Linux.
  bool Authorize() { return true; }

  // Shows a notification. Fails without a started service, or with an empty
  // id or title. Returns before the notification is on screen (the send
  // itself runs on the main thread). Safe from any thread; may block for a
  // moment on the first call to learn whether the body is read as markup.
  [[nodiscard]] HookResult Send(const Notification& notification);

  // The click callback; runs on the main thread.
  void OnResponse(std::function<void(const NotificationResponse&)> fn);

  // The notification as it goes on the wire, for a path that does (or does
  // not) read the body as markup: every text made valid UTF-8, and the
  // body escaped where it is read as markup, so a message can never become
  // tags or fetch a picture. The title is never escaped: no path reads it
  // as markup, and an escaped one would show its entities. Exposed for
  // tests.
  static Notification ForServer(const Notification& notification, bool body_is_markup);

 private:
  // Whether the path GLib sends through reads the body as markup: only the
  // freedesktop server does, and only when it lists "body-markup"; when
  // org.gtk.Notifications has an owner (GNOME Shell) GLib sends there, and
  // that path shows title and body as plain text.
  bool BodyIsMarkup();
  void Respond(const NotificationResponse& response);

  corva::Mutex mu_;
  GObjectPtr<GApplication> app_ CORVA_GUARDED_BY(mu_);
  GObjectPtr<GDBusConnection> bus_ CORVA_GUARDED_BY(mu_);
  std::optional<bool> body_is_markup_ CORVA_GUARDED_BY(mu_);
  std::function<void(const NotificationResponse&)> on_response_ CORVA_GUARDED_BY(mu_);
};

}  // namespace shell

#endif  // CORVAMESH_DESKTOP_APP_SHELL_NOTIFICATIONS_H_
