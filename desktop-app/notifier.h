// notifier: the desktop notifications of new messages, over the shell's
// notification service. A desktop without a notification service merely
// loses them: a failing start is logged once and every later call does
// nothing.
#ifndef CORVAMESH_DESKTOP_APP_NOTIFIER_H_
#define CORVAMESH_DESKTOP_APP_NOTIFIER_H_

#include <chrono>
#include <map>
#include <string>

#include "desktop-app/internal/chat/records/shared_records.h"
#include "desktop-app/optional_service.h"
#include "desktop-app/shell/notifications.h"
#include "internal/threads/mutex.h"

namespace corva {

// The replacement of notifications during a burst. Ordinary traffic shows
// one notification per message, each with its own id; while a
// conversation's messages come faster than one a second, each new one
// takes the place of that conversation's standing notification (the same
// id, which the desktop replaces) instead of adding another, so a burst of
// hundreds leaves one. Thread-safe.
class NotificationBursts {
 public:
  using Clock = std::chrono::steady_clock;
  // The least gap between two messages of a conversation that are each
  // shown on their own.
  static constexpr std::chrono::milliseconds kBurstGap{1000};

  // The notification of `message`, arriving at `now`.
  shell::Notification Next(const chat::NewMessage& message, Clock::time_point now);

 private:
  struct Standing {
    std::string id;  // the notification the conversation's last message showed in
    Clock::time_point last;
  };
  Mutex mu_;
  std::map<std::string, Standing> standing_ CORVA_GUARDED_BY(mu_);  // by conversation id
};

// Its start logs "notifications disabled: <reason>" when the notification
// service fails to start, and notifications stay off.
class Notifier : public OptionalService<shell::Notifications> {
 public:
  static constexpr char kServiceName[] = "CorvameshNotifier";

  explicit Notifier(shell::Notifications* ns)
      : OptionalService(ns, kServiceName, "notifications") {}

  // Asks for permission; a refusal turns notifications off. Any thread.
  void Authorize();
  // Shows the notification of a new message when enabled, replacing the
  // conversation's standing one during a burst (NotificationBursts);
  // errors are ignored. Any thread.
  void Send(const chat::NewMessage& message);

  // The notification of a message:
  //   id     "msg-" chatId "-" threadId "-" messageId
  //   title  the sender name, + " replied in a thread" for a thread reply
  //   body   the preview, "New message" when empty
  //   data   chatId, threadId
  static shell::Notification Build(const chat::NewMessage& message);

 private:
  NotificationBursts bursts_;
};

}  // namespace corva

#endif  // CORVAMESH_DESKTOP_APP_NOTIFIER_H_
