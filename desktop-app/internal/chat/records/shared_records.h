// Records that the session core hands to the page or the shell, with their
// JSON forms (keys in the documented order).
#ifndef CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_RECORDS_SHARED_RECORDS_H_
#define CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_RECORDS_SHARED_RECORDS_H_

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace chat {

// The signed-in user as the page sees it.
struct Profile {
  int64_t user_id = 0;
  std::string name;
  std::string username;
  std::string email;
  std::string avatar;  // the profile image URL as the service gives it
};
// {"userId": decimal text ("0" included), "name", "username", "email", "avatar"}
nlohmann::ordered_json ToProfile(const Profile& profile);

// A new message for "chat:message" and the desktop notification.
struct NewMessage {
  std::string chat_id;
  std::string message_id;
  std::string thread_id;  // empty unless a thread reply
  std::string sender_name;
  std::string preview;
  bool mine = false;
  bool muted = false;
};
nlohmann::ordered_json ToNewMessage(const NewMessage& message);

// "chat:open": what a clicked notification asks the page to show, the
// conversation and the thread in it (empty for none).
struct OpenTarget {
  std::string chat_id;
  std::string thread_id;
};
// {"chatId", "threadId"}
nlohmann::ordered_json ToOpenTarget(const OpenTarget& target);

// One row of the workspace lists (every field text unless said).
struct WorkspaceRow {
  std::string id;
  std::string title;
  std::string detail;
  std::string avatar;
  std::string chat_id;
  std::string message_id;
  std::string thread_id;
  std::string user_id;
  std::string username;
  std::string url;
  bool read = false;
  bool following = false;
  bool active = false;
  int32_t role = 0;
};
nlohmann::ordered_json ToWorkspaceRow(const WorkspaceRow& row);

// One page of rows; `rows` is written as an empty array, never null.
struct WorkspacePage {
  std::vector<WorkspaceRow> rows;
  std::string next;  // cursor of the next page; empty when there is none
  bool has_more = false;
};
nlohmann::ordered_json ToWorkspacePage(const WorkspacePage& page);

}  // namespace chat

#endif  // CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_RECORDS_SHARED_RECORDS_H_
