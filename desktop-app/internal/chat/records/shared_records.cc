/*
 * Turns the plain record structs into JSON objects whose keys keep the order written here, since
 * ordered_json preserves insertion order. Each call reads only its argument and returns a fresh
 * value; a page is built by running its rows one by one through the row converter.
 */
#include "desktop-app/internal/chat/records/shared_records.h"

namespace chat {

nlohmann::ordered_json ToProfile(const Profile& profile) {
  // The id goes out as text because a reader that holds JSON numbers as doubles would round values
  // above 2^53.
  return {{"userId", std::to_string(profile.user_id)},
          {"name", profile.name},
          {"username", profile.username},
          {"email", profile.email},
          {"avatar", profile.avatar}};
}

nlohmann::ordered_json ToNewMessage(const NewMessage& m) {
  return {{"chatId", m.chat_id},     {"messageId", m.message_id},
          {"threadId", m.thread_id}, {"senderName", m.sender_name},
          {"preview", m.preview},    {"mine", m.mine},
          {"muted", m.muted}};
}

nlohmann::ordered_json ToWorkspaceRow(const WorkspaceRow& r) {
  return {{"id", r.id},
          {"title", r.title},
          {"detail", r.detail},
          {"avatar", r.avatar},
          {"chatId", r.chat_id},
          {"messageId", r.message_id},
          {"threadId", r.thread_id},
          {"userId", r.user_id},
          {"username", r.username},
          {"url", r.url},
          {"read", r.read},
          {"following", r.following},
          {"active", r.active},
          {"role", r.role}};
}

nlohmann::ordered_json ToWorkspacePage(const WorkspacePage& page) {
  // A default-constructed value is null and would stay null if the loop never ran.
  nlohmann::ordered_json rows = nlohmann::ordered_json::array();
  for (const auto& row : page.rows) rows.push_back(ToWorkspaceRow(row));
  return {{"rows", std::move(rows)}, {"next", page.next}, {"hasMore", page.has_more}};
}

nlohmann::ordered_json ToOpenTarget(const OpenTarget& target) {
  nlohmann::ordered_json out;
  out["chatId"] = target.chat_id;
  out["threadId"] = target.thread_id;
  return out;
}

}  // namespace chat
