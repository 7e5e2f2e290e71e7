// notifier: the desktop notifications of new messages, over the shell's
// notification service. A desktop without a notification service merely
// loses them: a failing start is logged once and every later call does
// nothing.
#ifndef CORVAMESH_DESKTOP_APP_NOTIFIER_H_
#define CORVAMESH_DESKTOP_APP_NOTIFIER_H_

#include <chrono>
#include <map>
#include <memory>
#include <optional>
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
// hundreds leaves one. The replacements themselves go at most every
// kReplaceSpacing, the latest message winning: the desktop can only replace
// a notification whose own id it has answered with, and a send per message
// would outrun its answers. Thread-safe.
class NotificationBursts {
 public:
  using Clock = std::chrono::steady_clock;
  // The least gap between two messages of a conversation that are each
  // shown on their own.
  static constexpr std::chrono::milliseconds kBurstGap{1000};
  // The least time between two sends of a conversation during a burst.
  static constexpr std::chrono::milliseconds kReplaceSpacing{250};

  struct Step {
    std::optional<shell::Notification> send;            // to show now
    std::optional<std::chrono::milliseconds> flush_in;  // then Flush after this long
  };
  // What to do for `message`, arriving at `now`.
  Step Next(const chat::NewMessage& message, Clock::time_point now);
  // The held-back latest notification of `chat_id`, to show now, if any.
  std::optional<shell::Notification> Flush(const std::string& chat_id, Clock::time_point now);

 private:
  struct Standing {
    std::string id;             // the notification the conversation's messages show in
    Clock::time_point last;     // its last message
    Clock::time_point sent_at;  // its last send
    std::optional<shell::Notification> held;
    bool flushing = false;  // a Flush is due
  };
  Mutex mu_;
  std::map<std::string, Standing> standing_ CORVA_GUARDED_BY(mu_);  // by conversation id
};

// Its start logs "notifications disabled: <reason>" when the notification
// service fails to start, and notifications stay off.
class Notifier : public OptionalService<shell::Notifications> {
 public:
  static constexpr char kServiceName[] = "CorvameshNotifier";

  explicit Notifier(shell::Notifications* ns);

  // Asks for permission; a refusal turns notifications off. Any thread.
  void Authorize();
  // Shows the notification of a new message when enabled, replacing the
  // conversation's standing one during a burst (NotificationBursts);
  // errors are ignored. Any thread.
  void Send(const chat::NewMessage& message);

  // The notification of a message:
  //   id     "msg-" chatId "-" threadId "-" messageId
  //   title  the sender name, + texts::kRepliedInThread for a thread reply
  //   body   the preview, texts::kNewMessage when empty
  //   data   chatId, threadId
  static shell::Notification Build(const chat::NewMessage& message);

  ~Notifier();
  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;

 private:
  // Shows what the bursts held back for `chat_id`; from a main-loop timer.
  void Flush(const std::string& chat_id);

  NotificationBursts bursts_;
  // The timers' way back here, emptied when the notifier goes.
  struct Alive {
    Mutex mu;
    Notifier* notifier CORVA_GUARDED_BY(mu);
  };
  std::shared_ptr<Alive> alive_;
};

}  // namespace corva

#endif  // CORVAMESH_DESKTOP_APP_NOTIFIER_H_
