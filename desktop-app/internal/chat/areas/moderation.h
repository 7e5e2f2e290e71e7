// Invitations, reports and devices: invite links, member moderation, bug reports.
#ifndef CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_AREAS_MODERATION_H_
#define CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_AREAS_MODERATION_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop-app/internal/chat/areas/area.h"
#include "desktop-app/internal/chat/core/operation.h"
#include "desktop-app/internal/chat/core/session.h"

namespace chat {

class Moderation : public Area {
 public:
  using Area::Area;

  void Register(std::vector<Operation>& ops) override;

  // Joins by invitation code and answers with the Chat.
  // texts::kEnterInviteCode.
  OpResult DesktopJoinInvite(const std::string& code);
  // Reports one message. Both ids canonical decimal; texts::kSelectReportReason
  // for a reason outside 1 to 6 or longer details. JSON null.
  OpResult DesktopReportMessage(const std::string& chat_id, const std::string& message_id,
                                int64_t reason, const std::string& details);
  // Invitation links of a conversation from the offset `cursor`, with the
  // disabled ones.
  OpResult DesktopInvites(const std::string& chat_id, const std::string& cursor);
  // A new invitation link's row. texts::kCheckInvite for a negative limit or a
  // name over 100 code points; texts::kFutureExpiry for an expiry (RFC 3339
  // with an offset, or empty for none) that is not after now.
  OpResult DesktopCreateInvite(const std::string& chat_id, const std::string& name,
                               int64_t max_uses, const std::string& expires);
  // "enable", "disable" or "delete" an invitation link, else
  // texts::kInvalidInviteAction. JSON null.
  OpResult DesktopInviteAction(const std::string& invite_id, const std::string& action);
  // The user's personal invitation to the service as a row (its address on
  // Options::website_origin); an unusable code or a passed expiry is refused.
  OpResult DesktopPersonalInvite();
  // Banned members of a conversation from the page token `cursor`.
  OpResult DesktopBannedMembers(const std::string& chat_id, const std::string& cursor);
  // "remove", "ban" or "unban" a member, else texts::kInvalidModeration.
  OpResult DesktopModerateMember(const std::string& chat_id, const std::string& user_id,
                                 const std::string& action);
  // The user's reports and bug reports from the service's cursor.
  OpResult DesktopReports(const std::string& cursor);
  OpResult DesktopBugReports(const std::string& cursor);
  // Sends a bug report with this build's device details.
  // texts::kSelectBugCategory for a category outside 1 to 4 or a text that is
  // blank or over 5000 code points once trimmed. JSON null.
  OpResult DesktopSubmitBug(int64_t category, const std::string& text);
  // Registers this device when the session has not yet, then lists every
  // device of the account as one page.
  OpResult DesktopDevices();
  // Removes a device (1 to 200 bytes, else texts::kInvalidDevice) from this
  // account only. JSON null.
  OpResult DesktopRemoveDevice(const std::string& device_id);
};

}  // namespace chat

#endif  // CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_AREAS_MODERATION_H_
