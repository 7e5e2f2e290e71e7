/*
 * Turns bookmark, invitation, report, bug report, device and member messages into the JSON records
 * and WorkspaceRow values of the desktop app, and parses expiry times typed as RFC 3339. The
 * builders share no state: each reads one message, formats ids through DecimalOrEmpty and times
 * through DesktopStamp, and passes addresses through DisplayUrl. Most of them cannot fail, and
 * absent input becomes empty text. Only PersonalInviteRow and ParseRFC3339 refuse input, by
 * returning nullopt.
 */
#include "desktop-app/internal/chat/records/community_records.h"

#include <google/protobuf/descriptor.h>

#include <chrono>
#include <string>
#include <utility>

#include "desktop-app/internal/chat/base/helpers.h"
#include "desktop-app/internal/chat/base/ids.h"
#include "desktop-app/internal/chat/records/records.h"

namespace chat {
namespace {

namespace v1 = api::v1;

constexpr char kDot[] = " \u00B7 ";
constexpr size_t kPersonalCodeLength = 8;

nlohmann::ordered_json TagNames(
    const google::protobuf::RepeatedPtrField<v1::BookmarkTagInfo>& tags) {
  // Starts as an explicit array because a default json value is null, so a bookmark without tags
  // would otherwise be written as null and not as [].
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const v1::BookmarkTagInfo& tag : tags) out.push_back(tag.name());
  return out;
}

bool AsciiAlnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The has flag is needed because a protobuf getter returns a default message for an unset field,
// which would read as the start of 1970. The pointer refers into the caller's message and is valid
// only while that message lives.
const google::protobuf::Timestamp* Present(bool has, const google::protobuf::Timestamp& ts) {
  return has ? &ts : nullptr;
}

// Digits at text[pos, pos+n) as a number, or -1.
int Digits(std::string_view text, size_t pos, size_t n) {
  // Checked before any character is read, so callers may ask for positions beyond the end and get
  // -1.
  if (pos + n > text.size()) return -1;
  int value = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    // At most nine digits are asked for here, and 999999999 still fits an int.
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

}  // namespace

nlohmann::ordered_json DesktopBookmark(const v1::Bookmark& b) {
  // A list of pairs that each begin with a string becomes a JSON object, and ordered_json writes
  // the keys in the order given here.
  return {{"id", DecimalOrEmpty(b.id())}, {"title", b.chat_name() + kDot + b.sender_name()},
          {"content", b.content()},       {"url", ""},
          {"chatId", b.chat_id()},        {"messageId", DecimalOrEmpty(b.message_id())},
          {"notes", b.notes()},           {"tags", TagNames(b.tags())},
          {"orphaned", b.is_orphaned()}};
}

nlohmann::ordered_json DesktopWebBookmark(const v1::WebBookmark& b) {
  return {{"id", DecimalOrEmpty(b.id())},
          {"title", b.page_title().empty() ? b.page_domain() : b.page_title()},
          {"content", b.selected_text()},
          {"url", DisplayUrl(b.page_url())},
          {"chatId", b.source_chat_id()},
          {"messageId", DecimalOrEmpty(b.source_message_id())},
          {"notes", b.notes()},
          {"tags", TagNames(b.tags())},
          {"orphaned", false}};
}

WorkspaceRow BookmarkRow(const v1::Bookmark& b) {
  WorkspaceRow row;
  row.id = DecimalOrEmpty(b.id());
  // The chat name wins over the sender, so "Team" with "Bob" gives "Team", and the fixed word
  // keeps the title from being empty.
  row.title = !b.chat_name().empty()     ? b.chat_name()
              : !b.sender_name().empty() ? b.sender_name()
                                         : "Bookmark";
  row.detail = b.content();
  row.chat_id = b.chat_id();
  row.message_id = DecimalOrEmpty(b.message_id());
  row.read = b.is_orphaned();
  return row;
}

WorkspaceRow InviteRow(const v1::ChatInvite& invite) {
  WorkspaceRow row;
  row.id = DecimalOrEmpty(invite.id());
  row.title = invite.name().empty() ? invite.code() : invite.name();
  // Kept in a variable because its emptiness decides the wording below: an invitation without an
  // expiry reads "expires never".
  std::string expires = DesktopStamp(Present(invite.has_expires_at(), invite.expires_at()));
  row.detail = invite.code() + kDot + "used " + Decimal(invite.use_count()) + "/" +
               Decimal(invite.max_uses()) + kDot + "expires " +
               (expires.empty() ? "never" : expires);
  row.url = DisplayUrl(invite.invite_url());
  row.chat_id = invite.chat_id();
  row.active = invite.is_enabled();
  return row;
}

std::optional<WorkspaceRow> PersonalInviteRow(const v1::GenerateInviteCodeResponse& answer,
                                              std::string_view website_origin,
                                              std::chrono::system_clock::time_point now) {
  const std::string& code = answer.code();
  // The length and character checks come first, and they are also what lets the code go into the
  // address below without percent-encoding.
  if (code.size() != kPersonalCodeLength) return std::nullopt;
  for (char c : code) {
    if (!AsciiAlnum(c)) return std::nullopt;
  }
  if (!answer.has_expires_at()) return std::nullopt;
  std::string expires = DesktopStamp(&answer.expires_at());
  // The stamp is empty for a time outside the protocol range, so such an expiry is refused here
  // even though the field is set. An expiry equal to now is refused too, since it must be strictly
  // later.
  if (expires.empty() || !TimestampAfter(answer.expires_at(), now)) return std::nullopt;
  WorkspaceRow row;
  row.id = row.title = code;
  // The slash is added here, so the origin must not end in one.
  row.url = std::string(website_origin) + "/i/" + code;
  row.detail = expires;
  return row;
}

std::optional<google::protobuf::Timestamp> ParseRFC3339(std::string_view text) {
  // YYYY-MM-DDTHH:MM:SS[.f{1,9}](Z|+hh:mm|-hh:mm)
  if (text.size() < 20) return std::nullopt;
  // All fields are read before the separators are checked. That is harmless because Digits gives
  // -1 for a non-digit, and the length check above covers every fixed position up to the one after
  // the seconds.
  const int year = Digits(text, 0, 4), month = Digits(text, 5, 2), day = Digits(text, 8, 2);
  const int hour = Digits(text, 11, 2), minute = Digits(text, 14, 2), second = Digits(text, 17, 2);
  if (text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' || text[16] != ':') {
    return std::nullopt;
  }
  // The day has only a lower bound here, as its upper bound depends on month and year. Second 60
  // is refused, so leap seconds are not accepted.
  if (year < 0 || month < 1 || month > 12 || day < 1 || hour < 0 || hour > 23 || minute < 0 ||
      minute > 59 || second < 0 || second > 59) {
    return std::nullopt;
  }
  using namespace std::chrono;
  const year_month_day ymd{std::chrono::year(year), std::chrono::month(month),
                           std::chrono::day(day)};
  // Catches days the month does not have, such as 2023-02-29, while 2024-02-29 passes.
  if (!ymd.ok()) return std::nullopt;
  size_t pos = 19;
  int32_t nanos = 0;
  // Position 19 exists because at least 20 characters are required. It holds either the dot of a
  // fraction or the start of the zone.
  if (text[pos] == '.') {
    size_t start = ++pos;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') ++pos;
    const size_t n = pos - start;
    // A bare dot is refused, as are more than nine digits, which would need a unit finer than a
    // nanosecond.
    if (n == 0 || n > 9) return std::nullopt;
    nanos = Digits(text, start, n);
    // Scales the digits to nanoseconds: ".5" reads as 5 and is multiplied by ten eight times,
    // giving 500000000.
    for (size_t i = n; i < 9; ++i) nanos *= 10;
  }
  int64_t offset = 0;
  // Takes all the remaining text, so anything after a complete zone makes both forms below fail.
  // If nothing remains the view is empty and is refused as well.
  std::string_view zone = text.substr(pos);
  if (zone == "Z") {
    offset = 0;
  } else if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && zone[3] == ':') {
    const int oh = Digits(zone, 1, 2), om = Digits(zone, 4, 2);
    if (oh < 0 || oh > 23 || om < 0 || om > 59) return std::nullopt;
    // Local time is ahead of UTC for a plus sign, so the offset is subtracted later:
    // 14:34:56+02:00 gives 7200 and becomes 12:34:56 UTC.
    offset = (zone[0] == '+' ? 1 : -1) * (oh * 3600 + om * 60);
  } else {
    return std::nullopt;
  }
  // Whole seconds: a count of nanoseconds since 1970 ends in 2262, and the
  // years here go to 9999. Days of years 0 to 9999 times 86400 fit 64 bits
  // many times over.
  const int64_t days_since = sys_days(ymd).time_since_epoch().count();
  // Range is tested on the UTC result and not on the written year, because the offset can move a
  // time across the limit: 9999-12-31T23:59:59-00:01 lands a minute too late.
  const int64_t seconds = days_since * 86400 + hour * 3600 + minute * 60 + second - offset;
  // Only the times a protocol timestamp can carry.
  if (seconds < kMinTimestampSeconds || seconds > kMaxTimestampSeconds) return std::nullopt;
  google::protobuf::Timestamp out;
  out.set_seconds(seconds);
  out.set_nanos(nanos);
  return out;
}

