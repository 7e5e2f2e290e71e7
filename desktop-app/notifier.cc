#include "desktop-app/notifier.h"

#include <string>

#include "desktop-app/internal/chat/base/texts.h"

namespace corva {

void Notifier::Authorize() {
  if (!enabled()) return;
  if (!platform()->Authorize()) Disable();
}

shell::Notification Notifier::Build(const chat::NewMessage& m) {
  shell::Notification n;
  n.id = "msg-" + m.chat_id + "-" + m.thread_id + "-" + m.message_id;
  n.title = m.thread_id.empty() ? m.sender_name
                                : m.sender_name + std::string(chat::texts::kRepliedInThread);
  n.body = m.preview.empty() ? std::string(chat::texts::kNewMessage) : m.preview;
  n.data = {{"chatId", m.chat_id}, {"threadId", m.thread_id}};
  return n;
}

void Notifier::Send(const chat::NewMessage& message) {
  if (!enabled()) return;
  // The service refuses an empty title (a nameless sender outside a
  // thread): that message goes unshown, silently.
  (void)platform()->Send(Build(message));
}

}  // namespace corva
