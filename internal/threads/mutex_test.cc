/*
 * Checks that locks exclude and waits wake, with a second thread as the witness in every test.
 */
#include "internal/threads/mutex.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace corva {
namespace {

using std::chrono::milliseconds;

TEST(MutexTest, LockExcludesOthersUntilReleased) {
  Mutex mu;
  {
    MutexLock lock(mu);
    // TryLock runs on another thread because std::mutex leaves try_lock undefined for the thread
    // that already holds it.
    std::thread([&] { EXPECT_FALSE(mu.TryLock()); }).join();
    lock.Unlock();
    std::thread([&] {
      if (mu.TryLock()) {
        mu.Unlock();
      } else {
        ADD_FAILURE() << "still locked after Unlock";
      }
    }).join();
    lock.Lock();
    std::thread([&] { EXPECT_FALSE(mu.TryLock()); }).join();
  }
  if (mu.TryLock()) {
    mu.Unlock();
  } else {
    ADD_FAILURE() << "still locked after the scope";
  }
}

TEST(CondVarTest, WaitReturnsWithTheLockHeldOnceThePredicateHolds) {
  Mutex mu;
  CondVar cv;
  int stage = 0;
  std::thread other([&] {
    for (int i = 1; i <= 3; ++i) {
      MutexLock lock(mu);
      stage = i;
      cv.NotifyAll();
    }
  });
  {
    MutexLock lock(mu);
    cv.Wait(mu, [&] { return stage == 3; });
    EXPECT_EQ(stage, 3);
    // Still held: another thread cannot take it.
    std::thread([&] { EXPECT_FALSE(mu.TryLock()); }).join();
  }
  other.join();
}

TEST(CondVarTest, TimedWaitsTellATimeoutFromANotification) {
  Mutex mu;
  CondVar cv;
  bool ready = false;
  MutexLock lock(mu);
  EXPECT_FALSE(cv.WaitFor(mu, milliseconds(20), [&] { return ready; }));
  // This thread blocks until the WaitFor below releases mu, so it cannot set ready before that
  // wait starts.
  std::thread other([&] {
    MutexLock inner(mu);
    ready = true;
    cv.NotifyOne();
  });
  EXPECT_TRUE(cv.WaitFor(mu, std::chrono::seconds(30), [&] { return ready; }));
  // Released before the join, so that the thread can still get mu and finish should the wait have
  // timed out.
  lock.Unlock();
  other.join();
}

}  // namespace
}  // namespace corva
