// An owning reference to a GObject: released when the holder goes, so no
// path out of a function forgets (or repeats) a g_object_unref.
//
//   auto bus = GObjectPtr<GDBusConnection>::Adopt(g_bus_get_sync(...));  // takes the new ref
//   auto app = GObjectPtr<GApplication>::Ref(g_application_get_default());  // adds one
//
// Copies add a reference, moves hand it over. Not thread-safe in itself:
// one holder is used by one thread at a time (GObject's reference count
// is atomic, so holders on different threads may share an object).
#ifndef CORVAMESH_DESKTOP_APP_SHELL_GOBJECT_PTR_H_
#define CORVAMESH_DESKTOP_APP_SHELL_GOBJECT_PTR_H_

#include <glib-object.h>

#include <utility>

namespace shell {

template <typename T>
class GObjectPtr {
 public:
  GObjectPtr() = default;
  GObjectPtr(std::nullptr_t) {}  // NOLINT(google-explicit-constructor)

  // Takes over the reference the caller owns (a new object, or the
  // result of a function marked "transfer full"). Null gives an empty
  // holder.
  [[nodiscard]] static GObjectPtr Adopt(T* object) { return GObjectPtr(object); }
  // Adds a reference of its own to an object the caller only borrows.
  [[nodiscard]] static GObjectPtr Ref(T* object) {
    if (object != nullptr) g_object_ref(object);
    return GObjectPtr(object);
  }

  GObjectPtr(const GObjectPtr& other) : object_(other.object_) {
    if (object_ != nullptr) g_object_ref(object_);
  }
  GObjectPtr(GObjectPtr&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  GObjectPtr& operator=(GObjectPtr other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }
  ~GObjectPtr() { Reset(); }

  T* get() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }

  // Drops the reference now.
  void Reset() {
    if (T* object = std::exchange(object_, nullptr)) g_object_unref(object);
  }
  // Hands the reference to the caller, who must release it.
  [[nodiscard]] T* Release() { return std::exchange(object_, nullptr); }

 private:
  explicit GObjectPtr(T* object) : object_(object) {}

  T* object_ = nullptr;
};

}  // namespace shell

#endif  // CORVAMESH_DESKTOP_APP_SHELL_GOBJECT_PTR_H_
