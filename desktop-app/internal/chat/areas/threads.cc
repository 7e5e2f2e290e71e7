// Threads: reply pages, one message by id, replying and read marks, the
// viewed thread and typing. The thread subscription that follows the viewed
// thread is in threads_subscription.cc.
#include <grpcpp/grpcpp.h>

#include <algorithm>
#include <limits>

#include "api/v1/message_service.grpc.pb.h"
#include "api/v1/stream_service.grpc.pb.h"
#include "api/v1/thread_service.grpc.pb.h"
#include "desktop-app/internal/chat/areas/threads.h"
#include "desktop-app/internal/chat/base/helpers.h"
#include "desktop-app/internal/chat/base/ids.h"
#include "desktop-app/internal/chat/base/texts.h"
#include "desktop-app/internal/chat/core/args.h"
#include "desktop-app/internal/chat/core/op_helpers.h"
#include "desktop-app/internal/chat/records/records.h"
#include "internal/messagecontent/messagecontent.h"

namespace chat {
namespace {

namespace v1 = api::v1;

// Both the limit that the requests ask for and the size that FetchReplies takes for a full page.
// The two must stay the same number: if the limit alone were lowered, no page would look full and
// paging would stop after the first.
constexpr int kReplyPage = 50;

using opargs::Fail;

Json Replies(const google::protobuf::RepeatedPtrField<v1::ThreadReply>& replies,
             const std::string& chat_id, int64_t me) {
  // Started as an array, so a thread without replies gives [] and not JSON null.
  Json out = Json::array();
  for (const v1::ThreadReply& reply : replies) out.push_back(ToReply(reply, chat_id, me));
  return out;
}

}  // namespace

Threads::Threads(Session& core) : Area(core) {
  // These two registrations are what brings in the SessionDropped, Shows and StreamOpened calls.
  // They come last, once the base class holds the core.
  core_.Observe(*this);
  core_.stream().Observe(*this);
}

void Threads::Register(std::vector<Operation>& ops) {
  // An offset of the wrong JSON type (the page never sends one) gives
  // kSomethingWrong.
  opargs::Registrar bind(this, ops);
  // The texts stand in the order of the arguments: chat, parent, offset. A single text, as in the
  // next bindings, serves for all the arguments of the operation.
  bind("ThreadReplies", &Threads::ThreadReplies,
       {texts::kSelectThread, texts::kSelectThread, texts::kSomethingWrong});
  bind("ThreadRepliesAfter", &Threads::ThreadRepliesAfter, texts::kInvalidThreadCursor);
  bind("ThreadLatestReplies", &Threads::ThreadLatestReplies, texts::kSelectThread);
  bind("Message", &Threads::Message, texts::kInvalidMessage);
  bind("SendThreadReply", &Threads::SendThreadReply,
       {texts::kSelectThread, texts::kSelectThread, texts::kEnterReply});
  bind("MarkThreadRead", &Threads::MarkThreadRead, {texts::kInvalidThread, texts::kInvalidReply});
  bind("SetThreadView", &Threads::SetThreadView, texts::kInvalidThread);
  // An id of the wrong type reads as empty text, so this operation has no refusal; such a call
  // leaves no thread open.
  bind("SetActiveThread", &Threads::SetActiveThread, opargs::Rule::Or(""));
  bind("SendTyping", &Threads::SendTyping, texts::kSelectConversation);
}

// ---- Reply pages ----

OpResult Threads::FetchReplies(uint64_t generation, const std::string& chat_id,
                               const std::string& parent_id, int64_t offset, bool with_cursor) {
  auto parent = ParseId(parent_id);
  if (!parent || messagecontent::Blank(chat_id)) return Fail(texts::kSelectThread);
  // A negative offset is read as the start of the thread and not refused.
  if (offset < 0) offset = 0;

  v1::ListThreadRepliesRequest request;
  request.set_chat_id(chat_id);
  request.set_parent_message_id(*parent);
  request.set_limit(kReplyPage);
  request.set_offset(offset);
  v1::ListThreadRepliesResponse response;
  auto result = CallUnaryAt(core_, generation, &v1::ThreadService::Stub::ListThreadReplies, request,
                            response);
  if (!result) return Fail(result.error());

  const int64_t me = core_.Now().user_id;
  Json replies = Replies(response.replies(), chat_id, me);
  // A first guess from the page size alone: 50 replies may have more behind them, 49 are the end.
  // A thread of exactly 50 shows why it is only a guess; with a cursor wanted, the query below
  // replaces it by the service's own answer.
  bool has_more = response.replies_size() == kReplyPage;
  std::string next_cursor;
  // The test for replies also protects the index below, which would be -1 for an empty page.
  if (with_cursor && has_more && !response.replies().empty()) {
    // A full page may be followed by newer replies; the service hands out
    // the cursor after a reply only for a query around that reply.
    const int64_t last = response.replies(response.replies_size() - 1).id();
    v1::ListThreadRepliesAroundRequest after_last;
    after_last.set_chat_id(chat_id);
    after_last.set_parent_message_id(*parent);
    after_last.set_reply_id(last);
    v1::ListThreadRepliesAroundResponse around;
    auto after = CallUnaryAt(core_, generation, &v1::ThreadService::Stub::ListThreadRepliesAround,
                             after_last, around);
    // The whole page fails here although its replies have arrived: handed out without a cursor, it
    // would claim more replies and give no way to reach them.
    if (!after) return Fail(after.error());
    next_cursor = around.newer_cursor();
    has_more = around.has_more_after();
  }
  return ThreadPage(std::move(replies), has_more, response.total_count(), next_cursor);
}

OpResult Threads::ThreadReplies(const std::string& chat_id, const std::string& parent_id,
                                int64_t offset) {
  // The generation is read once, so that the page and the cursor query after it are both made for
  // the same session.
  return FetchReplies(core_.Now().generation, chat_id, parent_id, offset, true);
}

// Works in up to two reads. The first page gives the total; when it already holds the whole thread
// it is the answer, else a second read starts 50 before the end. With 120 replies that is offset
// 70, which gives the replies at 70 to 119. Both reads use one generation, so a total from one
// session is not applied to another.
OpResult Threads::ThreadLatestReplies(const std::string& chat_id, const std::string& parent_id) {
  const uint64_t generation = core_.Now().generation;
  auto first = FetchReplies(generation, chat_id, parent_id, 0, false);
  if (!first) return first;
  // Read back from the JSON that ThreadPage built, so this method depends on its "total" and
  // "replies" keys.
  const int64_t total = (*first)["total"].get<int64_t>();
  if (static_cast<int64_t>((*first)["replies"].size()) >= total) return first;
  // The floor of 0 matters when the first page came back short: 30 replies of a total of 40 would
  // otherwise ask for offset -10.
  return FetchReplies(generation, chat_id, parent_id, std::max<int64_t>(total - kReplyPage, 0),
                      false);
}

// Goes on from the cursor that a full page of ThreadReplies, or an earlier call of this method,
// handed out. No offset is sent, and whether more follows is the service's flag, not a guess from
// the page size.
OpResult Threads::ThreadRepliesAfter(const std::string& chat_id, const std::string& parent_id,
                                     const std::string& cursor) {
  auto parent = ParseId(parent_id);
  if (!parent || chat_id.empty() || cursor.empty()) return Fail(texts::kInvalidThreadCursor);
  v1::ListThreadRepliesResponse response;
  v1::ListThreadRepliesRequest request;
  request.set_chat_id(chat_id);
  request.set_parent_message_id(*parent);
  request.set_limit(kReplyPage);
  request.set_newer_cursor(cursor);
  auto result = CallUnary(core_, &v1::ThreadService::Stub::ListThreadReplies, request, response);
  if (!result) return Fail(result.error());
  // The total is given as 0 on these pages; the service's count comes with the pages read by
  // offset.
  return ThreadPage(Replies(response.replies(), chat_id, core_.Now().user_id),
                    response.has_more_after(), 0, response.newer_cursor());
}

// ---- One message, replying, read marks ----

OpResult Threads::Message(const std::string& chat_id, const std::string& message_id) {
  // Reads the message through the query for its surroundings and keeps only the target; the
  // neighbours in the answer are dropped.
  auto id = ParseId(message_id);
  if (messagecontent::Blank(chat_id) || !id) return Fail(texts::kInvalidMessage);
  v1::ListMessagesAroundResponse response;
  v1::ListMessagesAroundRequest request;
  request.set_chat_id(chat_id);
  request.set_message_id(*id);
  auto result = CallUnary(core_, &v1::MessageService::Stub::ListMessagesAround, request, response);
  if (!result) return Fail(result.error());
  // The call can succeed without the target, and an unset field would read as a message of default
  // values, so its presence is checked first.
  if (!response.has_target_message()) return Fail(texts::kMessageUnavailable);
  return ToMessage(response.target_message(), core_.Now().user_id);
}

OpResult Threads::SendThreadReply(const std::string& chat_id, const std::string& parent_id,
                                  const std::string& text) {
  auto parent = ParseId(parent_id);
  // The thread is judged before the text: a blank reply to an invalid parent gets kSelectThread,
  // not kEnterReply.
  if (messagecontent::Blank(chat_id) || !parent) return Fail(texts::kSelectThread);
  if (messagecontent::Blank(text) || !messagecontent::Fits(text)) return Fail(texts::kEnterReply);
  v1::SendThreadReplyResponse response;
  v1::SendThreadReplyRequest request;
  request.set_chat_id(chat_id);
  request.set_parent_message_id(*parent);
  // Sent as typed; the blank test above does not trim it.
  request.set_content(text);
  auto result = CallUnary(core_, &v1::ThreadService::Stub::SendThreadReply, request, response);
  if (!result) return Fail(result.error());
  // The service has accepted the call by now, so this text means that the answer lacked the reply,
  // not that sending was refused.
  if (!response.has_reply()) return Fail(texts::kReplyIncomplete);
  return ToReply(response.reply(), chat_id, core_.Now().user_id);
}

OpResult Threads::MarkThreadRead(const std::string& parent_id, const std::string& reply_id) {
  auto parent = ParseId(parent_id);
  if (!parent) return Fail(texts::kInvalidThread);
  // Stays unset for an empty id, and the request then carries no target at all, which differs from
  // a target of 0. An id that is present but invalid is refused and not treated as absent.
  std::optional<int64_t> reply;
  if (!reply_id.empty()) {
    auto parsed = ParseId(reply_id);
    if (!parsed) return Fail(texts::kInvalidReply);
    reply = *parsed;
  }
  v1::MarkThreadAsReadRequest request;
  request.set_parent_message_id(*parent);
  if (reply) request.set_target_thread_reply_id(*reply);
  auto result = CallUnary(core_, &v1::ThreadService::Stub::MarkThreadAsRead, request);
  if (!result) return Fail(result.error());
  return nullptr;
}

// ---- The viewed thread and its subscription ----

OpResult Threads::SetThreadView(const std::string& chat_id, const std::string& parent_id) {
  // An empty parent closes the view whatever the chat id is, so closing cannot fail.
  if (parent_id.empty()) {
    corva::MutexLock lock(view_mu_);
    thread_chat_.clear();
    active_thread_.clear();
  } else {
    // Checked before the lock is taken and before either field is written, so a refused call
    // leaves chat and thread as the pair they were.
    if (!ParseId(parent_id) || chat_id.empty()) return Fail(texts::kInvalidThread);
    corva::MutexLock lock(view_mu_);
    thread_chat_ = chat_id;
    active_thread_ = parent_id;
  }
  // Outside the scope of view_mu_: FollowView takes the core's task lock, and view_mu_ is the
  // innermost lock. Setting the same view again is harmless, since the task returns when the
  // joined thread already matches.
  FollowView();
  return nullptr;
}

void Threads::SetActiveThread(const std::string& parent_id) {
  corva::MutexLock lock(view_mu_);
  active_thread_ = parent_id;
}

void Threads::SessionDropped() {
  {
    corva::MutexLock lock(view_mu_);
    thread_chat_.clear();
    active_thread_.clear();
  }
  // Started after the lock's scope has ended. The task finds an empty view, leaves the joined
  // thread and joins none.
  FollowView();
}

bool Threads::Shows(const NewMessage& message, bool in_thread) {
  // A message outside any thread never counts as shown here, whichever thread is open.
  if (!in_thread) return false;
  corva::MutexLock lock(view_mu_);
  // Compared as text. With no thread open the field is empty and equals no real thread id. This
  // runs under the core's locks, so it may take view_mu_ but must not call back into the core.
  return active_thread_ == message.thread_id;
}

// ---- Typing ----

OpResult Threads::SendTyping(const std::string& chat_id) {
  if (!messagecontent::Trimmed(chat_id)) return Fail(texts::kSelectConversation);
  v1::SendTypingRequest request;
  request.set_chat_id(chat_id);
  // Only the start of typing is reported; no method of this class sends false.
  request.set_is_typing(true);
  auto result = CallUnary(core_, &v1::StreamService::Stub::SendTyping, request);
  if (!result) return Fail(result.error());
  return nullptr;
}

}  // namespace chat
