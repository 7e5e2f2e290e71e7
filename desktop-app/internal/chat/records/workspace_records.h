// The rows, records and argument checks of the workspace operations:
// people, profile, activity, conversation management, members, bots, feed
// languages, topic cards, invitations and reports.
//
// Rows are WorkspaceRow values (shared_records.h) that start empty; each
// builder fills only the fields named in its comment. Identifiers of the
// protocol's 64-bit kind are decimal text, empty for 0 (DecimalOrEmpty);
// text from the service is copied unchanged.
//
// All functions are pure and thread-safe; none blocks or takes a lock.
#ifndef CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_RECORDS_WORKSPACE_RECORDS_H_
#define CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_RECORDS_WORKSPACE_RECORDS_H_

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/v1/bot_service.pb.h"
#include "api/v1/chat_service.pb.h"
#include "api/v1/feed_recommendation.pb.h"
#include "api/v1/file_service.pb.h"
#include "api/v1/mention_service.pb.h"
#include "api/v1/notification_service.pb.h"
#include "api/v1/report_service.pb.h"
#include "api/v1/thread_service.pb.h"
#include "api/v1/types.pb.h"
#include "desktop-app/internal/chat/base/error.h"
#include "desktop-app/internal/chat/records/shared_records.h"
#include "internal/messagecontent/messagecontent.h"

namespace chat {

// ---- Counting and cursors ----

// The number of Unicode code points of `text`; a byte that does not start
// a well-formed UTF-8 sequence counts as one.
using messagecontent::CodePoints;

// `cursor` + `count` when that is representable as a signed 64-bit value,
// else nothing: a list whose next position cannot be written has no next
// page.
std::optional<int64_t> NextOffset(int64_t cursor, int64_t count);

// ---- Argument checks ----

// A conversation id from the page: non-empty, no white space at either end.
bool ConversationArg(std::string_view chat_id);

// The members of a new group conversation: at most 49 entries (counted as
// given) else "Enter a title and select up to 49 people"; each a positive
// canonical identifier else "Invalid identifier or page cursor"; repeats
// dropped keeping the first occurrence and the order. The title check (not
// blank) comes first and fails with the same text as the count.
[[nodiscard]] Result<std::vector<int64_t>> NewChatMembers(
    std::string_view title, const std::vector<std::string>& member_ids);

// The feed languages to save: at most 10 entries else "Choose up to 10
// languages"; each trimmed of white space, then 1 to 35 bytes else "Invalid
// language". The trimmed languages in the given order.
[[nodiscard]] Result<std::vector<std::string>> FeedLanguages(
    const std::vector<std::string>& languages);

// A chat invitation code: exactly 12 ASCII letters or digits, untrimmed.
bool InviteCodeArg(std::string_view code);

// A report: reason 1 to 6 and details of at most 2000 code points.
bool ReportArgs(int64_t reason, std::string_view details);

// ---- People and profile ----

// ID and UserID: user_id; Title: first non-empty of name and username;
// Username; Detail: bio; Avatar: profile_image_url. Empty row for nullptr.
WorkspaceRow WorkspaceUser(const api::v1::User* user);

// WorkspaceProfile {"profile": {"userId" (empty for 0), "name", "username",
// "email", "avatar"}, "bio", "discoverable"}; empty texts and false for
// nullptr.
nlohmann::ordered_json WorkspaceProfile(const api::v1::User* user);

// ---- Activity ----

// ID: id; Title: actor_username " · " type; Detail: first non-empty of the
// reference values "content", "message_preview", "chat_title"; Avatar;
// ChatID, MessageID, ThreadID: the reference values "chat_id",
// "message_id", "parent_message_id"; UserID: actor_id; Username; Read.
WorkspaceRow NotificationRow(const api::v1::InAppNotification& n);
// ID: chat_id ":" parent id; Title: chat_title or "Thread"; Detail: the
// root's preview; ChatID; MessageID and ThreadID: the root; Read: no unread.
WorkspaceRow ThreadRow(const api::v1::ThreadSummary& t);
// ID and MessageID: the message; Title: the conversation's title or
// "Mention"; Detail: content; Avatar: the mentioner's picture; ChatID: the
// message's or else the entry's conversation; ThreadID: parent_message_id;
// UserID: the mentioner; Read.
WorkspaceRow MentionRow(const api::v1::MentionEntry& m);
// ID: item_key; Title: first non-empty of title, chat_title, "Shared
// resource"; Detail: message_content or sender_name; ChatID; MessageID;
// ThreadID: message_id when the item came from a thread reply; URL.
WorkspaceRow SharedRow(const api::v1::SharedMediaItem& item);

// ---- Conversations, members and bots ----

// WorkspaceChatDetails {"chat", "description", "editMetadata",
// "manageIntegrations", "manageInvites", "manageRoles", "moderateMembers",
// "deleteChat"}: the answer's capabilities as they are (all false without
// them).
nlohmann::ordered_json ToWorkspaceChatDetails(const api::v1::GetChatResponse& answer,
                                              std::chrono::system_clock::time_point now);
// ID and UserID: user_id; Title and Username: username; Detail: subname or
// else bio; Avatar; Role.
WorkspaceRow MemberRow(const api::v1::ChatMember& member);
// ID: id; Title: name; Username; Detail: description; Avatar; Active.
WorkspaceRow BotRow(const api::v1::Bot& bot);

// ---- Discovery ----

// DesktopDiscoveryPreferences {"categories", "languages", "hiddenSources",
// "interests", "completed"}; every list an array.
nlohmann::ordered_json ToDiscoveryPreferences(
    const api::v1::GetDiscoveryPreferencesResponse& answer);
// TopicCard {"key", "watchId", "chatId", "rootId", "replyId" (the three
// numbers in decimal, "0" included), "title", "summary", "question",
// "state", "notify", "updates": [TopicUpdate {"id", "summary", "question",
// "checkedAt" (whole seconds, empty when absent), "sources": [TopicSource
// {"itemId" (decimal, "0" included), "title", "url" (unchanged)}]}]}.
nlohmann::ordered_json ToTopic(const api::v1::TopicDiscoveryCard& card);
// TopicPage {"enabled", "cards"}.
nlohmann::ordered_json ToTopicPage(const api::v1::ListTopicDiscoveryResponse& answer);
// TopicCheck {"card": ToTopic, "queued"}: a watch's card after a fresh
// check was asked for, and whether the check was queued.
nlohmann::ordered_json ToTopicCheck(const api::v1::RefreshTopicWatchResponse& response);

}  // namespace chat

#endif  // CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_RECORDS_WORKSPACE_RECORDS_H_
