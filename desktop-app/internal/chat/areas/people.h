// People, profile and activity: search, follows, blocks, notifications, mentions, files.
#ifndef CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_AREAS_PEOPLE_H_
#define CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_AREAS_PEOPLE_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop-app/internal/chat/areas/area.h"
#include "desktop-app/internal/chat/core/operation.h"
#include "desktop-app/internal/chat/core/session.h"

namespace chat {

class People : public Area {
 public:
  using Area::Area;

  void Register(std::vector<Operation>& ops) override;

  // `kind` "people" (a search when the trimmed query is non-empty, else the
  // suggestions, which have no second page), "followers", "following" (a
  // search of the signed-in user's own list when the query is non-empty)
  // or "blocked"; `user_id` empty for the signed-in user. A next position
  // that a 64-bit cursor cannot hold ends the list.
  OpResult WorkspacePeople(const std::string& kind, const std::string& query,
                           const std::string& cursor, const std::string& user_id);
  // Follows (or stops following) a person. JSON null.
  OpResult WorkspaceFollow(const std::string& user_id, bool follow);
  // Blocks (or unblocks) a person. JSON null.
  OpResult WorkspaceBlock(const std::string& user_id, bool block);
  // WorkspaceProfile of the signed-in user.
  OpResult WorkspaceMyProfile();
  // Saves the profile and answers with the WorkspaceProfile as stored.
  // texts::kEnterNameAndBio for a blank name or a bio of more than 500 code
  // points.
  OpResult WorkspaceSaveProfile(const std::string& name, const std::string& username,
                                const std::string& bio, bool discoverable);
  // Notifications from the offset `cursor`.
  OpResult WorkspaceNotifications(const std::string& cursor);
  OpResult WorkspaceReadNotification(const std::string& notification_id);
  OpResult WorkspaceReadAllNotifications();
  // The user's threads from the offset `cursor`.
  OpResult WorkspaceThreads(const std::string& cursor);
  // Mentions from the service's mention cursor.
  OpResult WorkspaceMentions(const std::string& cursor);
  OpResult WorkspaceReadMention(const std::string& message_id, bool is_thread_reply);
  OpResult WorkspaceReadAllMentions();
  // Shared files and links. `kind` "", "image", "video", "audio", "file" or
  // "link", else texts::kInvalidResourceFilter; the rest is passed on as is.
  OpResult WorkspaceShared(const std::string& query, const std::string& cursor,
                           const std::string& chat_id, const std::string& kind);
};

}  // namespace chat

#endif  // CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_AREAS_PEOPLE_H_
