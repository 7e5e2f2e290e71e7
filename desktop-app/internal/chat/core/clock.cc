// The clock of the program: the system's time and a wait that the context
// cuts short.
#include "desktop-app/internal/chat/core/clock.h"

#include "internal/threads/mutex.h"

namespace chat {
namespace {

class SystemClockImpl final : public Clock {
 public:
  std::chrono::system_clock::time_point Now() override { return std::chrono::system_clock::now(); }
  bool Sleep(const std::shared_ptr<net::Context>& ctx, std::chrono::milliseconds delay) override {
    corva::Mutex mu;
    corva::CondVar cv;
    bool woken = false;  // guarded by mu
    int id = ctx->OnCancel([&] {
      corva::MutexLock lock(mu);
      woken = true;
      cv.NotifyAll();
    });
    corva::MutexLock lock(mu);
    bool slept = !cv.WaitFor(mu, delay, [&] { return woken; });
    lock.Unlock();
    ctx->Remove(id);
    return slept && !ctx->Done();
  }
};

}  // namespace

std::shared_ptr<Clock> SystemClock() { return std::make_shared<SystemClockImpl>(); }

}  // namespace chat
