// Opening and creating conversations, a conversation's details and
// settings, its members, and the signed-in user's bots.
#include <grpcpp/grpcpp.h>

#include <chrono>
#include <limits>

#include "api/v1/bot_service.grpc.pb.h"
#include "api/v1/chat_service.grpc.pb.h"
#include "api/v1/member_service.grpc.pb.h"
#include "desktop-app/internal/chat/areas/chat_management.h"
#include "desktop-app/internal/chat/areas/workspace_ops.h"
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
using namespace workspace;

// ListBots carries its offset in 32 bits.
constexpr int64_t kMaxBotOffset = std::numeric_limits<int32_t>::max();

// The page's Chat of the conversation that the service opened or made; one
// without an id could not be shown, so the page is told it is unavailable.
OpResult OpenedChat(const v1::Chat& chat, std::chrono::system_clock::time_point now) {
  // The present time is passed in by the caller, which reads it from the session's configured
  // clock, so the conversion does not consult the system clock itself.
  Json record = ToChat(chat, now);
  // Relies on ToChat writing id as a string, even when the service sent none; the emptiness test
  // works on that converted text.
  if (record["id"].get<std::string>().empty()) return Fail(texts::kConversationUnavailable);
  return record;
}

}  // namespace

// One text serves a whole operation, while a braced list gives an entry for each parameter in
// order: WorkspaceMembers has one for chat_id and one for the cursor. Keep these lists in step
// with the method signatures.
void ChatManagement::Register(std::vector<Operation>& ops) {
  opargs::Registrar bind(this, ops);
  bind("WorkspaceDirect", &ChatManagement::WorkspaceDirect, texts::kInvalidNumber);
  // Takes no arguments, so there is no text to give for a bad one.
  bind("WorkspaceSelfChat", &ChatManagement::WorkspaceSelfChat);
  bind("WorkspaceCreateChat", &ChatManagement::WorkspaceCreateChat, texts::kEnterTitleAndPeople);
  bind("WorkspaceChat", &ChatManagement::WorkspaceChat, texts::kSelectConversation);
  bind("WorkspaceSaveChat", &ChatManagement::WorkspaceSaveChat,
       {texts::kSelectConversation, texts::kEnterTitle, texts::kEnterTitle});
  // Another type of preference reads as an unknown one: refused after the
  // session check, like any other.
  bind("WorkspaceChatPreference", &ChatManagement::WorkspaceChatPreference,
       {texts::kSelectConversation, opargs::Rule::Or("")});
  bind("WorkspaceLeaveChat", &ChatManagement::WorkspaceLeaveChat, texts::kSelectConversation);
  bind("WorkspaceDeleteChat", &ChatManagement::WorkspaceDeleteChat, texts::kSelectConversation);
  bind("WorkspaceMembers", &ChatManagement::WorkspaceMembers,
       {texts::kSelectConversation, texts::kInvalidNumber});
  bind("WorkspaceSubname", &ChatManagement::WorkspaceSubname, texts::kSelectConversation);
  // A role that is not a whole number is neither of the two.
  bind("WorkspaceMemberRole", &ChatManagement::WorkspaceMemberRole,
       {texts::kSelectConversation, texts::kInvalidNumber, opargs::Rule::Or(0)});
  bind("WorkspaceBots", &ChatManagement::WorkspaceBots, texts::kInvalidBotPage);
  bind("WorkspaceBotActive", &ChatManagement::WorkspaceBotActive, texts::kInvalidNumber);
  bind("WorkspaceStartBot", &ChatManagement::WorkspaceStartBot, texts::kInvalidNumber);
  bind("WorkspaceAttachBot", &ChatManagement::WorkspaceAttachBot, texts::kInvalidNumber);
}

// Parses the user number, asks the service for the direct conversation with that user and converts
// the answer through OpenedChat, which also refuses one without an id. No idempotency key is sent,
// unlike in WorkspaceCreateChat.
OpResult ChatManagement::WorkspaceDirect(const std::string& user_text) {
  auto user = WorkspaceNumber(user_text, false);
  if (!user) return Fail(user.error());
  v1::GetOrCreateDirectChatResponse response;
  v1::GetOrCreateDirectChatRequest request;
  request.set_user_id(*user);
  auto result = CallUnary(core_, &v1::ChatService::Stub::GetOrCreateDirectChat, request, response);
  // The response is read only past this point; after a failed call its content means nothing.
  if (!result) return Fail(result.error());
  return OpenedChat(response.chat(), core_.options().clock->Now());
}

