// Threads: reply pages, one message by id, replying and read marks, the
// viewed thread and its live subscription, thread events, and typing.
#include <grpcpp/grpcpp.h>

#include <algorithm>
#include <limits>

#include "api/v1/message_service.grpc.pb.h"
#include "api/v1/stream_service.grpc.pb.h"
#include "api/v1/thread_service.grpc.pb.h"
#include "desktop-app/internal/chat/args.h"
#include "desktop-app/internal/chat/client.h"
#include "desktop-app/internal/chat/helpers.h"
#include "desktop-app/internal/chat/op_helpers.h"
#include "desktop-app/internal/chat/ids.h"
#include "desktop-app/internal/chat/records.h"
#include "desktop-app/internal/chat/texts.h"
#include "internal/messagecontent/messagecontent.h"

namespace chat {
namespace {

namespace v1 = api::v1;

// Also the test for a full page and the step back from the total in ThreadLatestReplies, so the
// limit sent to the service and those two uses must stay the same number.
constexpr int kReplyPage = 50;
constexpr std::chrono::milliseconds kLeaveTimeout{10'000};
// The same at the quit: best effort within the quit's time.
constexpr std::chrono::milliseconds kLeaveAtQuit{500};

using opargs::Fail;

Json Replies(const google::protobuf::RepeatedPtrField<v1::ThreadReply>& replies,
             const std::string& chat_id, int64_t me) {
  // Starts as an explicit array, so a thread without replies gives [] and not null.
  Json out = Json::array();
  for (const v1::ThreadReply& reply : replies) out.push_back(toReply(reply, chat_id, me));
  return out;
}

}  // namespace

void Client::threadOperations(std::vector<Operation>& ops) {
  // An offset of the wrong JSON type (the page never sends one) gives
  // kSomethingWrong.
  opargs::Registrar bind(this, ops);
  // The texts follow the parameters in order: chat, parent, offset.
  bind("ThreadReplies", &Client::ThreadReplies,
       {texts::kSelectThread, texts::kSelectThread, texts::kSomethingWrong});
  bind("ThreadRepliesAfter", &Client::ThreadRepliesAfter, texts::kInvalidThreadCursor);
  bind("ThreadLatestReplies", &Client::ThreadLatestReplies, texts::kSelectThread);
  bind("Message", &Client::Message, texts::kInvalidMessage);
  bind("SendThreadReply", &Client::SendThreadReply,
       {texts::kSelectThread, texts::kSelectThread, texts::kEnterReply});
  bind("MarkThreadRead", &Client::MarkThreadRead, {texts::kInvalidThread, texts::kInvalidReply});
  bind("SetThreadView", &Client::SetThreadView, texts::kInvalidThread);
  bind("SetActiveThread", &Client::SetActiveThread, opargs::Rule::Or(""));
  bind("SendTyping", &Client::SendTyping, texts::kSelectConversation);
}

// ---- Reply pages ----

OpResult Client::threadReplies(uint64_t generation, const std::string& chat_id,
                               const std::string& parent_id, int64_t offset, bool with_cursor) {
  // Both ids are checked before anything is sent, so a bad one costs no request.
  auto parent = parseID(parent_id);
  if (!parent || messagecontent::Blank(chat_id)) return Fail(texts::kSelectThread);
  if (offset < 0) offset = 0;

  v1::ListThreadRepliesResponse response;
  // The generation comes from the caller and is checked before each request, so one operation made
  // of several requests stops with an error instead of mixing two sessions.
  auto result = call([&](const CallContext& cc) -> Result<> {
    if (auto current = authCurrent(generation, {}); !current) return current;
    v1::ListThreadRepliesRequest request;
    request.set_chat_id(chat_id);
    request.set_parent_message_id(*parent);
    request.set_limit(kReplyPage);
    request.set_offset(offset);
    // Drops whatever an earlier run of this body left behind.
    response.Clear();
    return unary(cc, &v1::ThreadService::Stub::ListThreadReplies, request, &response);
  });
  if (!result) return Fail(result.error());

  const int64_t me = userID();
  Json replies = Replies(response.replies(), chat_id, me);
  // A guess from the page size alone: 49 replies mean the end, while 50 count as more even when
  // the thread holds exactly 50. With a cursor wanted, the query below replaces the guess by the
  // service's own answer.
  bool has_more = response.replies_size() == kReplyPage;
  std::string next_cursor;
  if (with_cursor && has_more && !response.replies().empty()) {
    // A full page may be followed by newer replies; the service hands out
    // the cursor after a reply only for a query around that reply.
    const int64_t last = response.replies(response.replies_size() - 1).id();
    v1::ListThreadRepliesAroundResponse around;
    auto after = call([&](const CallContext& cc) -> Result<> {
      if (auto current = authCurrent(generation, {}); !current) return current;
      v1::ListThreadRepliesAroundRequest request;
      request.set_chat_id(chat_id);
      request.set_parent_message_id(*parent);
      request.set_reply_id(last);
      around.Clear();
      return unary(cc, &v1::ThreadService::Stub::ListThreadRepliesAround, request, &around);
    });
    // Without the cursor the whole operation fails, and the replies already read are dropped.
    if (!after) return Fail(after.error());
    next_cursor = around.newer_cursor();
    has_more = around.has_more_after();
  }
  return threadPage(std::move(replies), has_more, response.total_count(), next_cursor);
}

OpResult Client::ThreadReplies(const std::string& chat_id, const std::string& parent_id,
                               int64_t offset) {
  // Only the generation is read under the lock; mu_ is free again before the network calls, which
  // take it themselves where they need it.
  uint64_t generation;
  {
    std::lock_guard lock(mu_);
    generation = generation_;
  }
  return threadReplies(generation, chat_id, parent_id, offset, true);
}

// Finds the end of the thread in at most two requests. The first page tells the total; with 30
// replies it already holds them all and is returned. With 120 it holds 50, so a second request at
// offset 70 brings the last 50. No cursor is asked for, which spares the extra query around the
// last reply.
OpResult Client::ThreadLatestReplies(const std::string& chat_id, const std::string& parent_id) {
  // One generation serves both requests, so the total and the page taken from it belong to the
  // same session.
  uint64_t generation;
  {
    std::lock_guard lock(mu_);
    generation = generation_;
  }
  auto first = threadReplies(generation, chat_id, parent_id, 0, false);
  if (!first) return first;
  const int64_t total = (*first)["total"].get<int64_t>();
  if (static_cast<int64_t>((*first)["replies"].size()) >= total) return first;
  // The lower bound matters when the first page came back short: 30 replies with a total of 40
  // would give offset -10, and 0 is used.
  return threadReplies(generation, chat_id, parent_id, std::max<int64_t>(total - kReplyPage, 0),
                       false);
}

// Continues from a cursor given out by ThreadReplies or by an earlier call of this method. Whether
// more follows is the service's answer here, not a guess from the page size, and the total is
// passed as 0 because it is not read from this response.
OpResult Client::ThreadRepliesAfter(const std::string& chat_id, const std::string& parent_id,
                                    const std::string& cursor) {
  auto parent = parseID(parent_id);
  if (!parent || chat_id.empty() || cursor.empty()) return Fail(texts::kInvalidThreadCursor);
  v1::ListThreadRepliesResponse response;
  v1::ListThreadRepliesRequest request;
  request.set_chat_id(chat_id);
  request.set_parent_message_id(*parent);
  request.set_limit(kReplyPage);
  request.set_newer_cursor(cursor);
  auto result = callUnary(&v1::ThreadService::Stub::ListThreadReplies, request, response);
  if (!result) return Fail(result.error());
  return threadPage(Replies(response.replies(), chat_id, userID()), response.has_more_after(), 0,
                    response.newer_cursor());
}

// ---- One message, replying, read marks ----

OpResult Client::Message(const std::string& chat_id, const std::string& message_id) {
  // Reads the message through the query for its surroundings and keeps only the target; the
  // neighbours are ignored.
  auto id = parseID(message_id);
  if (messagecontent::Blank(chat_id) || !id) return Fail(texts::kInvalidMessage);
  v1::ListMessagesAroundResponse response;
  v1::ListMessagesAroundRequest request;
  request.set_chat_id(chat_id);
  request.set_message_id(*id);
  auto result = callUnary(&v1::MessageService::Stub::ListMessagesAround, request, response);
  if (!result) return Fail(result.error());
  // The call can succeed without the target, which is reported apart from a failed call.
  if (!response.has_target_message()) return Fail(texts::kMessageUnavailable);
  return toMessage(response.target_message(), userID());
}

OpResult Client::SendThreadReply(const std::string& chat_id, const std::string& parent_id,
                                 const std::string& text) {
  auto parent = parseID(parent_id);
  if (messagecontent::Blank(chat_id) || !parent) return Fail(texts::kSelectThread);
  // Text that is blank or does not fit is refused here, before any request.
  if (messagecontent::Blank(text) || !messagecontent::Fits(text)) return Fail(texts::kEnterReply);
  v1::SendThreadReplyResponse response;
  v1::SendThreadReplyRequest request;
  request.set_chat_id(chat_id);
  request.set_parent_message_id(*parent);
  request.set_content(text);
  auto result = callUnary(&v1::ThreadService::Stub::SendThreadReply, request, response);
  if (!result) return Fail(result.error());
  // The service has accepted the call by now, so this failure does not prove that nothing was
  // posted.
  if (!response.has_reply()) return Fail(texts::kReplyIncomplete);
  return toReply(response.reply(), chat_id, userID());
}

OpResult Client::MarkThreadRead(const std::string& parent_id, const std::string& reply_id) {
  auto parent = parseID(parent_id);
  if (!parent) return Fail(texts::kInvalidThread);
  std::optional<int64_t> reply;
  // An empty reply id is allowed and leaves the target out of the request. An id that is present
  // but unreadable is refused, so it can't silently turn into a mark without a target.
  if (!reply_id.empty()) {
    auto parsed = parseID(reply_id);
    if (!parsed) return Fail(texts::kInvalidReply);
    reply = *parsed;
  }
  v1::MarkThreadAsReadRequest request;
  request.set_parent_message_id(*parent);
  if (reply) request.set_target_thread_reply_id(*reply);
  auto result = callUnary(&v1::ThreadService::Stub::MarkThreadAsRead, request);
  if (!result) return Fail(result.error());
  return nullptr;
}

// ---- The viewed thread and its subscription ----

OpResult Client::SetThreadView(const std::string& chat_id, const std::string& parent_id) {
  // An empty parent closes the view, whatever chat id comes with it.
  if (parent_id.empty()) {
    std::lock_guard lock(mu_);
    threadChat_.clear();
    activeThread_.clear();
  } else {
    if (!parseID(parent_id) || chat_id.empty()) return Fail(texts::kInvalidThread);
    // Chat and parent change under one lock, so a subscription run can't pair the new chat with
    // the old parent.
    std::lock_guard lock(mu_);
    threadChat_ = chat_id;
    activeThread_ = parent_id;
  }
  // The result does not wait for the run, so a failed join is not reported to the page. Setting
  // the same view again is cheap: the run finds the thread already joined and returns.
  spawn([this] { threadSubscriptionTask(); });
  return nullptr;
}

// Changes the thread that handleThreadReply treats as open, but starts no subscription run. Since
// that run also reads activeThread_, the new value takes effect there on its next pass.
void Client::SetActiveThread(const std::string& parent_id) {
  std::lock_guard lock(mu_);
  activeThread_ = parent_id;
}

// Brings joinedThread_ in line with the wanted thread. Each pass takes a snapshot under mu_,
// returns if it matches, otherwise leaves the old thread, joins the new one and looks again.
// threadMu_ is taken before mu_, and mu_ is not held across a service call.
void Client::threadSubscriptionTask() {
  // Held for the whole run, across the leave and join calls, so runs never
  // overlap; each run reads the wanted thread afresh.
  std::lock_guard thread_lock(threadMu_);
  while (true) {
    std::string chat, parent, token;
    uint64_t generation = 0, epoch = 0;
    {
      std::lock_guard lock(mu_);
      // Without a session the wanted thread stays empty, so the pass leaves the old thread and
      // stops.
      if (session_) {
        chat = threadChat_;
        parent = activeThread_;
      }
      token = access_;
      generation = generation_;
      epoch = threadEpoch_;
    }
    // The same thread is not enough: when threadEpoch_ moves from 3 to 4, the thread is left and
    // joined again under the new epoch.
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
    // Forgotten even when the leave failed or was skipped, so a leave is tried once and can't
    // block the next join.
    joinedThread_ = ThreadSubscription{};
    if (parent.empty()) return;

    // Caller holds mu_.
    auto unchanged = [&] {
      return generation_ == generation && threadChat_ == chat && activeThread_ == parent &&
             threadEpoch_ == epoch;
    };
    auto joined = call([&](const CallContext& cc) -> Result<> {
      {
        // Checked inside the body, right before the request, because the view may have changed
        // since the snapshot.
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

    // Recorded before looking at the outcome: a join that reported failure may still have reached
    // the service, and this record makes a later pass leave it.
    joinedThread_ = ThreadSubscription{chat, parent, token, generation, epoch};
    {
      // A refresh inside `call` may have replaced the token; leave with the
      // newest one of this session.
      std::lock_guard lock(mu_);
      // After a change of session access_ belongs to someone else's generation, so the token from
      // the snapshot is kept.
      if (generation_ == generation) joinedThread_.token = access_;
    }
    // The next pass returns if nothing changed during the join, or moves on to the newer view.
    if (joined) continue;
    {
      std::lock_guard lock(mu_);
      // A failed join of a thread still wanted ends the run instead of retrying in a tight loop.
      // If the view changed meanwhile, the loop goes on with the new one.
      if (unchanged()) {
        // An epoch that no stream open ever reaches: the next trigger leaves
        // and joins again.
        joinedThread_.epoch = std::numeric_limits<uint64_t>::max();
        return;
      }
    }
  }
}

// ---- Thread events ----

void Client::handleThreadReply(const v1::ThreadReplyEvent& event, int64_t me) {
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
      // The number alone does not decide: a sender of another kind with the same id is not taken
      // for the user.
      notice.mine = event.user_id() == me && senderKind(event.sender_type()) == "user";
      opts_.Emit("thread:reply", toThreadReplyNotice(notice));
      // Stands after the Emit, so deletions and the user's own replies still reach the page and
      // only the notification is skipped.
      if (!created || notice.mine || !event.notify_on_reply()) return;
      bool open = false;
      {
        std::lock_guard lock(mu_);
        // Compared as text, so parentId must be in the same decimal form as the id the page set.
        // The lock ends before Notify, which receives the result and is called either way.
        open = activeThread_ == notice.parentId;
      }
      opts_.Notify(NewMessage{notice.chatId, notice.replyId, notice.parentId, notice.senderName,
                              notice.preview, false, false},
                   open);
      return;
    }
    case v1::THREAD_REPLY_REACTION_ADDED:
    case v1::THREAD_REPLY_REACTION_REMOVED:
      // Adding and removing a reaction send the same notice, which names the reply and its parent
      // but not the reaction.
      opts_.Emit("chat:changed",
                 toChangedNotice({false, event.chat_id(), decimalOrEmpty(event.reply_id()),
                                  decimalOrEmpty(event.parent_message_id())}));
      return;
    // Event types not listed here are ignored.
    default:
      return;
  }
}

// ---- Typing ----

OpResult Client::SendTyping(const std::string& chat_id) {
  // The check only decides whether to send; the id goes out as it was given.
  if (!messagecontent::Trimmed(chat_id)) return Fail(texts::kSelectConversation);
  v1::SendTypingRequest request;
  request.set_chat_id(chat_id);
  // This operation only reports typing; it has no way to report that typing stopped.
  request.set_is_typing(true);
  auto result = callUnary(&v1::StreamService::Stub::SendTyping, request);
  if (!result) return Fail(result.error());
  return nullptr;
}

}  // namespace chat
