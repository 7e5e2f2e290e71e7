/*
 * Spreads cancellation through a tree of contexts and into gRPC calls, using one callback map per
 * context. Child and Bind both register through OnCancel, and the destructors of the child and of
 * the binding unregister through Remove. Cancel empties the map under the mutex but runs the
 * callbacks outside it, so they may call back into the context. running_ and runner_ mark that
 * stretch, and idle_ wakes a Remove waiting for it to end.
 */
#include "desktop-app/internal/net/context.h"

#include <grpcpp/client_context.h>

#include <utility>
#include <vector>

namespace net {

Context::GrpcBinding::GrpcBinding(GrpcBinding&& other) noexcept
    : ctx_(std::move(other.ctx_)), id_(std::exchange(other.id_, 0)) {}

Context::GrpcBinding& Context::GrpcBinding::operator=(GrpcBinding&& other) noexcept {
  if (this != &other) {
    // The old call is unhooked before the new binding is taken over, or its callback would stay
    // registered.
    if (ctx_) ctx_->Remove(id_);
    ctx_ = std::move(other.ctx_);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

Context::GrpcBinding::~GrpcBinding() {
  if (ctx_) ctx_->Remove(id_);
}

Context::Context(Private, std::shared_ptr<Context> parent, std::optional<TimePoint> deadline)
    : parent_(std::move(parent)), deadline_(deadline) {}

Context::~Context() {
  if (parent_) parent_->Remove(parent_hook_);
}

std::shared_ptr<Context> Context::Background() {
  return std::make_shared<Context>(Private{}, nullptr, std::nullopt);
}

std::shared_ptr<Context> Context::Child(std::optional<TimePoint> deadline) {
  // With 5 seconds left on the parent, a child asking for 10 gets 5; one without a deadline
  // inherits the parent's.
  if (deadline_ && (!deadline || *deadline_ < *deadline)) deadline = deadline_;
  auto child = std::make_shared<Context>(Private{}, shared_from_this(), deadline);
  // The parent holds only a weak reference: a child that nobody uses any more
  // goes away and unregisters itself in its destructor.
  std::weak_ptr<Context> weak = child;
  // If this context is already cancelled, the callback runs here and the child is returned
  // cancelled, with hook 0.
  child->parent_hook_ = OnCancel([weak] {
    if (auto c = weak.lock()) c->Cancel();
  });
  return child;
}

std::shared_ptr<Context> Context::WithCancel() { return Child(std::nullopt); }

std::shared_ptr<Context> Context::WithTimeout(std::chrono::milliseconds timeout) {
  return Child(std::chrono::system_clock::now() + timeout);
}

std::shared_ptr<Context> Context::WithDeadline(TimePoint deadline) { return Child(deadline); }

void Context::Cancel() {
  std::map<int, std::function<void()>> run;
  {
    corva::MutexLock lock(mu_);
    if (cancelled_) return;
    cancelled_ = true;
    running_ = true;
    runner_ = std::this_thread::get_id();
    run.swap(callbacks_);
  }
  for (auto& [id, fn] : run) fn();
  {
    corva::MutexLock lock(mu_);
    running_ = false;
  }
  idle_.NotifyAll();
}

bool Context::Cancelled() const {
  corva::MutexLock lock(mu_);
  return cancelled_;
}

bool Context::Done() const {
  if (Cancelled()) return true;
  return deadline_ && std::chrono::system_clock::now() >= *deadline_;
}

std::optional<Context::TimePoint> Context::Deadline() const { return deadline_; }

int Context::OnCancel(std::function<void()> fn) {
  {
    corva::MutexLock lock(mu_);
    if (!cancelled_) {
      int id = next_id_++;
      callbacks_.emplace(id, std::move(fn));
      return id;
    }
  }
  fn();
  return 0;
}

void Context::Remove(int id) {
  if (id == 0) return;
  corva::MutexLock lock(mu_);
  callbacks_.erase(id);
  // The cancelling thread must not wait for itself: the callback in Child may hold the last
  // reference, so the child's destructor calls Remove from there.
  if (running_ && runner_ != std::this_thread::get_id()) {
    idle_.Wait(mu_, [this]() CORVA_REQUIRES(mu_) { return !running_; });
  }
}

Context::GrpcBinding Context::Bind(grpc::ClientContext& call) {
  // Only ever shortens the call's deadline.
  if (deadline_ && *deadline_ < call.deadline()) call.set_deadline(*deadline_);
  grpc::ClientContext* target = &call;
  int id = OnCancel([target] { target->TryCancel(); });
  return GrpcBinding(shared_from_this(), id);
}

}  // namespace net
