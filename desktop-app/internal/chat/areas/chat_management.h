// Conversation management: direct and group conversations, settings, members, bots.
#ifndef CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_AREAS_CHAT_MANAGEMENT_H_
#define CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_AREAS_CHAT_MANAGEMENT_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop-app/internal/chat/areas/area.h"
#include "desktop-app/internal/chat/core/operation.h"
#include "desktop-app/internal/chat/core/session.h"

namespace chat {

class ChatManagement : public Area {
 public:
  using Area::Area;

  void Register(std::vector<Operation>& ops) override;

  // The direct conversation with a person, as a Chat;
  // texts::kConversationUnavailable when the answer names none.
  OpResult WorkspaceDirect(const std::string& user_id);
  // The signed-in user's own conversation, as for WorkspaceDirect.
  OpResult WorkspaceSelfChat();
  // A new group conversation, as a Chat. texts::kEnterTitleAndPeople for a
  // blank title or more than 49 members; repeated members are sent once. Each
  // call makes a new idempotency key, which a retry after a token refresh sends
  // again.
  OpResult WorkspaceCreateChat(const std::string& title, const std::string& description,
                               const std::vector<std::string>& member_ids);
  // WorkspaceChatDetails: the conversation and the user's capabilities.
  OpResult WorkspaceChat(const std::string& chat_id);
  // Saves title and description. texts::kEnterTitle for a blank title.
  OpResult WorkspaceSaveChat(const std::string& chat_id, const std::string& title,
                             const std::string& description);
  // "pin", "unpin", "mute" (for ever) or "unmute"; another preference is
  // refused without a service call. JSON null.
  OpResult WorkspaceChatPreference(const std::string& chat_id, const std::string& preference);
  OpResult WorkspaceLeaveChat(const std::string& chat_id);
  OpResult WorkspaceDeleteChat(const std::string& chat_id);
  // A page of members from the page token `cursor`.
  OpResult WorkspaceMembers(const std::string& chat_id, const std::string& cursor);
  // The signed-in user's own subname in the conversation. JSON null.
  OpResult WorkspaceSubname(const std::string& chat_id, const std::string& subname);
  // Role 1 (member) or 2 (manager), else texts::kSelectMemberOrManager.
  OpResult WorkspaceMemberRole(const std::string& chat_id, const std::string& user_id,
                               int64_t role);
  // The user's bots from the offset `cursor`; texts::kInvalidBotPage for a
  // cursor that is not canonical or exceeds the protocol's 32-bit offset.
  OpResult WorkspaceBots(const std::string& cursor);
  OpResult WorkspaceBotActive(const std::string& bot_id, bool active);
  // The bot's direct conversation id in decimal;
  // texts::kConversationUnavailable when the answer names none.
  OpResult WorkspaceStartBot(const std::string& bot_id);
  // Adds the bot to (or removes it from) the conversation `chat_id`.
  OpResult WorkspaceAttachBot(const std::string& bot_id, const std::string& chat_id, bool attach);
};

}  // namespace chat

#endif  // CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_AREAS_CHAT_MANAGEMENT_H_
