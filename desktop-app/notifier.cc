/*
 * Turns new chat messages into desktop notifications and thins out bursts per conversation. Send
 * asks NotificationBursts::Next, which under its own lock either hands back a notification to show
 * at once or holds it and names a delay. For a delay, Send sets a GLib timer whose callback goes
 * through Flush to show the latest one held. Timers reach the notifier only through the shared
 * Alive record, so one may fire after the notifier is gone.
 */
#include "desktop-app/notifier.h"

#include <glib.h>

#include <algorithm>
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

Notifier::Notifier(shell::Notifications* ns)
    : OptionalService(ns, kServiceName, "notifications"), alive_(std::make_shared<Alive>()) {
  MutexLock lock(alive_->mu);
  alive_->notifier = this;
}

Notifier::~Notifier() {
  // Waits out a timer callback that is inside Flush, since it holds the same lock; later ones find
  // null and do nothing.
  MutexLock lock(alive_->mu);
  alive_->notifier = nullptr;
}

void Notifier::Send(const chat::NewMessage& message) {
  if (!enabled()) return;
  NotificationBursts::Step step = bursts_.Next(message, NotificationBursts::Clock::now());
  // The service refuses an empty title (a nameless sender outside a
  // thread): that message goes unshown, silently.
  if (step.send) (void)platform()->Send(*step.send);
  if (!step.flush_in) return;
  struct Due {
    std::shared_ptr<Alive> alive;
    std::string chat_id;
  };
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(step.flush_in->count()),
      [](gpointer data) -> gboolean {
        auto* due = static_cast<Due*>(data);
        MutexLock lock(due->alive->mu);
        if (due->alive->notifier) due->alive->notifier->Flush(due->chat_id);
        return G_SOURCE_REMOVE;
      },
      new Due{alive_, message.chat_id}, [](gpointer data) { delete static_cast<Due*>(data); });
}

void Notifier::Flush(const std::string& chat_id) {
  auto held = bursts_.Flush(chat_id, NotificationBursts::Clock::now());
  if (held && enabled()) (void)platform()->Send(*held);
}

NotificationBursts::Step NotificationBursts::Next(const chat::NewMessage& message,
                                                  Clock::time_point now) {
  shell::Notification n = Notifier::Build(message);
  MutexLock lock(mu_);
  // Conversations quiet for longer than the gap have no burst to join.
  if (standing_.size() > 256) {
    // An entry with a Flush due stays, or its held message would be lost.
    std::erase_if(standing_, [&](const auto& entry) {
      return !entry.second.flushing && now - entry.second.last >= kBurstGap;
    });
  }
  auto [it, fresh] = standing_.try_emplace(message.chat_id);
  Standing& standing = it->second;
  // The gap runs from the last message, not the last send: 900 ms after it joins the burst, 1000
  // ms starts afresh with a new id.
  const bool burst = !fresh && now - standing.last < kBurstGap;
  standing.last = now;
  if (!burst) {
    standing.id = n.id;
    standing.sent_at = now;
    standing.held.reset();
    return Step{std::move(n), std::nullopt};
  }
  n.id = standing.id;
  if (!standing.flushing && now - standing.sent_at >= kReplaceSpacing) {
    standing.sent_at = now;
    return Step{std::move(n), std::nullopt};
  }
  // With messages at 0, 100 and 200 ms, the first is sent, the second waits 150 ms, the third only
  // replaces it, and the flush sends the third under the first's id.
  standing.held = std::move(n);
  if (standing.flushing) return Step{};
  standing.flushing = true;
  const auto wait = std::max<Clock::duration>(Clock::duration::zero(),
                                              kReplaceSpacing - (now - standing.sent_at));
  return Step{std::nullopt, std::chrono::ceil<std::chrono::milliseconds>(wait)};
}

std::optional<shell::Notification> NotificationBursts::Flush(const std::string& chat_id,
                                                             Clock::time_point now) {
  MutexLock lock(mu_);
  auto it = standing_.find(chat_id);
  if (it == standing_.end()) return std::nullopt;
  // Cleared even with nothing held, or later messages of a burst would be held with no timer to
  // send them.
  it->second.flushing = false;
  if (!it->second.held) return std::nullopt;
  it->second.sent_at = now;
  std::optional<shell::Notification> held = std::move(it->second.held);
  // Moving from an optional leaves it engaged; only the reset marks nothing as held.
  it->second.held.reset();
  return held;
}

}  // namespace corva