WorkspaceRow BannedRow(const v1::ChatMember& member) {
  WorkspaceRow row;
  row.id = row.user_id = DecimalOrEmpty(member.user_id());
  row.title = member.username();
  row.role = member.role();
  return row;
}

std::string EnumName(const google::protobuf::EnumDescriptor* descriptor, int value) {
  // Protobuf keeps enum numbers it has no name for, so a value from a newer server can arrive here
  // and is shown as digits, for example "17". The descriptor must not be null.
  const google::protobuf::EnumValueDescriptor* v = descriptor->FindValueByNumber(value);
  return v == nullptr ? Decimal(value) : v->name();
}

WorkspaceRow ReportRow(const v1::ReportInfo& report) {
  WorkspaceRow row;
  row.id = DecimalOrEmpty(report.id());
  row.title = report.chat_title() + kDot + EnumName(v1::ReportStatus_descriptor(), report.status());
  row.detail = report.description();
  for (const v1::ReportedMessageInfo& m : report.messages()) {
    // The line break goes before each message, so an empty description leaves the detail starting
    // with one.
    row.detail += "\n" + m.author_name() + ": " + m.content_snapshot();
  }
  return row;
}

WorkspaceRow BugReportRow(const v1::BugReport& report) {
  WorkspaceRow row;
  row.id = DecimalOrEmpty(report.id());
  row.title = EnumName(v1::BugReportCategory_descriptor(), report.category()) + kDot +
              EnumName(v1::BugReportStatus_descriptor(), report.status());
  // The line break stays when the creation time is absent, so the description is always on the
  // second line.
  row.detail = DesktopStamp(Present(report.has_created_at(), report.created_at())) + "\n" +
               report.description();
  return row;
}

WorkspaceRow DeviceRow(const v1::DeviceInfo& device) {
  WorkspaceRow row;
  // A device id is already text, so it is copied as it is and not formatted as a number.
  row.id = device.id();
  row.title = device.device_name();
  row.detail = device.device_type() + kDot + device.os_version() + kDot +
               DesktopStamp(Present(device.has_last_active_at(), device.last_active_at()));
  row.read = device.is_current();
  row.active = device.is_active();
  return row;
}

nlohmann::ordered_json DesktopBookmarkPage(nlohmann::ordered_json bookmarks,
                                           const std::string& next) {
  // Both the parameter and this step can move, so a caller that gives up its array avoids copying
  // the records.
  return {{"bookmarks", std::move(bookmarks)}, {"next", next}};
}

}  // namespace chat
