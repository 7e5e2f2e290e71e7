// Joining a conversation by invitation code and reporting a message.
#include <grpcpp/grpcpp.h>

#include "api/v1/invite_service.grpc.pb.h"
#include "api/v1/report_service.grpc.pb.h"
#include "desktop-app/internal/chat/args.h"
#include "desktop-app/internal/chat/client.h"
#include "desktop-app/internal/chat/helpers.h"
#include "desktop-app/internal/chat/records.h"
#include "desktop-app/internal/chat/texts.h"
#include "desktop-app/internal/chat/workspace_ops.h"
#include "desktop-app/internal/chat/workspace_records.h"

namespace chat {
namespace {

namespace v1 = api::v1;
using workspace::Fail;

}  // namespace

// Both entries capture `this`, so the client must outlive the operations in `ops`. The context
// handed to them is left unused.
void Client::moderationOperations(std::vector<Operation>& ops) {
  ops.push_back({"DesktopJoinInvite",
                 [this](std::shared_ptr<Context>, const nlohmann::json& args) -> OpResult {
                   auto code = StringArg(args, 0);
                   if (!code) return Fail(texts::kEnterInviteCode);
                   return DesktopJoinInvite(*code);
                 }});
  ops.push_back({"DesktopReportMessage",
                 [this](std::shared_ptr<Context>, const nlohmann::json& args) -> OpResult {
                   auto chat_id = StringArg(args, 0);
                   auto message_id = StringArg(args, 1);
                   // The ids are judged before the reason and details, so a call lacking both a
                   // message id and a reason gets kInvalidNumber, not kSelectReportReason.
                   if (!chat_id || !message_id) return Fail(texts::kInvalidNumber);
                   auto reason = IntArg(args, 2);
                   auto details = StringArg(args, 3);
                   if (!reason || !details) return Fail(texts::kSelectReportReason);
                   return DesktopReportMessage(*chat_id, *message_id, *reason, *details);
                 }});
}

OpResult Client::DesktopJoinInvite(const std::string& code) {
  // A code that InviteCodeArg refuses ends here, before a stub or request exists.
  if (!InviteCodeArg(code)) return Fail(texts::kEnterInviteCode);
  // Declared outside the lambda because the chat is read from it after `call` returns; Clear()
  // gives a repeated run an empty response to fill.
  v1::JoinChatByInviteCodeResponse response;
  auto result = call([&](const CallContext& cc) -> Result<> {
    response.Clear();
    auto stub = v1::InviteService::NewStub(conn_);
    v1::JoinChatByInviteCodeRequest request;
    request.set_code(code);
    Rpc rpc(cc);
    return FromGrpc(stub->JoinChatByInviteCode(rpc.get(), request, &response));
  });
  if (!result) return Fail(result.error());
  return toChat(response.chat(), opts_.Clock->Now());
}

// Checks run in the order chat, message, then reason with details, and the first to fail supplies
// the text, so nothing is sent until they have passed.
OpResult Client::DesktopReportMessage(const std::string& chat_text, const std::string& message_text,
                                      int64_t reason, const std::string& details) {
  // The report protocol numbers conversations.
  auto chat = workspaceNumber(chat_text, false);
  if (!chat) return Fail(chat.error());
  auto message = workspaceNumber(message_text, false);
  if (!message) return Fail(message.error());
  if (!ReportArgs(reason, details)) return Fail(texts::kSelectReportReason);
  auto result = call([&](const CallContext& cc) -> Result<> {
    auto stub = v1::ReportService::NewStub(conn_);
    v1::ReportMessagesRequest request;
    request.set_chat_id(*chat);
    // message_ids is a repeated field; this operation puts exactly one id in it.
    request.add_message_ids(*message);
    // The cast is reached only with a reason that ReportArgs accepted above.
    request.set_reason(static_cast<v1::ReportReason>(reason));
    request.set_description(details);
    v1::ReportMessagesResponse response;
    Rpc rpc(cc);
    return FromGrpc(stub->ReportMessages(rpc.get(), request, &response));
  });
  if (!result) return Fail(result.error());
  // Success has no record to show, so the answer is JSON null.
  return nullptr;
}

}  // namespace chat
