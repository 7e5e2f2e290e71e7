// BookmarkService: saving a message to the caller's bookmarks. Saving one
// that is already saved succeeds and says so. The bookmarks live in this
// service object, guarded by Core::mu like the rest of the state.
#include <map>
#include <utility>

#include "api/v1/bookmark_service.grpc.pb.h"
#include "testing/localservice/services.h"

namespace corva::localservice {
namespace {

using grpc::ServerContext;
using grpc::Status;
using grpc::StatusCode;
namespace v1 = api::v1;

class BookmarkServiceImpl final : public ServiceImpl<v1::BookmarkService> {
 public:
  using ServiceImpl::ServiceImpl;

  Status BookmarkMessage(ServerContext* ctx, const v1::BookmarkMessageRequest* req,
                         v1::BookmarkMessageResponse* resp) override {
    return Serve(ctx, req, resp, [&](Call& c) -> Status {
      if (Status st = c.Authenticate(); !st.ok()) return st;
      Chat* chat = nullptr;
      if (Status st = MemberChat(c, req->chat_id(), &chat); !st.ok()) return st;
      StoredMessage* m = c.state.FindMessage(req->message_id());
      if (m == nullptr || m->base.chat_id() != chat->id || m->base.deleted()) {
        return Error(StatusCode::NOT_FOUND, "no such message");
      }
      auto key = std::make_pair(c.user_id, req->message_id());
      auto it = bookmarks_.find(key);
      if (it != bookmarks_.end()) {
        *resp->mutable_bookmark() = it->second;
        resp->set_already_existed(true);
        return Status::OK;
      }
      v1::Bookmark b;
      b.set_id(c.state.NextId());
      b.set_message_id(req->message_id());
      b.set_chat_id(chat->id);
      b.set_content(m->base.content());
      b.set_sender_name(c.state.DisplayName(m->base.sender_id()));
      b.set_chat_name(chat->title);
      *b.mutable_message_created_at() = m->base.create_time();
      SetTimestamp(b.mutable_created_at(), c.state.Now());
      *b.mutable_updated_at() = b.created_at();
      *resp->mutable_bookmark() = b;
      bookmarks_.emplace(key, std::move(b));
      return Status::OK;
    });
  }

 private:
  // By (user, message); guarded by Core::mu (handlers run with it held).
  std::map<std::pair<int64_t, int64_t>, v1::Bookmark> bookmarks_;
};

}  // namespace

std::unique_ptr<grpc::Service> NewBookmarkService(Core* core) {
  return std::make_unique<BookmarkServiceImpl>(core);
}

}  // namespace corva::localservice
