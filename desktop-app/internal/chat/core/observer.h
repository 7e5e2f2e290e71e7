// What an area that keeps state of its own hears from the session core and
// tells it: the drop of the session (SessionObserver: the area forgets what
// belonged to it), and what the live stream asks and tells
// (StreamObserver: whether a new message is in what the page has open, and
// that the stream opened again).
//
// An area registers once while the Client is built: Session::Observe for
// the first, LiveStream::Observe (core_.stream().Observe) for the second.
// The core calls these with one of its locks held (Session's mu_, the
// stream's stream_mu_), so an implementation takes only its area's own
// lock, which is innermost in the order at the top of session.h, and calls
// nothing of the core but Session::Spawn, which takes only the task lock.
#ifndef CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_CORE_OBSERVER_H_
#define CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_CORE_OBSERVER_H_

#include "desktop-app/internal/chat/records/shared_records.h"

namespace chat {

class SessionObserver {
 public:
  // The session was dropped (a sign-out, an expiry, a switch, a new start,
  // the quit), after the generation was raised: forget what belonged to it.
  virtual void SessionDropped() {}

 protected:
  // Areas are held by value, never deleted through an observer.
  ~SessionObserver() = default;
};

class StreamObserver {
 public:
  // True when `message` belongs to what the page has open: its
  // conversation, or with `in_thread` its thread.
  virtual bool Shows(const NewMessage& /*message*/, bool /*in_thread*/) { return false; }
  // The live stream of the current session opened (first, or again after
  // a break): the service forgets with each stream what was subscribed on
  // it.
  virtual void StreamOpened() {}

 protected:
  ~StreamObserver() = default;
};

}  // namespace chat

#endif  // CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_CORE_OBSERVER_H_
