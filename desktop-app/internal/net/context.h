// A small request context: cancellation and a deadline, passed parent to
// child, which every gRPC call of the backend binds to.
//
// Contexts are shared objects (always held by std::shared_ptr). Cancelling a
// context cancels every context derived from it; a child's deadline is the
// nearer of its own and its parent's. A context never becomes "done" on its
// own through a timer: Done() compares the deadline with the clock when it is
// asked, and a bound grpc::ClientContext carries the deadline to the wire.
//
// Thread safety: every member may be called from any thread.
#ifndef CORVAMESH_DESKTOP_APP_INTERNAL_NET_CONTEXT_H_
#define CORVAMESH_DESKTOP_APP_INTERNAL_NET_CONTEXT_H_

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <thread>

#include "internal/threads/mutex.h"

namespace grpc {
class ClientContext;
}

namespace net {

class Context : public std::enable_shared_from_this<Context> {
 public:
  using TimePoint = std::chrono::system_clock::time_point;

  // Keeps a grpc::ClientContext tied to a Context for the life of one call:
  // while it lives, cancelling the Context cancels the call. Destroy it
  // before the grpc::ClientContext; the destructor waits for a cancellation
  // that is running at that moment, so the ClientContext is never touched
  // after the binding is gone.
  class GrpcBinding {
   public:
    GrpcBinding() = default;
    GrpcBinding(std::shared_ptr<Context> ctx, int id) : ctx_(std::move(ctx)), id_(id) {}
    GrpcBinding(GrpcBinding&& other) noexcept;
    GrpcBinding& operator=(GrpcBinding&& other) noexcept;
    GrpcBinding(const GrpcBinding&) = delete;
    GrpcBinding& operator=(const GrpcBinding&) = delete;
    ~GrpcBinding();

   private:
    std::shared_ptr<Context> ctx_;
    int id_ = 0;
  };

  // The root context: never cancelled (unless Cancel is called on it), no
  // deadline. Each call returns a new root.
  static std::shared_ptr<Context> Background();

  // A child that is cancelled with this context or by its own Cancel.
  std::shared_ptr<Context> WithCancel();
  // A child whose deadline is now + timeout, or this context's deadline when
  // that is nearer.
  std::shared_ptr<Context> WithTimeout(std::chrono::milliseconds timeout);
  // A child with the given absolute deadline (or this context's when nearer).
  std::shared_ptr<Context> WithDeadline(TimePoint deadline);

  // Cancels this context and its children and runs the registered callbacks
  // once, on the calling thread, outside the context's lock. Later calls do
  // nothing.
  void Cancel();

  // True once cancelled (here or on an ancestor) or past the deadline.
  bool Done() const;
  // True once cancelled, as opposed to merely past the deadline.
  bool Cancelled() const;
  // The effective deadline: the nearest along the chain of parents.
  std::optional<TimePoint> Deadline() const;

  // Registers fn to run on cancellation and returns an id for Remove. When
  // the context is already cancelled, fn runs at once on this thread and the
  // result is 0.
  int OnCancel(std::function<void()> fn);
  // Unregisters a callback. When the context is being cancelled on another
  // thread at that moment, waits until its callbacks have finished, so
  // whatever the callback refers to may be destroyed after Remove returns.
  // Ids 0 and unknown ids are ignored.
  void Remove(int id);

  // Binds a gRPC call to this context: its deadline becomes the nearer of
  // its own and this context's, and cancellation of this context calls
  // TryCancel on it (immediately when already cancelled, which gRPC applies
  // when the call starts).
  [[nodiscard]] GrpcBinding Bind(grpc::ClientContext& call);

  ~Context();
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

 private:
  struct Private {};

 public:
  Context(Private, std::shared_ptr<Context> parent, std::optional<TimePoint> deadline);

 private:
  std::shared_ptr<Context> Child(std::optional<TimePoint> deadline);

  const std::shared_ptr<Context> parent_;
  const std::optional<TimePoint> deadline_;  // already the nearest along the chain
  int parent_hook_ = 0;                      // our callback on parent_, set once

  mutable corva::Mutex mu_;
  corva::CondVar idle_;
  bool cancelled_ CORVA_GUARDED_BY(mu_) = false;
  bool running_ CORVA_GUARDED_BY(mu_) = false;
  std::thread::id runner_ CORVA_GUARDED_BY(mu_);
  int next_id_ CORVA_GUARDED_BY(mu_) = 1;
  std::map<int, std::function<void()>> callbacks_ CORVA_GUARDED_BY(mu_);
};

}  // namespace net

#endif  // CORVAMESH_DESKTOP_APP_INTERNAL_NET_CONTEXT_H_
