// A mutex, its scoped lock and a condition variable that Clang's thread-safety
// analysis understands (libstdc++'s std::mutex carries no annotations), and
// macros over Clang's attributes to state which lock guards which field and in
// which order locks nest. Under GCC the macros are empty and the classes are
// thin wrappers over the standard ones.
//
//   class Counter {
//    public:
//     void Add() CORVA_EXCLUDES(mu_) {
//       corva::MutexLock lock(mu_);
//       ++count_;
//     }
//    private:
//     corva::Mutex mu_;
//     int count_ CORVA_GUARDED_BY(mu_) = 0;
//   };
//
// The analysis runs in the lint build (clang-tidy with -Wthread-safety), where
// reading `count_` without `mu_`, or taking two locks against their declared
// order (CORVA_ACQUIRED_AFTER), is an error.
#ifndef CORVAMESH_INTERNAL_THREADS_MUTEX_H_
#define CORVAMESH_INTERNAL_THREADS_MUTEX_H_

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>

#if defined(__clang__)
#define CORVA_THREAD_ATTRIBUTE(x) __attribute__((x))
#else
#define CORVA_THREAD_ATTRIBUTE(x)
#endif

// A class whose objects are locks.
#define CORVA_CAPABILITY(name) CORVA_THREAD_ATTRIBUTE(capability(name))
// A class whose objects hold a lock for their lifetime (RAII).
#define CORVA_SCOPED_CAPABILITY CORVA_THREAD_ATTRIBUTE(scoped_lockable)
// A field read or written only with the lock held.
#define CORVA_GUARDED_BY(lock) CORVA_THREAD_ATTRIBUTE(guarded_by(lock))
// A pointer whose target is read or written only with the lock held.
#define CORVA_PT_GUARDED_BY(lock) CORVA_THREAD_ATTRIBUTE(pt_guarded_by(lock))
// Lock order: this lock is taken only after (inside) the named ones ...
#define CORVA_ACQUIRED_AFTER(...) CORVA_THREAD_ATTRIBUTE(acquired_after(__VA_ARGS__))
// ... or only before (outside) them.
#define CORVA_ACQUIRED_BEFORE(...) CORVA_THREAD_ATTRIBUTE(acquired_before(__VA_ARGS__))
// A function called with the locks held, which it leaves held.
#define CORVA_REQUIRES(...) CORVA_THREAD_ATTRIBUTE(requires_capability(__VA_ARGS__))
// A function called without the locks held (it takes them itself).
#define CORVA_EXCLUDES(...) CORVA_THREAD_ATTRIBUTE(locks_excluded(__VA_ARGS__))
// A function that takes, or releases, the locks.
#define CORVA_ACQUIRE(...) CORVA_THREAD_ATTRIBUTE(acquire_capability(__VA_ARGS__))
#define CORVA_RELEASE(...) CORVA_THREAD_ATTRIBUTE(release_capability(__VA_ARGS__))
// A function that takes the lock when it returns `result`.
#define CORVA_TRY_ACQUIRE(...) CORVA_THREAD_ATTRIBUTE(try_acquire_capability(__VA_ARGS__))
// A function that checks (or merely promises) that the lock is held.
#define CORVA_ASSERT_CAPABILITY(lock) CORVA_THREAD_ATTRIBUTE(assert_capability(lock))
// A function that returns a reference to the lock.
#define CORVA_RETURN_CAPABILITY(lock) CORVA_THREAD_ATTRIBUTE(lock_returned(lock))
// Leaves a function out of the analysis; say why beside every use.
#define CORVA_NO_THREAD_SAFETY_ANALYSIS CORVA_THREAD_ATTRIBUTE(no_thread_safety_analysis)

namespace corva {

class CondVar;

// Tells MutexLock to take over a lock already held (after a TryLock).
struct AdoptLock {
  explicit AdoptLock() = default;
};
inline constexpr AdoptLock kAdoptLock{};

// A non-recursive mutex. Prefer MutexLock over calling Lock and Unlock.
class CORVA_CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void Lock() CORVA_ACQUIRE() { mu_.lock(); }
  void Unlock() CORVA_RELEASE() { mu_.unlock(); }
  [[nodiscard]] bool TryLock() CORVA_TRY_ACQUIRE(true) { return mu_.try_lock(); }
  // Tells the analysis the caller holds this lock where it cannot see it (a
  // callback run under the lock); checks nothing at run time.
  void AssertHeld() const CORVA_ASSERT_CAPABILITY(this) {}