// The request is empty: whose conversation is meant follows from the signed-in session, not from
// anything the page sends.
OpResult ChatManagement::WorkspaceSelfChat() {
  v1::GetOrCreateSelfChatResponse response;
  auto result = CallUnary(core_, &v1::ChatService::Stub::GetOrCreateSelfChat,
                          v1::GetOrCreateSelfChatRequest(), response);
  if (!result) return Fail(result.error());
  return OpenedChat(response.chat(), core_.options().clock->Now());
}

// NewChatMembers checks the title together with the member ids and hands back the ids as numbers.
// A refusal there ends the operation before a key is made or anything is sent.
OpResult ChatManagement::WorkspaceCreateChat(const std::string& title,
                                             const std::string& description,
                                             const std::vector<std::string>& member_ids) {
  auto members = NewChatMembers(title, member_ids);
  if (!members) return Fail(members.error());
  // One key per user action, made before the call: the retry after a token
  // refresh must be recognised by the service as the same creation.
  v1::CreateChatRequest request;
  request.set_title(title);
  request.set_description(description);
  for (int64_t id : *members) request.add_initial_member_user_ids(id);
  // The key lasts for one run of this method. If the page calls again after a failure, it gets a
  // new key, and the service then sees a separate creation.
  request.set_idempotency_key(NewDeviceId());
  v1::CreateChatResponse response;
  auto result = CallUnary(core_, &v1::ChatService::Stub::CreateChat, request, response);
  if (!result) return Fail(result.error());
  return OpenedChat(response.chat(), core_.options().clock->Now());
}

// The conversation id stays text in this and the other chat and member calls; only the bot calls
// further down turn it into a number.
OpResult ChatManagement::WorkspaceChat(const std::string& chat_id) {
  if (!ConversationArg(chat_id)) return Fail(texts::kSelectConversation);
  v1::GetChatResponse response;
  v1::GetChatRequest request;
  request.set_chat_id(chat_id);
  auto result = CallUnary(core_, &v1::ChatService::Stub::GetChat, request, response);
  if (!result) return Fail(result.error());
  // The converter takes the whole answer, not just its chat() as OpenedChat does, because the
  // details draw on the response itself.
  return ToWorkspaceChatDetails(response, core_.options().clock->Now());
}

// The conversation is checked before the title, so a request wrong in both is told to select a
// conversation. Title and description both go out on each save, so a page that changes one must
// pass the other along as it stands.
OpResult ChatManagement::WorkspaceSaveChat(const std::string& chat_id, const std::string& title,
                                           const std::string& description) {
  if (!ConversationArg(chat_id)) return Fail(texts::kSelectConversation);
  // Blank is only a test: the title is sent exactly as it was given, without trimming.
  if (messagecontent::Blank(title)) return Fail(texts::kEnterTitle);
  v1::UpdateChatRequest request;
  request.set_chat_id(chat_id);
  request.set_title(title);
  request.set_description(description);
  return Done(CallUnary(core_, &v1::ChatService::Stub::UpdateChat, request));
}

// The preference is compared inside the call, not before it as DesktopBookmarkAction does with its
// action. This is what lets a missing session be reported ahead of an unknown preference, so
// moving the test out would change which error the page sees.
OpResult ChatManagement::WorkspaceChatPreference(const std::string& chat_id,
                                                 const std::string& preference) {
  if (!ConversationArg(chat_id)) return Fail(texts::kSelectConversation);
  return Done(core_.Call([&](const CallContext& cc) -> Result<> {
    if (preference == "pin") {
      v1::PinChatRequest request;
      request.set_chat_id(chat_id);
      return Unary(core_, cc, &v1::ChatService::Stub::PinChat, request);
    }
    if (preference == "unpin") {
      v1::UnpinChatRequest request;
      request.set_chat_id(chat_id);
      return Unary(core_, cc, &v1::ChatService::Stub::UnpinChat, request);
    }
    if (preference == "mute") {
      v1::MuteChatRequest request;
      request.set_chat_id(chat_id);
      // The page cannot choose a duration: a mute set here has no end of its own and lasts until
      // "unmute" is sent.
      request.set_duration(v1::MUTE_DURATION_FOREVER);
      return Unary(core_, cc, &v1::ChatService::Stub::MuteChat, request);
    }
    if (preference == "unmute") {
      v1::UnmuteChatRequest request;
      request.set_chat_id(chat_id);
      return Unary(core_, cc, &v1::ChatService::Stub::UnmuteChat, request);
    }
    // Reached for any text but the four above, including the empty text that Register puts in
    // place of a preference of another type. No request has been sent by then.
    return Refuse();
  }));
}

