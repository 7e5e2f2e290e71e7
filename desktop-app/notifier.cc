#include "desktop-app/notifier.h"

namespace corva {

void Notifier::Authorize() {
  if (!enabled()) return;
  if (!platform()->Authorize()) Disable();
}

shell::Notification Notifier::Build(const chat::NewMessage& m) {
  shell::Notification n;
  n.id = "msg-" + m.chat_id + "-" + m.thread_id + "-" + m.message_id;
  n.title = m.thread_id.empty() ? m.sender_name : m.sender_name + " replied in a thread";
  n.body = m.preview.empty() ? "New message" : m.preview;
  n.data = {{"chatId", m.chat_id}, {"threadId", m.thread_id}};
  return n;
}

void Notifier::Send(const chat::NewMessage& message) {
  if (!enabled()) return;
  // The service refuses an empty title (a nameless sender outside a
  // thread): that message goes unshown, silently.
  (void)platform()->Send(bursts_.Next(message, NotificationBursts::Clock::now()));
}

shell::Notification NotificationBursts::Next(const chat::NewMessage& message,
                                             Clock::time_point now) {
  shell::Notification n = Notifier::Build(message);
  MutexLock lock(mu_);
  // Conversations quiet for longer than the gap have no burst to join.
  if (standing_.size() > 256) {
    std::erase_if(standing_,
                  [&](const auto& entry) { return now - entry.second.last >= kBurstGap; });
  }
  auto [it, fresh] = standing_.try_emplace(message.chat_id, Standing{n.id, now});
  if (!fresh) {
    if (now - it->second.last < kBurstGap) {
      n.id = it->second.id;
    } else {
      it->second.id = n.id;
    }
    it->second.last = now;
  }
  return n;
}

}  // namespace corva
