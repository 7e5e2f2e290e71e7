// Time, for the backend's waits (reconnect back-off and the like), so tests
// can run them without sleeping.
#ifndef CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_CORE_CLOCK_H_
#define CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_CORE_CLOCK_H_

#include <chrono>
#include <memory>

#include "desktop-app/internal/net/context.h"

namespace chat {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::system_clock::time_point Now() = 0;
  // Waits `delay` or until `ctx` is done, whichever comes first. Returns
  // true when the whole delay passed.
  virtual bool Sleep(const std::shared_ptr<net::Context>& ctx, std::chrono::milliseconds delay) = 0;
};
std::shared_ptr<Clock> SystemClock();

}  // namespace chat

#endif  // CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_CORE_CLOCK_H_