OpResult ChatManagement::WorkspaceLeaveChat(const std::string& chat_id) {
  if (!ConversationArg(chat_id)) return Fail(texts::kSelectConversation);
  return Done(core_.Call([&](const CallContext& cc) -> Result<> {
    v1::LeaveChatRequest request;
    request.set_chat_id(chat_id);
    // Leaving counts as done only when the answer's success flag says so, whereas
    // WorkspaceDeleteChat below goes by the outcome of the call alone.
    return UnaryConfirmed(core_, cc, &v1::MemberService::Stub::LeaveChat, request);
  }));
}

OpResult ChatManagement::WorkspaceDeleteChat(const std::string& chat_id) {
  if (!ConversationArg(chat_id)) return Fail(texts::kSelectConversation);
  v1::DeleteChatRequest request;
  request.set_chat_id(chat_id);
  return Done(CallUnary(core_, &v1::ChatService::Stub::DeleteChat, request));
}

// Reads one page of members within a call that is already running. It takes the caller's context
// and does not start a core.Call of its own, so it can be one step of a larger operation;
// WorkspaceMembers is the plain use of it.
Result<WorkspacePage> workspace::MembersPage(Session& core, const CallContext& cc,
                                             const std::string& chat_id, int64_t page_token) {
  v1::ListChatMembersRequest request;
  request.set_chat_id(chat_id);
  request.set_limit(kListPage);
  request.set_page_token(page_token);
  // A new page for each run: when the surrounding call is repeated, the rows of the first attempt
  // are not carried into the second.
  WorkspacePage page;
  auto read = UnaryRead(core, cc, &v1::MemberService::Stub::ListChatMembers, request,
                        [&](const v1::ListChatMembersResponse& response) {
                          AddRows(page, response.chat_members(), MemberRow);
                          // The service pages members by a numeric token, not by an offset. The
                          // page hands it back as cursor_text, which WorkspaceMembers parses and
                          // passes on as page_token.
                          SetNextNumber(page, response.next_page_token());
                        });
  if (!read) return std::unexpected(read.error());
  return page;
}

// Both arguments are checked before the session is touched, the conversation first. The work is
// left to MembersPage, and this method adds the call around it and the conversion for the page.
OpResult ChatManagement::WorkspaceMembers(const std::string& chat_id,
                                          const std::string& cursor_text) {
  if (!ConversationArg(chat_id)) return Fail(texts::kSelectConversation);
  auto cursor = WorkspaceNumber(cursor_text, true);
  if (!cursor) return Fail(cursor.error());
  WorkspacePage page;
  auto result = core_.Call([&](const CallContext& cc) -> Result<> {
    auto members = workspace::MembersPage(core_, cc, chat_id, *cursor);
    if (!members) return std::unexpected(members.error());
    // Assigned as a whole, not appended to, so a repeated run replaces what an earlier one left
    // here.
    page = *std::move(members);
    return {};
  });
  if (!result) return Fail(result.error());
  return ToWorkspacePage(page);
}

// The request holds only the conversation and the new text. It has no field set for a member, so
// this method cannot name somebody else's entry. An empty subname is not refused here but sent as
// it is.
OpResult ChatManagement::WorkspaceSubname(const std::string& chat_id, const std::string& subname) {
  if (!ConversationArg(chat_id)) return Fail(texts::kSelectConversation);
  v1::UpdateChatMemberSubnameRequest request;
  request.set_chat_id(chat_id);
  request.set_subname(subname);
  return Done(CallUnary(core_, &v1::MemberService::Stub::UpdateChatMemberSubname, request));
}

OpResult ChatManagement::WorkspaceMemberRole(const std::string& chat_id,
                                             const std::string& user_text, int64_t role) {
  if (!ConversationArg(chat_id)) return Fail(texts::kSelectConversation);
  auto user = WorkspaceNumber(user_text, false);
  if (!user) return Fail(user.error());
  // Compared while still 64 bits wide, ahead of the cast below. Cut down first, a number such as
  // 4294967296 plus a valid role would turn into that role and be accepted. The 0 that Register
  // supplies for a role of another type is refused here too.
  if (role != v1::CHAT_MEMBER_ROLE_MEMBER && role != v1::CHAT_MEMBER_ROLE_MANAGER) {
    return Fail(texts::kSelectMemberOrManager);
  }
  v1::UpdateChatMemberRequest request;
  request.set_chat_id(chat_id);
  request.set_user_id(*user);
  request.set_role(static_cast<v1::ChatMemberRole>(role));
  return Done(CallUnary(core_, &v1::MemberService::Stub::UpdateChatMember, request));
}

