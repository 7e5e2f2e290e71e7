// The records and argument checks of the bookmark library, invitation links,
// personal invitations, moderation, reports, bug reports and devices.
//
// Rows are WorkspaceRow values (shared_records.h) that start empty; each
// builder fills only the fields named in its comment. Times are written as
// DesktopStamp writes them (helpers.h): RFC 3339 in UTC with up to nine
// fraction digits, empty when absent or out of range.
//
// All functions are pure and thread-safe; none blocks or takes a lock.
#ifndef CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_RECORDS_COMMUNITY_RECORDS_H_
#define CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_RECORDS_COMMUNITY_RECORDS_H_

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <google/protobuf/timestamp.pb.h>
#include <nlohmann/json.hpp>

#include "api/v1/bookmark_service.pb.h"
#include "api/v1/bug_report_service.pb.h"
#include "api/v1/invite_service.pb.h"
#include "api/v1/platform_invite_service.pb.h"
#include "api/v1/report_service.pb.h"
#include "api/v1/types.pb.h"
#include "desktop-app/internal/chat/records/shared_records.h"

namespace chat {

// ---- Bookmarks ----

// DesktopBookmark {"id", "title", "content", "url", "chatId", "messageId",
// "notes", "tags", "orphaned"} of a message bookmark: title is chat_name
// " · " sender_name (always all three parts), url empty.
nlohmann::ordered_json DesktopBookmark(const api::v1::Bookmark& bookmark);
// The same record of a web bookmark: title page_title, else page_domain;
// content the excerpt; url page_url when DisplayUrl keeps it; chatId and
// messageId the source message; orphaned false.
nlohmann::ordered_json DesktopWebBookmark(const api::v1::WebBookmark& bookmark);
// ID: id; Title: first non-empty of chat_name, sender_name, "Bookmark";
// Detail: content; ChatID; MessageID; Read: is_orphaned.
WorkspaceRow BookmarkRow(const api::v1::Bookmark& bookmark);
// DesktopBookmarkPage {"bookmarks", "next"}: the records above, in order,
// and the cursor of the page after them (empty at the end).
nlohmann::ordered_json DesktopBookmarkPage(nlohmann::ordered_json bookmarks,
                                           const std::string& next);

// ---- Invitations ----

// ID: id; Title: name or else code; Detail: "<code> · used <n>/<max> ·
// expires <time or never>"; URL: invite_url when DisplayUrl keeps it;
// ChatID: chat_id; Active: is_enabled.
WorkspaceRow InviteRow(const api::v1::ChatInvite& invite);
// The personal invitation when the answer is usable: a code of exactly 8
// ASCII letters or digits and an expiry later than `now`. ID and Title:
// the code; URL: `website_origin` "/i/" code; Detail: the expiry.
std::optional<WorkspaceRow> PersonalInviteRow(const api::v1::GenerateInviteCodeResponse& answer,
                                              std::string_view website_origin,
                                              std::chrono::system_clock::time_point now);
// An expiry from the page: RFC 3339 with a time-zone offset ("Z" or
// "+hh:mm"), fraction digits allowed, naming an instant of years 1 to 9999
// in UTC. Nothing for anything else.
std::optional<google::protobuf::Timestamp> ParseRFC3339(std::string_view text);

// ---- Moderation, reports, bug reports, devices ----

// ID and UserID: user_id; Title: username; Role.
WorkspaceRow BannedRow(const api::v1::ChatMember& member);
// ID: id; Title: chat_title " · " status name; Detail: description, then
// per reported message a line break, author_name ": " content_snapshot.
WorkspaceRow ReportRow(const api::v1::ReportInfo& report);
// ID: id; Title: category name " · " status name; Detail: creation time,
// a line break, description.
WorkspaceRow BugReportRow(const api::v1::BugReport& report);
// ID: id; Title: device_name; Detail: device_type " · " os_version " · "
// last_active_at; Read: is_current; Active: is_active.
WorkspaceRow DeviceRow(const api::v1::DeviceInfo& device);

// The declared name of an enum value, or its decimal digits when the value
// has none.
std::string EnumName(const google::protobuf::EnumDescriptor* descriptor, int value);

}  // namespace chat

#endif  // CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_RECORDS_COMMUNITY_RECORDS_H_
