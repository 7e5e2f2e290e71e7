/*
 * Exercises the context tree through its public calls: contexts are derived from a background
 * root, then cancelled, timed out or bound to a gRPC call, and the effect is read back. Most cases
 * run on one thread; the case about removal during cancellation uses atomics to hold a callback
 * open while a second thread calls Remove. Deadlines lie hours or seconds away, so no test waits
 * for one to expire.
 */
#include "desktop-app/internal/net/context.h"

#include <grpcpp/client_context.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace net {
namespace {

using std::chrono::hours;
using std::chrono::milliseconds;

TEST(ContextTest, CancelReachesDescendantsNotAncestors) {
  auto root = Context::Background();
  auto mid = root->WithCancel();
  auto leaf = mid->WithCancel();
  auto sibling = root->WithCancel();
  mid->Cancel();
  EXPECT_TRUE(mid->Done());
  EXPECT_TRUE(leaf->Done());
  EXPECT_TRUE(leaf->Cancelled());
  EXPECT_FALSE(root->Done());
  EXPECT_FALSE(sibling->Done());
}

TEST(ContextTest, DeadlineIsTheNearestAlongTheChain) {
  auto root = Context::Background();
  EXPECT_FALSE(root->Deadline().has_value());
  auto near = root->WithTimeout(hours(1));
  auto far_child = near->WithTimeout(hours(5));
  auto nearer_child = near->WithTimeout(milliseconds(10'000));
  // The child asked for 5 hours but its parent ends after 1, so it reports the parent's deadline
  // exactly; the 10-second child keeps its own.
  EXPECT_EQ(far_child->Deadline(), near->Deadline());
  EXPECT_LT(*nearer_child->Deadline(), *near->Deadline());
  EXPECT_FALSE(far_child->Done());
}

TEST(ContextTest, PastDeadlineIsDoneButNotCancelled) {
  auto ctx = Context::Background()->WithDeadline(std::chrono::system_clock::now() - hours(1));
  EXPECT_TRUE(ctx->Done());
  EXPECT_FALSE(ctx->Cancelled());
}

TEST(ContextTest, CallbacksRunOnceAndRemovedOnesNever) {
  auto ctx = Context::Background()->WithCancel();
  int kept = 0, removed = 0;
  ctx->OnCancel([&] { ++kept; });
  int id = ctx->OnCancel([&] { ++removed; });
  ctx->Remove(id);
  ctx->Cancel();
  ctx->Cancel();
  EXPECT_EQ(kept, 1);
  EXPECT_EQ(removed, 0);
  // Registering on a cancelled context runs the callback at once.
  int late = 0;
  EXPECT_EQ(ctx->OnCancel([&] { ++late; }), 0);
  EXPECT_EQ(late, 1);
}

TEST(ContextTest, ACallbackMayRemoveItselfWithoutDeadlock) {
  auto ctx = Context::Background()->WithCancel();
  // Declared before the callback and captured by reference, since the id exists only once OnCancel
  // returns; Cancel runs later, so the callback reads the assigned value.
  int id = 0;
  bool ran = false;
  id = ctx->OnCancel([&] {
    ctx->Remove(id);
    ran = true;
  });
  ctx->Cancel();
  EXPECT_TRUE(ran);
}

TEST(ContextTest, RemoveWaitsForARunningCancellation) {
  auto ctx = Context::Background()->WithCancel();
  std::atomic<bool> entered{false}, release{false}, finished{false};
  int id = ctx->OnCancel([&] {
    entered = true;
    while (!release) std::this_thread::yield();
    finished = true;
  });
  std::thread canceller([&] { ctx->Cancel(); });
  while (!entered) std::this_thread::yield();
  std::atomic<bool> removed{false};
  std::thread remover([&] {
    ctx->Remove(id);
    removed = true;
    // Holds only if Remove returns after the running callback has ended, which lets an owner free
    // what the callback uses once Remove is back.
    EXPECT_TRUE(finished);
  });
  release = true;
  canceller.join();
  remover.join();
  EXPECT_TRUE(removed);
}

TEST(ContextTest, ADroppedChildUnregistersFromItsParent) {
  auto root = Context::Background()->WithCancel();
  { auto child = root->WithCancel(); }
  // Nothing left to run; cancelling must not touch the destroyed child.
  root->Cancel();
  EXPECT_TRUE(root->Done());
}

TEST(ContextTest, BindNarrowsTheCallDeadline) {
  auto ctx = Context::Background()->WithTimeout(hours(1));
  grpc::ClientContext call;
  auto binding = ctx->Bind(call);
  EXPECT_EQ(call.deadline(), *ctx->Deadline());

  grpc::ClientContext nearer;
  auto soon = std::chrono::system_clock::now() + milliseconds(5000);
  nearer.set_deadline(soon);
  auto binding2 = ctx->Bind(nearer);
  // The call's own 5-second limit must survive binding to a 1-hour context; overwriting it would
  // land far beyond the 1 ms allowance.
  EXPECT_LE(nearer.deadline(), soon + milliseconds(1));
}

}  // namespace
}  // namespace net
