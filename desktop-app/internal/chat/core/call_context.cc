// The grpc::ClientContext of one RPC, bound to its context.
#include "desktop-app/internal/chat/core/call_context.h"

namespace chat {

Rpc::Rpc(std::shared_ptr<net::Context> ctx, const std::string& token) : ctx_(std::move(ctx)) {
  if (!token.empty()) grpc_.AddMetadata("authorization", "Bearer " + token);
  binding_ = ctx_->Bind(grpc_);
}

}  // namespace chat
