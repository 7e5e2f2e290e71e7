// notifier: the desktop notifications of new messages, over the shell's
// notification service. A desktop without a notification service merely
// loses them: a failing start is logged once and every later call does
// nothing.
#ifndef CORVAMESH_DESKTOP_APP_NOTIFIER_H_
#define CORVAMESH_DESKTOP_APP_NOTIFIER_H_

#include "desktop-app/internal/chat/records/shared_records.h"
#include "desktop-app/optional_service.h"
#include "desktop-app/shell/notifications.h"

namespace corva {

// Its start logs "notifications disabled: <reason>" when the notification
// service fails to start, and notifications stay off.
class Notifier : public OptionalService<shell::Notifications> {
 public:
  static constexpr char kServiceName[] = "CorvameshNotifier";

  explicit Notifier(shell::Notifications* ns)
      : OptionalService(ns, kServiceName, "notifications") {}

  // Asks for permission; a refusal turns notifications off. Any thread.
  void Authorize();
  // Shows the notification of a new message when enabled; errors are
  // ignored. Any thread.
  void Send(const chat::NewMessage& message);

  // The notification of a message:
  //   id     "msg-" chatId "-" threadId "-" messageId
  //   title  the sender name, + texts::kRepliedInThread for a thread reply
  //   body   the preview, texts::kNewMessage when empty
  //   data   chatId, threadId
  static shell::Notification Build(const chat::NewMessage& message);
};

}  // namespace corva

#endif  // CORVAMESH_DESKTOP_APP_NOTIFIER_H_
