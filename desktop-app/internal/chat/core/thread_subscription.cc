// The thread subscription: leaving the thread joined last and joining the
// one the page views, and the live stream's thread events.
#include <grpcpp/grpcpp.h>

#include <algorithm>
#include <limits>

#include "api/v1/message_service.grpc.pb.h"
#include "api/v1/stream_service.grpc.pb.h"
#include "api/v1/thread_service.grpc.pb.h"
#include "desktop-app/internal/chat/core/session.h"
#include "desktop-app/internal/chat/base/helpers.h"
#include "desktop-app/internal/chat/base/ids.h"
#include "desktop-app/internal/chat/records/records.h"
#include "desktop-app/internal/chat/base/texts.h"
#include "internal/messagecontent/messagecontent.h"

namespace chat {
namespace {

namespace v1 = api::v1;

constexpr std::chrono::milliseconds kLeaveTimeout{10'000};
// The same at the quit: best effort within the quit's time.
constexpr std::chrono::milliseconds kLeaveAtQuit{500};

}  // namespace

void Session::threadSubscriptionTask() {
  // Held for the whole run, across the leave and join calls, so runs never
  // overlap; each run reads the wanted thread afresh.
  std::lock_guard thread_lock(threadMu_);
  while (true) {
    std::string chat, parent, token;
    uint64_t generation = 0, epoch = 0;
    {
      std::lock_guard lock(mu_);
      if (session_) {
        chat = threadChat_;
        parent = activeThread_;
      }
      token = access_;
      generation = generation_;
      epoch = threadEpoch_;
    }
    if (joinedThread_.chat == chat && joinedThread_.parent == parent &&
        joinedThread_.generation == generation && joinedThread_.epoch == epoch) {
      return;
    }

    if (!joinedThread_.parent.empty()) {
      // Left with the token it was joined with and a context of its own, so
      // a thread is still left after its session was dropped. Best effort:
      // the service also forgets it with the stream.
      auto id = parseID(joinedThread_.parent);
      if (conn_ && id) {
        auto stub = v1::ThreadService::NewStub(conn_);
        v1::LeaveThreadRequest request;
        request.set_chat_id(joinedThread_.chat);
        request.set_parent_message_id(*id);
        v1::LeaveThreadResponse response;
        Rpc rpc(Context::Background()->WithTimeout(closing_.load() ? kLeaveAtQuit : kLeaveTimeout),
                joinedThread_.token);
        (void)stub->LeaveThread(rpc.get(), request, &response);
      }
    }
    joinedThread_ = ThreadSubscription{};
    if (parent.empty()) return;

    // Caller holds mu_.
    auto unchanged = [&] {
      return generation_ == generation && threadChat_ == chat && activeThread_ == parent &&
             threadEpoch_ == epoch;
    };
    auto joined = call([&](const CallContext& cc) -> Result<> {
      {
        std::lock_guard lock(mu_);
        if (!unchanged()) return std::unexpected(Error::Text("thread view changed"));
      }
      auto id = parseID(parent);
      if (!id) return std::unexpected(Error::Text(kInvalidID));
      v1::JoinThreadRequest request;
      request.set_chat_id(chat);
      request.set_parent_message_id(*id);
      v1::JoinThreadResponse response;
      return unary(cc, &v1::ThreadService::Stub::JoinThread, request, &response);
    });

    joinedThread_ = ThreadSubscription{chat, parent, token, generation, epoch};
    {
      // A refresh inside `call` may have replaced the token; leave with the
      // newest one of this session.
      std::lock_guard lock(mu_);
      if (generation_ == generation) joinedThread_.token = access_;
    }
    if (joined) continue;
    {
      std::lock_guard lock(mu_);
      if (unchanged()) {
        // An epoch that no stream open ever reaches: the next trigger leaves
        // and joins again.
        joinedThread_.epoch = std::numeric_limits<uint64_t>::max();
        return;
      }
    }
  }
}

void Session::handleThreadReply(const v1::ThreadReplyEvent& event, int64_t me) {
  switch (event.type()) {
    case v1::THREAD_REPLY_CREATED:
    case v1::THREAD_REPLY_DELETED: {
      const bool created = event.type() == v1::THREAD_REPLY_CREATED;
      ThreadReplyNotice notice;
      notice.chatId = event.chat_id();
      notice.parentId = decimal(event.parent_message_id());
      notice.replyId = decimal(event.reply_id());
      notice.deleted = !created;
      notice.count = event.thread_reply_count();
      notice.senderName = event.sender_username().empty() ? "Someone" : event.sender_username();
      notice.preview = event.content();
      notice.mine = event.user_id() == me && senderKind(event.sender_type()) == "user";
      opts_.Emit("thread:reply", toThreadReplyNotice(notice));
      if (!created || notice.mine || !event.notify_on_reply()) return;
      bool open = false;
      {
        std::lock_guard lock(mu_);
        open = activeThread_ == notice.parentId;
      }
      opts_.Notify(NewMessage{notice.chatId, notice.replyId, notice.parentId, notice.senderName,
                              notice.preview, false, false},
                   open);
      return;
    }
    case v1::THREAD_REPLY_REACTION_ADDED:
    case v1::THREAD_REPLY_REACTION_REMOVED:
      opts_.Emit("chat:changed",
                 toChangedNotice({false, event.chat_id(), decimalOrEmpty(event.reply_id()),
                                  decimalOrEmpty(event.parent_message_id())}));
      return;
    default:
      return;
  }
}

}  // namespace chat
