// notifier: the desktop notifications of new messages, over the shell's
// notification service. A desktop without a notification service merely
// loses them: a failing start is logged once and every later call does
// nothing.
#ifndef CORVAMESH_DESKTOP_APP_NOTIFIER_H_
#define CORVAMESH_DESKTOP_APP_NOTIFIER_H_

#include <atomic>

#include "desktop-app/internal/chat/shared_records.h"
#include "desktop-app/shell/notifications.h"
#include "desktop-app/shell/service.h"

namespace corva {

class Notifier {
 public:
  explicit Notifier(shell::Notifications* ns) : ns_(ns) {}

  static constexpr char kServiceName[] = "CorvameshNotifier";

  // Starts the notification service; on failure logs "notifications
  // disabled: <reason>" and stays off. Never fails.
  shell::HookResult ServiceStartup();
  // Shuts the service down when it was started.
  shell::HookResult ServiceShutdown();
  // Asks for permission; a refusal turns notifications off. Any thread.
  void authorize();
  // Shows the notification of a new message when enabled; errors are
  // ignored. Any thread.
  void send(const chat::NewMessage& message);

  // The notification of a message:
  //   id     "msg-" chatId "-" threadId "-" messageId
  //   title  the sender name, + " replied in a thread" for a thread reply
  //   body   the preview, "New message" when empty
  //   data   chatId, threadId
  static shell::Notification Build(const chat::NewMessage& message);

  // The service as registered with the shell (name and hooks, no methods).
  shell::Service AsService();

 private:
  shell::Notifications* ns_;
  std::atomic<bool> enabled_{false};
};

}  // namespace corva

#endif  // CORVAMESH_DESKTOP_APP_NOTIFIER_H_
