#include "desktop-app/internal/chat/records/shared_records.h"

namespace chat {

nlohmann::ordered_json toProfile(const Profile& profile) {
  return {{"userId", std::to_string(profile.userId)},
          {"name", profile.name},
          {"username", profile.username},
          {"email", profile.email},
          {"avatar", profile.avatar}};
}

nlohmann::ordered_json toNewMessage(const NewMessage& m) {
  return {{"chatId", m.chatId},         {"messageId", m.messageId}, {"threadId", m.threadId},
          {"senderName", m.senderName}, {"preview", m.preview},     {"mine", m.mine},
          {"muted", m.muted}};
}

nlohmann::ordered_json toWorkspaceRow(const WorkspaceRow& r) {
  return {{"id", r.id},
          {"title", r.title},
          {"detail", r.detail},
          {"avatar", r.avatar},
          {"chatId", r.chatId},
          {"messageId", r.messageId},
          {"threadId", r.threadId},
          {"userId", r.userId},
          {"username", r.username},
          {"url", r.url},
          {"read", r.read},
          {"following", r.following},
          {"active", r.active},
          {"role", r.role}};
}

nlohmann::ordered_json toWorkspacePage(const WorkspacePage& page) {
  nlohmann::ordered_json rows = nlohmann::ordered_json::array();
  for (const auto& row : page.rows) rows.push_back(toWorkspaceRow(row));
  return {{"rows", std::move(rows)}, {"next", page.next}, {"hasMore", page.hasMore}};
}

}  // namespace chat
