#include "desktop-app/notifier.h"

#include "internal/log/log.h"

namespace corva {

shell::HookResult Notifier::ServiceStartup() {
  if (auto started = ns_->Startup(); !started) {
    Log("notifications disabled: " + started.error());
    return {};
  }
  enabled_.store(true);
  return {};
}

shell::HookResult Notifier::ServiceShutdown() {
  if (!enabled_.load()) return {};
  return ns_->Shutdown();
}

void Notifier::authorize() {
  if (!enabled_.load()) return;
  if (!ns_->Authorize()) enabled_.store(false);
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
  if (!enabled_.load()) return;
  // The service refuses an empty title (a nameless sender outside a
  // thread): that message goes unshown, silently.
  (void)ns_->Send(Build(message));
}

shell::Service Notifier::AsService() {
  shell::Service service;
  service.name = kServiceName;
  service.startup = [this] { return ServiceStartup(); };
  service.shutdown = [this] { return ServiceShutdown(); };
  return service;
}

}  // namespace corva
