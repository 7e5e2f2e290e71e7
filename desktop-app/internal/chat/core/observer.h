// What an area that keeps state of its own hears from the session core and
// tells it: the drop of the session (so that the area forgets what belonged
// to it), and what the page has open (for the notification flag and the
// thread subscription).
//
// An area registers once with Session::Observe while the Client is built.
// The core calls these with its session lock (Session's mu_) held, so an
// implementation takes only its area's own lock, which is innermost in the
// order at the top of session.h, and calls nothing of the Session.
#ifndef CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_CORE_OBSERVER_H_
#define CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_CORE_OBSERVER_H_

#include <optional>
#include <string>

#include "desktop-app/internal/chat/records/shared_records.h"

namespace chat {

// The thread that the page views: its conversation and parent message id.
struct ThreadView {
  std::string chat;
  std::string parent;  // empty: none
};

class SessionObserver {
 public:
  // The session was dropped (a sign-out, an expiry, a switch, a new start,
  // the quit), after the generation was raised: forget what belonged to it.
  virtual void SessionDropped() {}
  // True when `message` belongs to what the page has open: its
  // conversation, or with `in_thread` its thread.
  virtual bool Shows(const NewMessage& /*message*/, bool /*in_thread*/) { return false; }
  // The thread that the page views, from the area that keeps it; nullopt
  // from the others.
  virtual std::optional<ThreadView> ViewedThread() { return std::nullopt; }

 protected:
  // Areas are held by value, never deleted through an observer.
  ~SessionObserver() = default;
};

}  // namespace chat

#endif  // CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_CORE_OBSERVER_H_
