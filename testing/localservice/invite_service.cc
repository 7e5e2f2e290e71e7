// InviteService: joining a conversation by the code of one of its
// invitation links.
#include "api/v1/invite_service.grpc.pb.h"
#include "testing/localservice/services.h"

namespace corva::localservice {
namespace {

using grpc::ServerContext;
using grpc::Status;
using grpc::StatusCode;
namespace v1 = api::v1;

class InviteServiceImpl final : public ServiceImpl<v1::InviteService> {
 public:
  using ServiceImpl::ServiceImpl;

  Status JoinChatByInviteCode(ServerContext* ctx, const v1::JoinChatByInviteCodeRequest* req,
                              v1::JoinChatByInviteCodeResponse* resp) override {
    return Serve(ctx, req, resp, [&](Call& c) -> Status {
      if (Status st = c.Authenticate(); !st.ok()) return st;
      auto& invites = c.state.community().invites;
      auto it = invites.find(req->code());
      Chat* chat = it == invites.end() ? nullptr : c.state.FindChat(it->second.chat_id());
      if (chat == nullptr) return Error(StatusCode::NOT_FOUND, "no such invitation");
      v1::ChatInvite& invite = it->second;
      if (Member* m = chat->FindMember(c.user_id)) {
        if (m->status == v1::CHAT_MEMBER_STATUS_BANNED) {
          return Error(StatusCode::PERMISSION_DENIED, "banned from this conversation");
        }
        if (m->status == v1::CHAT_MEMBER_STATUS_ACTIVE) {
          c.state.ViewChat(*chat, c.user_id, resp->mutable_chat());
          resp->set_already_member(true);
          return Status::OK;
        }
      }
      if (!invite.is_enabled()) return Error(StatusCode::FAILED_PRECONDITION, "invitation disabled");
      if (invite.has_expires_at() &&
          invite.expires_at().seconds() <=
              std::chrono::duration_cast<std::chrono::seconds>(c.state.Now().time_since_epoch()).count()) {
        return Error(StatusCode::FAILED_PRECONDITION, "invitation expired");
      }
      if (invite.max_uses() > 0 && invite.use_count() >= invite.max_uses()) {
        return Error(StatusCode::FAILED_PRECONDITION, "invitation used up");
      }
      invite.set_use_count(invite.use_count() + 1);
      SetTimestamp(invite.mutable_last_used_at(), c.state.Now());
      c.state.Join(chat, c.user_id, v1::CHAT_MEMBER_ROLE_MEMBER);
      c.state.ViewChat(*chat, c.user_id, resp->mutable_chat());
      return Status::OK;
    });
  }
};

}  // namespace

std::unique_ptr<grpc::Service> NewInviteService(Core* core) {
  return std::make_unique<InviteServiceImpl>(core);
}

}  // namespace corva::localservice
