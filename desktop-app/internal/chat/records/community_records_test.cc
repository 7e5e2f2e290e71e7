// The rows and records of bookmarks, invitations, reports, bug reports and
// devices, and the expiry parser of new invitation links.
#include "desktop-app/internal/chat/records/community_records.h"

#include <gtest/gtest.h>

#include <chrono>

namespace chat {
namespace {

namespace v1 = api::v1;
using std::chrono::seconds;
using std::chrono::system_clock;

// Builds the expected times from Unix seconds. 1717245296, used throughout, is
// 2024-06-01T12:34:56Z.
google::protobuf::Timestamp At(int64_t s, int32_t nanos = 0) {
  google::protobuf::Timestamp ts;
  ts.set_seconds(s);
  ts.set_nanos(nanos);
  return ts;
}

// Pins that the separator is kept even when one or both names are missing, unlike the row title,
// which falls back from one name to the next.
TEST(BookmarkRecordsTest, MessageBookmarkTitleAlwaysHasBothNames) {
  struct Case {
    std::string chat, sender, want;
  } cases[] = {
      {"", "", " \u00B7 "},
      {"", "Bob", " \u00B7 Bob"},
      {"Team", "", "Team \u00B7 "},
      {"Team", "Bob", "Team \u00B7 Bob"},
  };
  for (const Case& c : cases) {
    v1::Bookmark b;
    b.set_chat_name(c.chat);
    b.set_sender_name(c.sender);
    // The record is a temporary, and the reference taken from it by key is valid only within this
    // statement.
    EXPECT_EQ(DesktopBookmark(b)["title"], c.want) << c.chat << "/" << c.sender;
  }
}

// Compares the whole dumped text, so a renamed key, a changed order or a number in place of a
// string fails the test.
TEST(BookmarkRecordsTest, MessageBookmarkRecord) {
  v1::Bookmark b;
  b.set_id(7);
  // An id of zero stands for no message and must come out as an empty string, not "0".
  b.set_message_id(0);
  b.set_chat_id("42");
  b.set_content("hello");
  b.set_notes("n");
  b.set_is_orphaned(true);
  b.add_tags()->set_name("work");
  b.add_tags()->set_name("later");
  EXPECT_EQ(DesktopBookmark(b).dump(),
            R"({"id":"7","title":" · ","content":"hello","url":"","chatId":"42","messageId":"",)"
            R"("notes":"n","tags":["work","later"],"orphaned":true})");
  // No tags: an array all the same.
  EXPECT_EQ(DesktopBookmark(v1::Bookmark())["tags"].dump(), "[]");
  // An unset id is zero, which gives empty text here too.
  EXPECT_EQ(DesktopBookmark(v1::Bookmark())["id"], "");
}

// Covers two independent rules: the title falls back to the domain only when the page title is
// empty, and the address is dropped unless DisplayUrl keeps it. Plain http, embedded credentials
// and a script address all give an empty url.
TEST(BookmarkRecordsTest, WebBookmarkTitleAndAddress) {
  struct Case {
    std::string title, domain, url, want_title, want_url;
  } cases[] = {
      {"Page", "example.com", "https://example.com/a", "Page", "https://example.com/a"},
      {"", "example.com", "https://example.com/a", "example.com", "https://example.com/a"},
      {"", "", "https://example.com/a", "", "https://example.com/a"},
      {"Page", "", "http://example.com/a", "Page", ""},
      {"Page", "", "https://user:pw@example.com/a", "Page", ""},
      {"Page", "", "javascript:alert(1)", "Page", ""},
  };
  for (const Case& c : cases) {
    v1::WebBookmark b;
    b.set_id(3);
    b.set_page_title(c.title);
    b.set_page_domain(c.domain);
    b.set_page_url(c.url);
    b.set_selected_text("excerpt");
    b.set_source_chat_id("9");
    b.set_source_message_id(11);
    // Indexing a json object that is not const adds a null for a missing key, so a field that
    // vanished shows up below as a mismatch and not as a crash.
    auto record = DesktopWebBookmark(b);
    EXPECT_EQ(record["title"], c.want_title) << c.url;
    EXPECT_EQ(record["url"], c.want_url) << c.url;
    // The other fields stay whatever the address.
    EXPECT_EQ(record["content"], "excerpt");
    EXPECT_EQ(record["chatId"], "9");
    EXPECT_EQ(record["messageId"], "11");
    EXPECT_EQ(record["orphaned"], false);
  }
}

// Fills one bookmark step by step, so each name that is added must take over the title from the
// one before it.
TEST(BookmarkRecordsTest, WorkspaceRowTitle) {
  v1::Bookmark b;
  EXPECT_EQ(BookmarkRow(b).title, "Bookmark");
  b.set_sender_name("Bob");
  EXPECT_EQ(BookmarkRow(b).title, "Bob");
  // The sender is still set here, which proves that the chat name has precedence.
  b.set_chat_name("Team");
  b.set_is_orphaned(true);
  b.set_message_id(5);
  WorkspaceRow row = BookmarkRow(b);
  EXPECT_EQ(row.title, "Team");
  // The row has no orphaned field of its own, and the read flag carries that state.
  EXPECT_TRUE(row.read);
  EXPECT_EQ(row.message_id, "5");
}

// Goes through one invitation in stages: without name or expiry, then with both, then entirely
// empty.
TEST(InviteRecordsTest, InvitationLinkRow) {
  v1::ChatInvite invite;
  invite.set_id(12);
  invite.set_code("C");
  invite.set_use_count(3);
  invite.set_max_uses(10);
  invite.set_chat_id("4");
  invite.set_invite_url("http://corvamesh.com/join/C");
  invite.set_is_enabled(true);
  WorkspaceRow row = InviteRow(invite);
  EXPECT_EQ(row.id, "12");
  EXPECT_EQ(row.title, "C");
  EXPECT_EQ(row.detail, "C \u00B7 used 3/10 \u00B7 expires never");
  // The address above is plain http, so DisplayUrl drops it while the rest of the row is still
  // filled.
  EXPECT_EQ(row.url, "");
  EXPECT_EQ(row.chat_id, "4");
  EXPECT_TRUE(row.active);

  invite.set_name("Friends");
  invite.set_invite_url("https://corvamesh.com/join/C");
  *invite.mutable_expires_at() = At(1717245296, 500000000);
  row = InviteRow(invite);
  // With a name set, the code leaves the title but remains the first part of the detail.
  EXPECT_EQ(row.title, "Friends");
  EXPECT_EQ(row.detail, "C \u00B7 used 3/10 \u00B7 expires 2024-06-01T12:34:56.5Z");
  EXPECT_EQ(row.url, "https://corvamesh.com/join/C");

  // A space in the address is written as a URL parser writes it.
  invite.set_invite_url("https://corvamesh.com/join/C D");
  EXPECT_EQ(InviteRow(invite).url, "https://corvamesh.com/join/C%20D");

  // An answer without an invitation.
  row = InviteRow(v1::ChatInvite());
  // The counters and separators are written even when nothing is set, so only the code before the
  // first separator is missing.
  EXPECT_EQ(row.detail, " \u00B7 used 0/0 \u00B7 expires never");
  EXPECT_EQ(row.id, "");
  EXPECT_EQ(row.title, "");
  EXPECT_FALSE(row.active);
}

// Each refused case changes one thing from the accepted answer, so a failure points to the check
// that broke.
TEST(InviteRecordsTest, PersonalInvitationMustBeUsable) {
  const auto now = system_clock::from_time_t(1700000000);
  auto answer = [&](std::string code, std::optional<int64_t> expires) {
    v1::GenerateInviteCodeResponse a;
    a.set_code(code);
    // A nullopt leaves the field unset, which differs from an expiry of zero seconds.
    if (expires) *a.mutable_expires_at() = At(*expires);
    return a;
  };
  auto row = PersonalInviteRow(answer("Ab3dEf7h", 1700000100), "https://corvamesh.com", now);
  // An assertion that ends the test, because the lines below dereference the row.
  ASSERT_TRUE(row);
  EXPECT_EQ(row->id, "Ab3dEf7h");
  EXPECT_EQ(row->title, "Ab3dEf7h");
  EXPECT_EQ(row->url, "https://corvamesh.com/i/Ab3dEf7h");
  // The current time is 22:13:20 UTC, and 100 seconds later is 22:15:00.
  EXPECT_EQ(row->detail, "2023-11-14T22:15:00Z");

  EXPECT_FALSE(PersonalInviteRow(answer("Ab3dEf7", 1700000100), "o", now));     // 7 characters
  EXPECT_FALSE(PersonalInviteRow(answer("Ab3dEf7hX", 1700000100), "o", now));   // 9 characters
  EXPECT_FALSE(PersonalInviteRow(answer("Ab3d-f7h", 1700000100), "o", now));    // not a letter
  EXPECT_FALSE(PersonalInviteRow(answer("Ab3dEf7h", 1700000000), "o", now));    // expires now
  EXPECT_FALSE(PersonalInviteRow(answer("Ab3dEf7h", 1699999999), "o", now));    // expired
  EXPECT_FALSE(PersonalInviteRow(answer("Ab3dEf7h", std::nullopt), "o", now));  // no expiry
  EXPECT_FALSE(PersonalInviteRow(answer("Ab3dEf7h", 253402300800), "o", now));  // out of range
  // The last second of year 9999, beyond what 64-bit nanoseconds hold.
  row = PersonalInviteRow(answer("Ab3dEf7h", 253402300799), "o", now);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->detail, "9999-12-31T23:59:59Z");
}

// The accepted cases write the same instant with different offsets and fractions, then visit a
// leap day, a year beyond 64-bit nanoseconds and the last nanosecond allowed. Each of the refused
// ones breaks a single rule of the format or the range.
TEST(InviteRecordsTest, ExpiryParser) {
  struct Case {
    std::string text;
    bool ok;
    int64_t seconds = 0;
    int32_t nanos = 0;
  } cases[] = {
      {"2024-06-01T12:34:56Z", true, 1717245296, 0},
      {"2024-06-01T14:34:56+02:00", true, 1717245296, 0},
      {"2024-06-01T10:04:56-02:30", true, 1717245296, 0},
      {"2024-06-01T12:34:56.5Z", true, 1717245296, 500000000},
      {"2024-06-01T12:34:56.123456789Z", true, 1717245296, 123456789},
      {"2024-02-29T00:00:00Z", true, 1709164800, 0},
      {"2263-01-01T00:00:00Z", true, 9246182400, 0},
      {"9999-12-31T23:59:59.999999999Z", true, 253402300799, 999999999},
      {"9999-12-31T23:59:59-00:01", false},  // after the last protocol time
      {"0001-01-01T00:00:00+00:01", false},  // before the first
      {"2024-06-01", false},                 // a date without a time
      {"2024-06-01T12:34:56", false},        // no offset
      {"2024-06-01T12:34Z", false},
      {"2024-06-01 12:34:56Z", false},
      {"2024-06-01T12:34:56.Z", false},
      {"2024-06-01T12:34:56.1234567891Z", false},  // ten fraction digits
      {"2023-02-29T00:00:00Z", false},
      {"2024-13-01T00:00:00Z", false},
      {"2024-06-01T24:00:00Z", false},
      {"2024-06-01T12:34:60Z", false},
      {"2024-06-01T12:34:56+0200", false},
      {"2024-06-01T12:34:56Zjunk", false},
      {"", false},
  };
  for (const Case& c : cases) {
    auto ts = ParseRFC3339(c.text);
    // Stops at the first wrong verdict, so the values below are never read from an empty result.
    ASSERT_EQ(ts.has_value(), c.ok) << c.text;
    // Reached without a value only for a case that expects a refusal, which has no seconds or
    // nanoseconds to compare.
    if (!ts) continue;
    EXPECT_EQ(ts->seconds(), c.seconds) << c.text;
    EXPECT_EQ(ts->nanos(), c.nanos) << c.text;
  }
}

TEST(ReportRecordsTest, ReportRow) {
  v1::ReportInfo report;
  report.set_id(5);
  report.set_chat_title("Team");
  report.set_status(v1::REPORT_STATUS_PENDING);
  auto* m = report.add_messages();
  m->set_author_name("Bob");
  m->set_content_snapshot("spam here");
  // The second message checks that messages keep their order and that no line break is left at the
  // end.
  m = report.add_messages();
  m->set_author_name("Cy");
  m->set_content_snapshot("more");
  WorkspaceRow row = ReportRow(report);
  EXPECT_EQ(row.id, "5");
  EXPECT_EQ(row.title, "Team \u00B7 REPORT_STATUS_PENDING");
  // No description: the detail starts with the line break.
  EXPECT_EQ(row.detail, "\nBob: spam here\nCy: more");

  report.set_description("details");
  // A number outside the declared values, to check that the title shows its digits.
  report.set_status(static_cast<v1::ReportStatus>(17));
  row = ReportRow(report);
  EXPECT_EQ(row.title, "Team \u00B7 17");
  EXPECT_EQ(row.detail, "details\nBob: spam here\nCy: more");
}

// Reads the detail both without and with a creation time, as the line break has to be there in
// either case.
TEST(ReportRecordsTest, BugReportRow) {
  v1::BugReport report;
  report.set_id(9);
  report.set_category(v1::BUG_REPORT_CATEGORY_UI_ISSUE);
  report.set_status(v1::BUG_REPORT_STATUS_IN_PROGRESS);
  report.set_description("The button is blue");
  WorkspaceRow row = BugReportRow(report);
  EXPECT_EQ(row.title, "BUG_REPORT_CATEGORY_UI_ISSUE \u00B7 BUG_REPORT_STATUS_IN_PROGRESS");
  EXPECT_EQ(row.detail, "\nThe button is blue");
  *report.mutable_created_at() = At(1717245296, 120000000);
  // The 120000000 nanoseconds are written as .12, without trailing zeros.
  EXPECT_EQ(BugReportRow(report).detail, "2024-06-01T12:34:56.12Z\nThe button is blue");
}

TEST(DeviceRecordsTest, DeviceRow) {
  v1::DeviceInfo device;
  device.set_id("5f0c-uuid");
  device.set_device_name("Corvamesh Desktop");
  device.set_device_type("desktop");
  device.set_os_version("linux");
  device.set_is_current(true);
  device.set_is_active(true);
  *device.mutable_last_active_at() = At(1717245296);
  WorkspaceRow row = DeviceRow(device);
  EXPECT_EQ(row.id, "5f0c-uuid");
  EXPECT_EQ(row.title, "Corvamesh Desktop");
  EXPECT_EQ(row.detail, "desktop \u00B7 linux \u00B7 2024-06-01T12:34:56Z");
  EXPECT_TRUE(row.read);
  EXPECT_TRUE(row.active);
  // An empty device still yields both separators, with nothing between or around them.
  EXPECT_EQ(DeviceRow(v1::DeviceInfo()).detail, " \u00B7  \u00B7 ");
}

TEST(ModerationRecordsTest, BannedRow) {
  v1::ChatMember member;
  member.set_user_id(77);
  member.set_username("bob");
  // Set only to prove that the biography does not leak into the row, whose detail must stay empty.
  member.set_bio("not shown");
  member.set_role(v1::CHAT_MEMBER_ROLE_MANAGER);
  WorkspaceRow row = BannedRow(member);
  EXPECT_EQ(row.id, "77");
  EXPECT_EQ(row.user_id, "77");
  EXPECT_EQ(row.title, "bob");
  EXPECT_EQ(row.detail, "");
  // The row holds the role as its enum number, so this fixes the number of the manager role as
  // well as the copying.
  EXPECT_EQ(row.role, 2);
}

}  // namespace
}  // namespace chat
