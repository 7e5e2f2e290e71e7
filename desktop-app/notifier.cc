#include "desktop-app/notifier.h"

namespace corva {

void Notifier::authorize() {
  if (!enabled()) return;
  if (!platform()->Authorize()) disable();
}

shell::Notification Notifier::Build(const chat::NewMessage& m) {
  shell::Notification n;
  n.id = "msg-" + m.chatId + "-" + m.threadId + "-" + m.messageId;
  n.title = m.threadId.empty() ? m.senderName : m.senderName + " replied in a thread";
  n.body = m.preview.empty() ? "New message" : m.preview;
  n.data = {{"chatId", m.chatId}, {"threadId", m.threadId}};
  return n;
}

void Notifier::send(const chat::NewMessage& message) {
  if (!enabled()) return;
  // The service refuses an empty title (a nameless sender outside a
  // thread): that message goes unshown, silently.
  (void)platform()->Send(Build(message));
}

}  // namespace corva