 private:
  friend class CondVar;
  std::mutex mu_;
};

// Holds a Mutex from construction to destruction. Unlock and Lock release it
// for a while in between (for a call that must not run under the lock).
class CORVA_SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mu) CORVA_ACQUIRE(mu) : mu_(mu) { mu_.Lock(); }
  // Takes over `mu`, held by the caller:
  //   if (!mu_.TryLock()) return kBusy;
  //   corva::MutexLock lock(mu_, corva::kAdoptLock);
  MutexLock(Mutex& mu, AdoptLock) CORVA_REQUIRES(mu) : mu_(mu) {}
  ~MutexLock() CORVA_RELEASE() {
    if (held_) mu_.Unlock();
  }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  void Unlock() CORVA_RELEASE() {
    mu_.Unlock();
    held_ = false;
  }
  void Lock() CORVA_ACQUIRE() {
    mu_.Lock();
    held_ = true;
  }

 private:
  Mutex& mu_;
  bool held_ = true;
};

// A condition variable waited on with a Mutex held. Wait releases the mutex
// while it sleeps and holds it again when it returns, so to the analysis the
// lock is held throughout. A predicate that reads guarded fields states so:
//   cv_.Wait(mu_, [&]() CORVA_REQUIRES(mu_) { return done_; });
// (The analysis cannot tell that the predicate's lock is the `mu` argument, so
// the forms taking a predicate leave their own bodies out of it; the caller
// is still checked to hold `mu`, and the predicate's body to name it.)
class CondVar {
 public:
  CondVar() = default;
  CondVar(const CondVar&) = delete;
  CondVar& operator=(const CondVar&) = delete;

  void Wait(Mutex& mu) CORVA_REQUIRES(mu) {
    std::unique_lock<std::mutex> lock(mu.mu_, std::adopt_lock);
    cv_.wait(lock);
    lock.release();
  }
  template <typename Predicate>
  void Wait(Mutex& mu, Predicate done) CORVA_REQUIRES(mu) CORVA_NO_THREAD_SAFETY_ANALYSIS {
    while (!done()) Wait(mu);
  }
  // Returns false when `deadline` passed before a notification.
  template <typename Clock, typename Duration>
  bool WaitUntil(Mutex& mu, const std::chrono::time_point<Clock, Duration>& deadline)
      CORVA_REQUIRES(mu) {
    std::unique_lock<std::mutex> lock(mu.mu_, std::adopt_lock);
    const bool notified = cv_.wait_until(lock, deadline) == std::cv_status::no_timeout;
    lock.release();
    return notified;
  }
  // Returns done() as it stands when the wait ends: false means `deadline`
  // passed first.
  template <typename Clock, typename Duration, typename Predicate>
  bool WaitUntil(Mutex& mu, const std::chrono::time_point<Clock, Duration>& deadline,
                 Predicate done) CORVA_REQUIRES(mu) CORVA_NO_THREAD_SAFETY_ANALYSIS {
    while (!done()) {
      if (!WaitUntil(mu, deadline)) return done();
    }
    return true;
  }
  template <typename Rep, typename Period>
  bool WaitFor(Mutex& mu, const std::chrono::duration<Rep, Period>& timeout) CORVA_REQUIRES(mu) {
    return WaitUntil(mu, std::chrono::steady_clock::now() + timeout);
  }
  template <typename Rep, typename Period, typename Predicate>
  bool WaitFor(Mutex& mu, const std::chrono::duration<Rep, Period>& timeout, Predicate done)
      CORVA_REQUIRES(mu) {
    return WaitUntil(mu, std::chrono::steady_clock::now() + timeout, std::move(done));
  }

  void NotifyOne() noexcept { cv_.notify_one(); }
  void NotifyAll() noexcept { cv_.notify_all(); }

 private:
  std::condition_variable cv_;
};

}  // namespace corva

#endif  // CORVAMESH_INTERNAL_THREADS_MUTEX_H_