// The cursor is the offset of the first bot wanted. A malformed number and one out of range get
// the same text, so the parser's own error is not passed on.
OpResult ChatManagement::WorkspaceBots(const std::string& cursor_text) {
  auto cursor = WorkspaceNumber(cursor_text, true);
  // An offset the protocol cannot carry is refused, never cut down to 32 bits.
  if (!cursor || *cursor > kMaxBotOffset) return Fail(texts::kInvalidBotPage);
  v1::ListBotsRequest request;
  request.set_limit(kListPage);
  // The range check above makes this cast exact.
  request.set_offset(static_cast<int32_t>(*cursor));
  // The lambda holds cursor by reference, which is sound as long as CallPage runs it before
  // returning and does not store it.
  return CallPage(core_, &v1::BotService::Stub::ListBots, request,
                  [&](const v1::ListBotsResponse& response, WorkspacePage& page) {
                    AddRows(page, response.bots(), BotRow);
                    // The total is 32-bit, so a next offset below it always
                    // fits the request.
                    SetNextBelow(page, *cursor, response.bots_size(), response.total_count());
                  });
}

// Takes the wanted state and does not toggle, so sending the same request twice asks for the same
// result. Only is_active is set beside the id; no other setting of the bot is named in the
// request.
OpResult ChatManagement::WorkspaceBotActive(const std::string& bot_text, bool active) {
  auto bot = WorkspaceNumber(bot_text, false);
  if (!bot) return Fail(bot.error());
  v1::UpdateBotRequest request;
  request.set_bot_id(*bot);
  request.set_is_active(active);
  return Done(CallUnary(core_, &v1::BotService::Stub::UpdateBot, request));
}

OpResult ChatManagement::WorkspaceStartBot(const std::string& bot_text) {
  auto bot = WorkspaceNumber(bot_text, false);
  if (!bot) return Fail(bot.error());
  v1::StartBotChatResponse response;
  v1::StartBotChatRequest request;
  request.set_bot_id(*bot);
  auto result = CallUnary(core_, &v1::BotService::Stub::StartBotChat, request, response);
  if (!result) return Fail(result.error());
  // An id the service left out reads as 0, protobuf's default, so this catches a missing id as
  // well as a negative one. Without it the page would be handed "0" as a conversation to open.
  if (response.chat_id() <= 0) return Fail(texts::kConversationUnavailable);
  // Only the id is returned, not a Chat record as from WorkspaceDirect. It goes out as decimal
  // text, because a 64-bit number can lose digits in a JSON reader that keeps numbers as doubles,
  // from 2^53 on.
  return Decimal(response.chat_id());
}

// Adds the bot to the conversation or removes it, depending on attach. Both numbers are parsed
// before the call starts, the bot first, so nothing is sent when either is malformed.
OpResult ChatManagement::WorkspaceAttachBot(const std::string& bot_text,
                                            const std::string& chat_text, bool attach) {
  auto bot = WorkspaceNumber(bot_text, false);
  if (!bot) return Fail(bot.error());
  // The bot protocol numbers conversations.
  auto chat = WorkspaceNumber(chat_text, false);
  if (!chat) return Fail(chat.error());
  return Done(core_.Call([&](const CallContext& cc) -> Result<> {
    if (attach) {
      v1::AddBotToChatRequest request;
      request.set_bot_id(*bot);
      request.set_chat_id(*chat);
      // Set explicitly so that attaching a bot picks no trigger mode specific to this
      // conversation.
      request.set_trigger_mode_override(v1::TRIGGER_MODE_OVERRIDE_INHERIT);
      return Unary(core_, cc, &v1::BotService::Stub::AddBotToChat, request);
    }
    v1::RemoveBotFromChatRequest request;
    request.set_bot_id(*bot);
    request.set_chat_id(*chat);
    // Removal needs the success flag in the answer, while adding above is judged by the call's
    // outcome alone. Keep the two apart when changing either branch.
    return UnaryConfirmed(core_, cc, &v1::BotService::Stub::RemoveBotFromChat, request);
  }));
}

}  // namespace chat
