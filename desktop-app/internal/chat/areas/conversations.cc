// The conversation list, a conversation's history, sending and read marks,
// the open conversation, the unread badge and one thread reply by id.
#include <algorithm>

#include <grpcpp/grpcpp.h>

#include "api/v1/chat_service.grpc.pb.h"
#include "api/v1/message_service.grpc.pb.h"
#include "api/v1/thread_service.grpc.pb.h"
#include "desktop-app/internal/chat/areas/conversations.h"
#include "desktop-app/internal/chat/base/helpers.h"
#include "desktop-app/internal/chat/base/ids.h"
#include "desktop-app/internal/chat/base/texts.h"
#include "desktop-app/internal/chat/core/args.h"
#include "desktop-app/internal/chat/core/op_helpers.h"
#include "desktop-app/internal/chat/records/records.h"
#include "desktop-app/internal/chat/records/workspace_records.h"
#include "internal/messagecontent/messagecontent.h"

namespace chat {
namespace {

namespace v1 = api::v1;

// The largest page of messages the service lists in one answer.
constexpr int kLargestMessagePage = 100;

using opargs::Fail;

}  // namespace

Conversations::Conversations(Session& core) : Area(core) {
  core_.Observe(*this);
  core_.stream().Observe(*this);
}

void Conversations::Register(std::vector<Operation>& ops) {
  // An argument of the wrong JSON type that has no text of the
  // operation's own (the page never sends one) gives kSomethingWrong.
  opargs::Registrar bind(this, ops);
  bind("Chats", &Conversations::Chats, texts::kSomethingWrong);
  bind("Messages", &Conversations::Messages, {texts::kSelectConversation, texts::kSomethingWrong});
  bind("Send", &Conversations::Send, texts::kEnterMessage);
  bind("MarkRead", &Conversations::MarkRead, texts::kInvalidMessage);
  bind("SetActiveChat", &Conversations::SetActiveChat, opargs::Rule::Or(""));
  bind("SetUnreadBadge", &Conversations::SetUnreadBadge, opargs::Rule::Or(0));
  bind("ThreadReply", &Conversations::ThreadReply,
       {texts::kSelectConversation, texts::kInvalidNumber});
}

OpResult Conversations::Chats(int64_t offset) {
  if (offset < 0) offset = 0;
  v1::ListChatsResponse response;
  v1::ListChatsRequest request;
  request.set_limit(kListPage);
  request.set_offset(offset);
  auto result = CallUnary(core_, &v1::ChatService::Stub::ListChats, request, response);
  if (!result) return Fail(result.error());
  const auto now = core_.options().clock->Now();
  Json chats = Json::array();
  for (const v1::Chat& chat : response.chats()) chats.push_back(ToChat(chat, now));
  // A full page means more may follow; an offset past the 64-bit range ends
  // the list rather than wrapping to a negative position.
  int64_t next = 0;
  if (response.chats_size() == kListPage) next = NextOffset(offset, kListPage).value_or(0);
  return ChatPage(std::move(chats), next);
}

OpResult Conversations::Messages(const std::string& chat_id, int64_t offset, int64_t count) {
  if (messagecontent::Blank(chat_id)) return Fail(texts::kSelectConversation);
  if (offset < 0) offset = 0;
  // An absent count reads as 0. Past the service's largest page the answer
  // would be cut short there, and hasMore would then claim the end.
  const int limit =
      count < 1 ? kListPage : static_cast<int>(std::min<int64_t>(count, kLargestMessagePage));
  v1::ListMessagesResponse response;
  v1::ListMessagesRequest request;
  request.set_chat_id(chat_id);
  request.set_limit(limit);
  request.set_offset(offset);
  auto result = CallUnary(core_, &v1::MessageService::Stub::ListMessages, request, response);
  if (!result) return Fail(result.error());
  const int64_t me = core_.Now().user_id;
  // The service lists the newest first; the page shows the oldest first.
  Json messages = Json::array();
  for (auto it = response.messages().rbegin(); it != response.messages().rend(); ++it) {
    messages.push_back(ToMessage(*it, me));
  }
  return MessagePage(std::move(messages), response.messages_size() == limit);
}

OpResult Conversations::Send(const std::string& chat_id, const std::string& text) {
  if (messagecontent::Blank(chat_id) || messagecontent::Blank(text) ||
      !messagecontent::Fits(text)) {
    return Fail(texts::kEnterMessage);
  }
  const int64_t me = core_.Now().user_id;
  v1::SendMessageResponse response;
  v1::SendMessageRequest request;
  request.set_chat_id(chat_id);
  request.set_content(text);
  request.set_sender_id(me);
  auto result = CallUnary(core_, &v1::MessageService::Stub::SendMessage, request, response);
  if (!result) return Fail(result.error());
  if (response.has_message()) return ToMessage(response.message(), me);
  return SentMessage(response.message_id(), chat_id, text, core_.options().clock->Now());
}

OpResult Conversations::MarkRead(const std::string& chat_id, const std::string& message_id) {
  auto id = ParseId(message_id);
  if (messagecontent::Blank(chat_id) || !id) return Fail(texts::kInvalidMessage);
  v1::MarkMessageAsReadRequest request;
  request.set_chat_id(chat_id);
  request.set_message_id(*id);
  auto result = CallUnary(core_, &v1::MessageService::Stub::MarkMessageAsRead, request);
  if (!result) return Fail(result.error());
  return nullptr;
}

void Conversations::SetActiveChat(const std::string& chat_id) {
  corva::MutexLock lock(open_mu_);
  active_chat_ = chat_id;
}

void Conversations::SessionDropped() {
  corva::MutexLock lock(open_mu_);
  active_chat_.clear();
}

bool Conversations::Shows(const NewMessage& message, bool in_thread) {
  if (in_thread) return false;
  corva::MutexLock lock(open_mu_);
  return active_chat_ == message.chat_id;
}

void Conversations::SetUnreadBadge(int64_t count) {
  if (!core_.options().badge) return;
  if (count < 0) count = 0;
  if (count > INT32_MAX) count = INT32_MAX;
  core_.options().badge(static_cast<int>(count));
}

OpResult Conversations::ThreadReply(const std::string& chat_id, const std::string& parent_id,
                                    const std::string& reply_id) {
  if (!messagecontent::Trimmed(chat_id)) return Fail(texts::kSelectConversation);
  auto parent = WorkspaceNumber(parent_id, false);
  if (!parent) return Fail(parent.error());
  auto reply = WorkspaceNumber(reply_id, false);
  if (!reply) return Fail(reply.error());
  const uint64_t generation = core_.Now().generation;
  v1::ListThreadRepliesAroundResponse response;
  bool not_found = false;
  auto result = core_.Call([&](const CallContext& cc) -> Result<> {
    if (auto current = core_.AuthCurrent(generation, {}); !current) return current;
    auto stub = v1::ThreadService::NewStub(core_.connection());
    v1::ListThreadRepliesAroundRequest request;
    request.set_chat_id(chat_id);
    request.set_parent_message_id(*parent);
    request.set_reply_id(*reply);
    request.set_before_count(0);
    request.set_after_count(0);
    response.Clear();
    Rpc rpc(cc);
    grpc::Status status = stub->ListThreadRepliesAround(rpc.get(), request, &response);
    not_found = status.error_code() == grpc::StatusCode::NOT_FOUND;
    return FromGrpc(status);
  });
  if (!result) {
    // A reply that was deleted meanwhile is no error: the page drops it.
    if (not_found && core_.AuthCurrent(generation, {})) return nullptr;
    return Fail(result.error());
  }
  if (!response.has_target_reply()) return nullptr;
  return ToReply(response.target_reply(), chat_id, core_.Now().user_id);
}

}  // namespace chat
