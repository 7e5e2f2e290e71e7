// What every area's class shares: the session core it works through and the
// one duty the client asks of it, putting its operations into the table.
#ifndef CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_AREAS_AREA_H_
#define CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_AREAS_AREA_H_

#include <vector>

#include "desktop-app/internal/chat/core/operation.h"
#include "desktop-app/internal/chat/core/session.h"

namespace chat {

// An area lives as a member of the Client beside the session core it is
// given, for the whole session, and is never copied: its operations are
// bound to this object. An area that keeps state of its own holds it under
// a lock of its own and registers with the core as a SessionObserver
// (core/observer.h) to forget it when the session drops, and with the live
// stream as a StreamObserver when the stream asks about it.
class Area {
 public:
  explicit Area(Session& core) : core_(core) {}
  Area(const Area&) = delete;
  Area& operator=(const Area&) = delete;

  // Puts the operations of this area into the operation table.
  virtual void Register(std::vector<Operation>& ops) = 0;

 protected:
  // Areas are held by value, never deleted through an Area*.
  ~Area() = default;

  Session& core_;
};

}  // namespace chat

#endif  // CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_AREAS_AREA_H_
