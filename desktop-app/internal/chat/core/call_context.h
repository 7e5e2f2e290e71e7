// What one authenticated call runs with: the context and token that `Call`
// hands to its closure, and the grpc::ClientContext of one RPC bound to it.
#ifndef CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_CORE_CALL_CONTEXT_H_
#define CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_CORE_CALL_CONTEXT_H_

#include <grpcpp/client_context.h>

#include <chrono>
#include <memory>
#include <string>
#include <utility>

#include "desktop-app/internal/net/context.h"

namespace chat {

// The context that `Call` hands to its closure: the session context narrowed
// to the call's deadline, and the access token that goes with it.
class CallContext {
 public:
  CallContext(std::shared_ptr<net::Context> ctx, std::string token)
      : ctx_(std::move(ctx)), token_(std::move(token)) {}
  const std::shared_ptr<net::Context>& ctx() const { return ctx_; }
  // Empty for calls that carry no credentials.
  const std::string& token() const { return token_; }

 private:
  std::shared_ptr<net::Context> ctx_;
  std::string token_;
};

// The grpc::ClientContext of one RPC, bound to a context: the deadline and
// cancellation of the context apply, and a non-empty token becomes the one
// "authorization: Bearer <token>" metadata entry. Construct it on the stack
// right before the RPC and pass get() to the stub:
//   Rpc rpc(cc);
//   grpc::Status st = stub->GetMe(rpc.get(), request, &response);
class Rpc {
 public:
  explicit Rpc(const CallContext& call) : Rpc(call.ctx(), call.token()) {}
  // The same, with the deadline further narrowed to `timeout` from now.
  Rpc(const CallContext& call, std::chrono::milliseconds timeout)
      : Rpc(call.ctx()->WithTimeout(timeout), call.token()) {}
  Rpc(std::shared_ptr<net::Context> ctx, const std::string& token);
  Rpc(const Rpc&) = delete;
  Rpc& operator=(const Rpc&) = delete;

  grpc::ClientContext* get() { return &grpc_; }
  const std::shared_ptr<net::Context>& ctx() const { return ctx_; }

 private:
  std::shared_ptr<net::Context> ctx_;
  grpc::ClientContext grpc_;
  net::Context::GrpcBinding binding_;  // after grpc_: released before it
};

}  // namespace chat

#endif  // CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_CORE_CALL_CONTEXT_H_
