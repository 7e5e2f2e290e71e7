// Invitation links and joining by code, the personal invitation, moderation
// of members, reports of messages, bug reports and the account's devices.
#include <grpcpp/grpcpp.h>

#include <limits>

#include "api/v1/bug_report_service.grpc.pb.h"
#include "api/v1/device_service.grpc.pb.h"
#include "api/v1/invite_service.grpc.pb.h"
#include "api/v1/member_service.grpc.pb.h"
#include "api/v1/platform_invite_service.grpc.pb.h"
#include "api/v1/report_service.grpc.pb.h"
#include "desktop-app/internal/chat/areas/moderation.h"
#include "desktop-app/internal/chat/areas/workspace_ops.h"
#include "desktop-app/internal/chat/base/helpers.h"
#include "desktop-app/internal/chat/base/ids.h"
#include "desktop-app/internal/chat/base/texts.h"
#include "desktop-app/internal/chat/core/args.h"
#include "desktop-app/internal/chat/core/op_helpers.h"
#include "desktop-app/internal/chat/records/community_records.h"
#include "desktop-app/internal/chat/records/records.h"
#include "desktop-app/internal/chat/records/workspace_records.h"
#include "internal/messagecontent/messagecontent.h"

namespace chat {
namespace {

namespace v1 = api::v1;
using namespace workspace;

// Turns each desktop operation of this area into gRPC calls made through the session, and the
// answers into a chat, a row, a page or an empty result. Register binds the methods to their
// operation names; the methods that take arguments check them before the first call, so bad input
// costs no request. A plain request goes through CallUnary or CallPage, while a method that picks
// among requests or must inspect the answer passes a lambda to the session's Call. DesktopDevices
// differs: it takes a snapshot first and uses its generation for both of its steps.
constexpr size_t kMaxInviteName = 100;  // code points
constexpr size_t kMaxBugText = 5000;    // code points
// Compared with size(), so this limit counts bytes, unlike the two above, which are measured with
// CodePoints.
constexpr size_t kMaxDeviceIdBytes = 200;
// What a bug report says of this build.
constexpr char kDeviceModel[] = "linux/amd64";

// One call that names only the invitation link.
template <class Request, class Response>
Result<> ForInvite(Session& core, const CallContext& cc,
                   grpc::Status (v1::InviteService::Stub::*method)(grpc::ClientContext*,
                                                                   const Request&, Response*),
                   int64_t invite) {
  // Request and Response are deduced from the stub method passed in, so one body serves enabling,
  // disabling and deleting. A further call fits here only if its request has set_invite_id.
  Request request;
  request.set_invite_id(invite);
  return Unary(core, cc, method, request);
}

// One page of the user's reports of one kind from the service's cursor
// (empty: the first page), each report the page's row `row(report)`.
template <class Stub, class Request, class Response, class Row>
OpResult ReportsPage(Session& core,
                     grpc::Status (Stub::*method)(grpc::ClientContext*, const Request&, Response*),
                     const std::string& cursor_text, Row row) {
  // The flag true admits the empty text that asks for the first page; ids elsewhere are read with
  // false. Text that is not a number ends here, before a request is built.
  auto cursor = WorkspaceNumber(cursor_text, true);
  if (!cursor) return Fail(cursor.error());
  Request request;
  request.set_limit(kListPage);
  request.set_cursor(*cursor);
  // Both kinds of report share this callback because both responses have reports() and
  // next_cursor(). The row builder is captured by value, so the callback does not depend on the
  // parameter.
  return CallPage(core, method, request, [row](const Response& response, WorkspacePage& page) {
    AddRows(page, response.reports(), row);
    SetNextNumber(page, response.next_cursor());
  });
}

}  // namespace

void Moderation::Register(std::vector<Operation>& ops) {
  // A braced list holds one text per parameter, in parameter order, so a change to a method's
  // parameters needs the same change here. Methods without parameters are bound without a text.
  opargs::Registrar bind(this, ops);
  bind("DesktopJoinInvite", &Moderation::DesktopJoinInvite, texts::kEnterInviteCode);
  bind("DesktopReportMessage", &Moderation::DesktopReportMessage,
       {texts::kInvalidNumber, texts::kInvalidNumber, texts::kSelectReportReason,
        texts::kSelectReportReason});
  bind("DesktopInvites", &Moderation::DesktopInvites,
       {texts::kSelectConversation, texts::kInvalidNumber});
  // By position: the second and third texts, both kCheckInvite, belong to the name and max_uses,
  // and the fourth to the expiry.
  bind(
      "DesktopCreateInvite", &Moderation::DesktopCreateInvite,
      {texts::kSelectConversation, texts::kCheckInvite, texts::kCheckInvite, texts::kFutureExpiry});
  bind("DesktopInviteAction", &Moderation::DesktopInviteAction,
       {texts::kInvalidNumber, texts::kInvalidInviteAction});
  bind("DesktopPersonalInvite", &Moderation::DesktopPersonalInvite);
  bind("DesktopBannedMembers", &Moderation::DesktopBannedMembers,
       {texts::kSelectConversation, texts::kInvalidNumber});
  bind("DesktopModerateMember", &Moderation::DesktopModerateMember,
       {texts::kSelectConversation, texts::kInvalidNumber, texts::kInvalidModeration});
  bind("DesktopReports", &Moderation::DesktopReports, texts::kInvalidNumber);
  bind("DesktopSubmitBug", &Moderation::DesktopSubmitBug, texts::kSelectBugCategory);
  bind("DesktopBugReports", &Moderation::DesktopBugReports, texts::kInvalidNumber);
  bind("DesktopDevices", &Moderation::DesktopDevices);
  bind("DesktopRemoveDevice", &Moderation::DesktopRemoveDevice, texts::kInvalidDevice);
}

OpResult Moderation::DesktopJoinInvite(const std::string& code) {
  // The code is only checked, not altered: the request below carries it exactly as given.
  if (!InviteCodeArg(code)) return Fail(texts::kEnterInviteCode);
  v1::JoinChatByInviteCodeResponse response;
  v1::JoinChatByInviteCodeRequest request;
  request.set_code(code);
  auto result = CallUnary(core_, &v1::InviteService::Stub::JoinChatByInviteCode, request, response);
  if (!result) return Fail(result.error());
  // The time comes from the clock in the session's options, as it does for the expiry checks
  // below, so one clock rules the whole area.
  return ToChat(response.chat(), core_.options().clock->Now());
}

OpResult Moderation::DesktopReportMessage(const std::string& chat_text,
                                          const std::string& message_text, int64_t reason,
                                          const std::string& details) {
  // The report protocol numbers conversations.
  auto chat = WorkspaceNumber(chat_text, false);
  if (!chat) return Fail(chat.error());
  auto message = WorkspaceNumber(message_text, false);
  if (!message) return Fail(message.error());
  // Must stay ahead of the cast to ReportReason below, which would carry a number outside the
  // enumeration through unchanged.
  if (!ReportArgs(reason, details)) return Fail(texts::kSelectReportReason);
  v1::ReportMessagesRequest request;
  request.set_chat_id(*chat);
  // The field is repeated, but this operation reports a single message, so exactly one id is
  // added.
  request.add_message_ids(*message);
  request.set_reason(static_cast<v1::ReportReason>(reason));
  request.set_description(details);
  return Done(CallUnary(core_, &v1::ReportService::Stub::ReportMessages, request));
}

OpResult Moderation::DesktopInvites(const std::string& chat_id, const std::string& cursor_text) {
  // Checked before the cursor, so when both are bad the user is asked to select a conversation.
  if (!ConversationArg(chat_id)) return Fail(texts::kSelectConversation);
  auto cursor = WorkspaceNumber(cursor_text, true);
  if (!cursor) return Fail(cursor.error());
  v1::ListInviteLinksRequest request;
  request.set_chat_id(chat_id);
  request.set_limit(kListPage);
  // The cursor travels as an offset, and the answer's next_page_token becomes the cursor of the
  // following page.
  request.set_offset(*cursor);
  // A disabled link has to be on the list for the "enable" action of DesktopInviteAction to have a
  // row to start from.
  request.set_include_disabled(true);
  return CallPage(core_, &v1::InviteService::Stub::ListInviteLinks, request,
                  [](const v1::ListInviteLinksResponse& response, WorkspacePage& page) {
                    AddRows(page, response.invites(), InviteRow);
                    SetNextNumber(page, response.next_page_token());
                  });
}

OpResult Moderation::DesktopCreateInvite(const std::string& chat_id, const std::string& name,
                                         int64_t max_uses, const std::string& expires) {
  if (!ConversationArg(chat_id)) return Fail(texts::kSelectConversation);
  // The upper bound protects the narrowing to int32_t below: 2147483647 passes, 2147483648 is
  // refused instead of turning into another number. Zero passes and is sent as it is.
  if (max_uses < 0 || max_uses > std::numeric_limits<int32_t>::max() ||
      CodePoints(name) > kMaxInviteName) {
    return Fail(texts::kCheckInvite);
  }
  // Stays empty when no expiry was given, which is kept apart from an expiry that could not be
  // read.
  std::optional<google::protobuf::Timestamp> expiry;
  if (!expires.empty()) {
    expiry = ParseRFC3339(expires);
    // The order matters: the value is read only once parsing has succeeded. Unreadable text and a
    // time already reached get the same answer.
    if (!expiry || !TimestampAfter(*expiry, core_.options().clock->Now()))
      return Fail(texts::kFutureExpiry);
  }
  v1::CreateInviteLinkResponse response;
  v1::CreateInviteLinkRequest request;
  request.set_chat_id(chat_id);
  request.set_name(name);
  request.set_max_uses(static_cast<int32_t>(max_uses));
  // Calling mutable_expires_at would by itself mark the field as present, so it is touched only
  // when there is an expiry; otherwise the request carries none.
  if (expiry) *request.mutable_expires_at() = *expiry;
  auto result = CallUnary(core_, &v1::InviteService::Stub::CreateInviteLink, request, response);
  if (!result) return Fail(result.error());
  return ToWorkspaceRow(InviteRow(response.invite()));
}

OpResult Moderation::DesktopInviteAction(const std::string& invite_text,
                                         const std::string& action) {
  auto invite = WorkspaceNumber(invite_text, false);
  if (!invite) return Fail(invite.error());
  // This list and the lambda below must agree. The lambda tests for "enable" and "disable" and
  // treats whatever is left as "delete", so a new action admitted here without its own branch
  // would delete the link.
  if (action != "enable" && action != "disable" && action != "delete") {
    return Fail(texts::kInvalidInviteAction);
  }
  using Stub = v1::InviteService::Stub;
  return Done(core_.Call([&](const CallContext& cc) -> Result<> {
    if (action == "enable") return ForInvite(core_, cc, &Stub::EnableInviteLink, *invite);
    if (action == "disable") return ForInvite(core_, cc, &Stub::DisableInviteLink, *invite);
    return ForInvite(core_, cc, &Stub::DeleteInviteLink, *invite);
  }));
}

OpResult Moderation::DesktopPersonalInvite() {
  // Declared outside the lambda because the lambda can return only success or an error; the row
  // leaves it through this variable.
  WorkspaceRow row;
  auto result = core_.Call([&](const CallContext& cc) -> Result<> {
    v1::GenerateInviteCodeResponse response;
    if (auto r = Unary(core_, cc, &v1::PlatformInviteService::Stub::GenerateInviteCode,
                       v1::GenerateInviteCodeRequest(), &response);
        !r) {
      return r;
    }
    // An invitation the user could not hand on is not shown at all.
    auto usable =
        PersonalInviteRow(response, core_.options().website_origin, core_.options().clock->Now());
    // Fails the whole operation even though the service answered without error, so the row below
    // is never filled from an unusable invitation.
    if (!usable) return Refuse();
    // Moves the row out of the optional. It is assigned only on the successful path, and the code
    // after the call reads it only then.
    row = *std::move(usable);
    return {};
  });
  if (!result) return Fail(result.error());
  return ToWorkspaceRow(row);
}

OpResult Moderation::DesktopBannedMembers(const std::string& chat_id,
                                          const std::string& cursor_text) {
  if (!ConversationArg(chat_id)) return Fail(texts::kSelectConversation);
  auto cursor = WorkspaceNumber(cursor_text, true);
  if (!cursor) return Fail(cursor.error());
  v1::ListChatMembersRequest request;
  request.set_chat_id(chat_id);
  request.set_limit(kListPage);
  // Here the cursor is sent as a page token, not as an offset as for the invitation links.
  request.set_page_token(*cursor);
  // ListChatMembers is the general member list; this filter is what limits it to banned members,
  // for whom BannedRow builds the rows.
  request.set_status(v1::CHAT_MEMBER_STATUS_BANNED);
  return CallPage(core_, &v1::MemberService::Stub::ListChatMembers, request,
                  [](const v1::ListChatMembersResponse& response, WorkspacePage& page) {
                    AddRows(page, response.chat_members(), BannedRow);
                    SetNextNumber(page, response.next_page_token());
                  });
}

OpResult Moderation::DesktopModerateMember(const std::string& chat_id, const std::string& user_text,
                                           const std::string& action) {
  if (!ConversationArg(chat_id)) return Fail(texts::kSelectConversation);
  auto user = WorkspaceNumber(user_text, false);
  if (!user) return Fail(user.error());
  // As with the invitation actions, the last branch below has no test of its own: whatever passes
  // here and is neither "remove" nor "ban" is sent as an unban.
  if (action != "remove" && action != "ban" && action != "unban") {
    return Fail(texts::kInvalidModeration);
  }
  return Done(core_.Call([&](const CallContext& cc) -> Result<> {
    if (action == "remove") {
      // The three requests are different types with the same two fields, so each branch fills its
      // own. Removing and banning are separate calls; "remove" does not ban.
      v1::DeleteChatMemberRequest request;
      request.set_chat_id(chat_id);
      request.set_user_id(*user);
      return Unary(core_, cc, &v1::MemberService::Stub::DeleteChatMember, request);
    }
    if (action == "ban") {
      v1::BanChatMemberRequest request;
      request.set_chat_id(chat_id);
      request.set_user_id(*user);
      return Unary(core_, cc, &v1::MemberService::Stub::BanChatMember, request);
    }
    v1::UnbanChatMemberRequest request;
    request.set_chat_id(chat_id);
    request.set_user_id(*user);
    return Unary(core_, cc, &v1::MemberService::Stub::UnbanChatMember, request);
  }));
}

OpResult Moderation::DesktopReports(const std::string& cursor_text) {
  // Differs from DesktopBugReports only in the stub method and the row builder; cursor handling
  // and page size are shared in ReportsPage.
  return ReportsPage(core_, &v1::ReportService::Stub::ListMyReports, cursor_text, ReportRow);
}

OpResult Moderation::DesktopSubmitBug(int64_t category, const std::string& text) {
  // A view into the caller's text, not a copy, so it is valid only while that text lives. The
  // request below gets its own string.
  const std::string_view trimmed = messagecontent::TrimSpace(text);
  // Blanks at the ends do not count: 5000 code points with spaces around them pass, 5001 do not.
  // The range check also has to precede the cast to the enumeration.
  if (category < v1::BUG_REPORT_CATEGORY_BUG || category > v1::BUG_REPORT_CATEGORY_OTHER ||
      trimmed.empty() || CodePoints(trimmed) > kMaxBugText) {
    return Fail(texts::kSelectBugCategory);
  }
  v1::SubmitBugReportRequest request;
  request.set_category(static_cast<v1::BugReportCategory>(category));
  request.set_description(std::string(trimmed));
  // The request owns this message; the pointer only fills it in and must not be freed.
  v1::BugReportDeviceInfo* device = request.mutable_device_info();
  device->set_app_version(kAppVersion);
  device->set_device_type(kDeviceType);
  device->set_device_model(kDeviceModel);
  return Done(CallUnary(core_, &v1::BugReportService::Stub::SubmitBugReport, request));
}

OpResult Moderation::DesktopBugReports(const std::string& cursor_text) {
  return ReportsPage(core_, &v1::BugReportService::Stub::ListMyBugReports, cursor_text,
                     BugReportRow);
}

OpResult Moderation::DesktopDevices() {
  auto snap = core_.TakeSnapshot();
  if (!snap) return Fail(snap.error());
  // Registration and listing both use this one generation, so the second step does not pick up a
  // newer one if the session changes in between.
  const uint64_t generation = snap->generation;
  // Repeats a registration that did not succeed when the session started;
  // does nothing once one has.
  if (auto registered = core_.RegisterDesktopDevice(generation); !registered) {
    return Fail(registered.error());
  }
  v1::ListDevicesResponse response;
  auto result = CallUnaryAt(core_, generation, &v1::DeviceService::Stub::ListDevices,
                            v1::ListDevicesRequest(), response);
  if (!result) return Fail(result.error());
  WorkspacePage page;
  // No next cursor is set, since the whole list is one page.
  AddRows(page, response.devices(), DeviceRow);
  return ToWorkspacePage(page);
}

OpResult Moderation::DesktopRemoveDevice(const std::string& device_id) {
  // Length is the only check on the id: 200 bytes pass, 201 do not, and the content goes to the
  // service unchanged.
  if (device_id.empty() || device_id.size() > kMaxDeviceIdBytes) return Fail(texts::kInvalidDevice);
  return Done(core_.Call([&](const CallContext& cc) -> Result<> {
    v1::RemoveDeviceRequest request;
    request.set_device_id(device_id);
    request.set_all_accounts(false);
    return UnaryConfirmed(core_, cc, &v1::DeviceService::Stub::RemoveDevice, request);
  }));
}

}  // namespace chat
