#include "desktop-app/notifier.h"

namespace corva {

void Notifier::Authorize() {
  if (!enabled()) return;
  if (!platform()->Authorize()) Disable();
}

shell::Notification Notifier::Build(const chat::NewMessage& m) {
  shell::Notification n;
  n.id = "msg-" + m.chatId + "-" + m.threadId + "-" + m.messageId;
  n.title = m.threadId.empty() ? m.senderName : m.senderName + " replied in a thread";
  n.body = m.preview.empty() ? "New message" : m.preview;
  n.data = {{"chatId", m.chatId}, {"threadId", m.threadId}};
  return n;
}

void Notifier::Send(const chat::NewMessage& message) {
  if (!enabled()) return;
  // The service refuses an empty title (a nameless sender outside a
  // thread): that message goes unshown, silently.
  (void)platform()->Send(Build(message));
}

}  // namespace corva
