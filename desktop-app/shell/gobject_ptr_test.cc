// The GObject holder keeps exactly the references it says it does: none
// leaked, none released twice.
#include "desktop-app/shell/gobject_ptr.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <utility>

namespace shell {
namespace {

unsigned Refs(gpointer object) { return G_OBJECT(object)->ref_count; }

// An object whose end the test can see.
struct Watched {
  GCancellable* object = g_cancellable_new();  // the test's own reference
  bool gone = false;
  Watched() {
    g_object_weak_ref(
        G_OBJECT(object), [](gpointer data, GObject*) { *static_cast<bool*>(data) = true; }, &gone);
  }
  ~Watched() {
    if (!gone) g_object_unref(object);
  }
};

TEST(GObjectPtr, AdoptTakesTheReferenceAndReleasesItOnce) {
  Watched w;
  {
    auto held = GObjectPtr<GCancellable>::Adopt(w.object);
    EXPECT_EQ(Refs(w.object), 1u);
    EXPECT_EQ(held.get(), w.object);
    EXPECT_TRUE(held);
  }
  EXPECT_TRUE(w.gone);
}

TEST(GObjectPtr, RefCopiesMovesAndAssignmentsCountRight) {
  Watched w;
  {
    auto first = GObjectPtr<GCancellable>::Ref(w.object);
    EXPECT_EQ(Refs(w.object), 2u);
    GObjectPtr<GCancellable> copy = first;
    EXPECT_EQ(Refs(w.object), 3u);
    GObjectPtr<GCancellable> moved = std::move(copy);
    EXPECT_EQ(Refs(w.object), 3u);
    EXPECT_FALSE(copy);  // NOLINT(bugprone-use-after-move): moved-from is empty
    // Self-assignment keeps the one reference (through an alias, as code
    // that meets it does).
    const auto& alias = moved;
    moved = alias;
    EXPECT_EQ(Refs(w.object), 3u);
    moved = nullptr;
    EXPECT_EQ(Refs(w.object), 2u);
    // Assigning another object releases the one held before.
    auto other = GObjectPtr<GCancellable>::Adopt(g_cancellable_new());
    first = other;
    EXPECT_EQ(Refs(w.object), 1u);
    EXPECT_EQ(Refs(other.get()), 2u);
  }
  EXPECT_FALSE(w.gone);  // the test's own reference is all that is left
  EXPECT_EQ(Refs(w.object), 1u);
}

TEST(GObjectPtr, ReleaseHandsTheReferenceOverAndResetDropsIt) {
  Watched w;
  auto held = GObjectPtr<GCancellable>::Ref(w.object);
  GCancellable* raw = held.Release();
  EXPECT_FALSE(held);
  EXPECT_EQ(Refs(w.object), 2u);
  g_object_unref(raw);
  held = GObjectPtr<GCancellable>::Ref(w.object);
  held.Reset();
  held.Reset();  // twice is nothing
  EXPECT_EQ(Refs(w.object), 1u);
  EXPECT_FALSE(GObjectPtr<GCancellable>::Ref(nullptr));
  EXPECT_FALSE(GObjectPtr<GCancellable>::Adopt(nullptr));
}

}  // namespace
}  // namespace shell
