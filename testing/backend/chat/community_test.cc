// The bookmark library, invitation links, the personal invitation,
// moderation, reports, bug reports and devices through their bound
// operations, against the local service over TLS.
#include <gtest/gtest.h>

#include <chrono>
#include <map>

#include "api/v1/bookmark_service.pb.h"
#include "api/v1/device_service.grpc.pb.h"
#include "api/v1/platform_invite_service.pb.h"
#include "api/v1/report_service.pb.h"
#include "desktop-app/internal/chat/base/helpers.h"
#include "desktop-app/internal/chat/client.h"
#include "testing/backend/op_test_fixture.h"
#include "testing/localservice/local_service.h"

namespace chat::testing {
namespace {

// This origin differs from the host that join links are expected to carry, so PersonalInvitation
// shows that its URL is built from this option and not from a fixed address.
constexpr char kWebsite[] = "https://corvamesh.test";

// Gives n different tags, "t0" up to "t" plus n-1. Tests pass 50 for the longest list that is
// accepted and 51 for the shortest that is refused.
json Tags(int n) {
  json out = json::array();
  for (int i = 0; i < n; ++i) out.push_back("t" + std::to_string(i));
  return out;
}

// RFC 3339 of a clock reading, whole seconds.
std::string Stamp(std::chrono::system_clock::time_point t) {
  // The cast drops the fraction of a second, so for a time after 1970 the stamp is never later
  // than t. The text is 20 characters long for a four-digit year, and cutting it to 19 removes
  // just the final Z.
  google::protobuf::Timestamp ts;
  ts.set_seconds(std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count());
  return DesktopStamp(&ts);
}

// Gives each test a team chat owned by Ada with Bob and Cy as members, on top of the service and
// client of ServiceOpsTest. Signing in is left to the test body, so that a test can queue a
// failing answer before the session makes its first calls.
class CommunityTest : public ServiceOpsTest {
 protected:
  // Set in the constructor because gtest runs it before SetUp, so the option is in place when the
  // base class sets up.
  CommunityTest() { client_options_.website_origin = kWebsite; }

  void SetUp() override {
    ServiceOpsTest::SetUp();
    // A failed ASSERT in the base SetUp returns from that function alone. Without this check the
    // lines below would go on using a half-built fixture.
    if (HasFatalFailure()) return;
    cy_ = AddUser("cy", "Cy");
    ASSERT_GT(cy_, 0);
    chat_ = service_.AddChat({.title = "Team", .owner_id = ada_, .member_ids = {bob_, cy_}});
    ASSERT_FALSE(chat_.empty());
  }

  // Signs Ada in as a finished sign-in does; the session registers its
  // device on the way.
  void SignIn() {
    // The token pair and the session must name the same user and device id.
    // DevicesRegisterOnlyWhenTheSessionHasNot later expects this id as its one row.
    tokens_ = service_.SignIn(ada_, "device-ada");
    StartSession(tokens_, ada_, "device-ada");
  }

  // Ada bookmarks a new message of Bob's and gets its bookmark id.
  std::string Bookmark(const std::string& text) {
    int64_t message = service_.AddMessage(chat_, bob_, text);
    Ok("MessageAction", {chat_, std::to_string(message), "", "bookmark", ""});
    // The arguments are, in order: web, archived, search text, tag, site, cursor, oldest first.
    // With oldest first off, the bookmark just made is at index 0, which is what the next line
    // relies on.
    auto page = Ok("DesktopBookmarks", {false, false, "", "", "", "", false});
    return page["bookmarks"][0]["id"];
  }

  // Replaced by each SignIn, so it holds the tokens of the latest session of Ada's.
  ls::SessionTokens tokens_;
  int64_t cy_ = 0;
  std::string chat_;
};

// Every bad argument fails with its own text before anything is sent.
TEST_F(CommunityTest, BadArgumentsFailBeforeAnyCall) {
  // Signing in makes calls of its own, so the recorded requests are cleared after it. Otherwise
  // the final check for no calls would fail on the device registration.
  SignIn();
  service_.ClearRequests();
  const std::string conversation = "Select a conversation";
  const std::string limits = "Notes or tags exceed the supported limit";
  const std::string page_url = "Check the page URL and selected text";
  const std::string invite = "Check invite name and maximum uses";
  const std::string future = "Choose a future expiration time";
  const std::string bug = "Select a category and enter 1\u20135000 characters";
  // One second in the past, and cutting to whole seconds can only move it further back. It is a
  // well-formed time that fails for being over, unlike the 2999 cases below, which fail for their
  // form.
  const std::string soon = Stamp(std::chrono::system_clock::now() - std::chrono::seconds(1));
  struct Case {
    std::string method;
    Json args;
    std::string text;
  };
  // Many cases sit one step past a limit. The long address is 20 + 8173 = 8193 bytes, 2147483648
  // is one more than a 32-bit signed integer holds, and 10001, 101 and 51 exceed 10000, 100 and
  // 50. Numbers must be plain positive decimals, so "007", "+5" and "" are refused. Chat ids are
  // not trimmed, so one added space or tab fails. An expiry needs both a time and an offset, which
  // is why two dates in 2999 are refused.
  const std::vector<Case> cases = {
      // Bookmarks.
      {"DesktopBookmarks",
       {false, false, "", "", "", Repeat("c", 8193), false},
       "Invalid page cursor"},
      {"DesktopBookmarks",
       {true, true, "", "", "", Repeat("c", 8193), false},
       "Invalid page cursor"},
      {"DesktopBookmarkAction", {false, "0", "archive"}, kInvalidNumber},
      {"DesktopBookmarkAction", {false, "007", "archive"}, kInvalidNumber},
      {"DesktopBookmarkAction", {false, "+5", "archive"}, kInvalidNumber},
      {"DesktopBookmarkAction", {true, "-1", "delete"}, kInvalidNumber},
      {"DesktopBookmarkAction", {true, "", "delete"}, kInvalidNumber},
      // The id is checked before the action.
      {"DesktopBookmarkAction", {false, "0", "Archive"}, kInvalidNumber},
      {"DesktopBookmarkAction", {false, "5", "Archive"}, "Invalid bookmark action"},
      {"DesktopBookmarkAction", {true, "5", ""}, "Invalid bookmark action"},
      {"DesktopSaveBookmark", {false, "05", "", json::array(), json::array()}, kInvalidNumber},
      {"DesktopSaveBookmark",
       {false, "5", Repeat("\u00e9", 10001), json::array(), json::array()},
       limits},
      {"DesktopSaveBookmark", {true, "5", "", Tags(51), json::array()}, limits},
      {"DesktopSaveBookmark", {true, "5", "", json::array(), Tags(51)}, limits},
      {"DesktopCreateWebBookmark", {"http://example.com/", "t", ""}, page_url},
      {"DesktopCreateWebBookmark", {"https://me@example.com/", "t", ""}, page_url},
      {"DesktopCreateWebBookmark", {"https:///path", "t", ""}, page_url},
      {"DesktopCreateWebBookmark", {"https://example.com/" + Repeat("a", 8173), "t", ""}, page_url},
      {"DesktopCreateWebBookmark",
       {"https://example.com/", "t", Repeat("\u4e2d", 10001)},
       page_url},
      {"WorkspaceRemoveBookmark", {"007"}, kInvalidNumber},
      {"WorkspaceRemoveBookmark", {""}, kInvalidNumber},
      // Invitation links.
      {"DesktopInvites", {" " + chat_, ""}, conversation},
      {"DesktopInvites", {"", ""}, conversation},
      {"DesktopInvites", {chat_, "01"}, kInvalidNumber},
      {"DesktopInvites", {chat_, "-1"}, kInvalidNumber},
      {"DesktopCreateInvite", {chat_ + " ", "", 0, ""}, conversation},
      {"DesktopCreateInvite", {chat_, "", -1, ""}, invite},
      {"DesktopCreateInvite", {chat_, "", 2147483648LL, ""}, invite},
      {"DesktopCreateInvite", {chat_, Repeat("\u00e9", 101), 0, ""}, invite},
      {"DesktopCreateInvite", {chat_, "", 0, soon}, future},
      {"DesktopCreateInvite", {chat_, "", 0, "2999-01-01"}, future},
      {"DesktopCreateInvite", {chat_, "", 0, "2999-01-01T00:00:00"}, future},
      {"DesktopInviteAction", {"0", "enable"}, kInvalidNumber},
      {"DesktopInviteAction", {"5", "Enable"}, "Invalid invite action"},
      {"DesktopInviteAction", {"5", "remove"}, "Invalid invite action"},
      // Moderation.
      {"DesktopBannedMembers", {"\t" + chat_, ""}, conversation},
      {"DesktopBannedMembers", {chat_, "+1"}, kInvalidNumber},
      {"DesktopModerateMember", {"", "5", "ban"}, conversation},
      {"DesktopModerateMember", {chat_, "05", "ban"}, kInvalidNumber},
      {"DesktopModerateMember", {chat_, "5", "kick"}, "Invalid moderation action"},
      // Reports and bug reports.
      {"DesktopReports", {"00"}, kInvalidNumber},
      {"DesktopBugReports", {"x"}, kInvalidNumber},
      {"DesktopSubmitBug", {0, "text"}, bug},
      {"DesktopSubmitBug", {5, "text"}, bug},
      {"DesktopSubmitBug", {1, " \t\n "}, bug},
      {"DesktopSubmitBug", {1, Repeat("x", 5001)}, bug},
      // Devices.
      {"DesktopRemoveDevice", {""}, "Invalid device"},
      {"DesktopRemoveDevice", {Repeat("d", 201)}, "Invalid device"},
  };
  for (const Case& c : cases) {
    // Some arguments run to thousands of bytes, so the failure message shows just the first 120 of
    // their JSON.
    EXPECT_EQ(ErrorOf(c.method, c.args), c.text) << c.method << " " << c.args.dump().substr(0, 120);
  }
  // gtest evaluates the streamed message only when the check fails, and then there is a first call
  // to name. On an empty list front() is not reached.
  EXPECT_TRUE(Calls().empty()) << Calls().front().method;
}

// ---- Bookmarks ----

TEST_F(CommunityTest, MessageBookmarksThroughArchiveAndDelete) {
  SignIn();
  std::string first = Bookmark("first message");
  std::string second = Bookmark("second message");
  auto live = Ok("DesktopBookmarks", {false, false, "", "", "", "", false});
  ASSERT_EQ(live["bookmarks"].size(), 2u);
  EXPECT_EQ(live["bookmarks"][0]["id"], second);  // newest first
  // The title joins the chat's title and the sender's display name with a middle dot.
  EXPECT_EQ(live["bookmarks"][0]["title"], "Team \u00B7 Bob");
  EXPECT_EQ(live["bookmarks"][0]["content"], "second message");
  EXPECT_EQ(live["bookmarks"][0]["chatId"], chat_);
  EXPECT_EQ(live["bookmarks"][0]["tags"], json::array());
  EXPECT_EQ(live["next"], "");
  // The last argument turns the order round, so the older bookmark comes first.
  auto oldest = Ok("DesktopBookmarks", {false, false, "", "", "", "", true});
  EXPECT_EQ(oldest["bookmarks"][0]["id"], first);

  // Notes and tags, then a tag and a search filter.
  Ok("DesktopSaveBookmark", {false, first, "read again", {"work", "later"}, json::array()});
  // The two lists are tags to add and tags to remove: {"work", "later"} minus {"later"} leaves
  // {"work"}. The notes are passed again because a save with empty notes would clear them.
  Ok("DesktopSaveBookmark", {false, first, "read again", json::array(), {"later"}});
  auto tagged = Ok("DesktopBookmarks", {false, false, "", "work", "", "", false});
  ASSERT_EQ(tagged["bookmarks"].size(), 1u);
  EXPECT_EQ(tagged["bookmarks"][0]["notes"], "read again");
  EXPECT_EQ(tagged["bookmarks"][0]["tags"], json({"work"}));
  // The message says "second" in lower case, so this also shows that the search ignores case.
  auto found = Ok("DesktopBookmarks", {false, false, "SECOND", "", "", "", false});
  ASSERT_EQ(found["bookmarks"].size(), 1u);
  EXPECT_EQ(found["bookmarks"][0]["id"], second);
  // Empty notes are sent, present, and clear the notes.
  service_.ClearRequests();
  Ok("DesktopSaveBookmark", {false, first, "", json::array(), json::array()});
  auto sent = service_.Requests("BookmarkService/UpdateBookmark");
  ASSERT_EQ(sent.size(), 1u);
  // Checked on the text form because it prints notes: "" only when the field is explicitly set. A
  // field that was left out would not appear, and the service could not tell "clear" from "leave
  // alone".
  EXPECT_NE(sent[0].text.find("notes: \"\""), std::string::npos) << sent[0].text;
  // Finding the bookmark by "work" also shows that a save with two empty tag lists keeps the tags
  // it had.
  EXPECT_EQ(
      Ok("DesktopBookmarks", {false, false, "", "work", "", "", false})["bookmarks"][0]["notes"],
      "");

  // Archive moves it out of the live list; restore brings it back.
  Ok("DesktopBookmarkAction", {false, first, "archive"});
  // The one left is the second bookmark. Its archived counterpart is found by changing just the
  // second flag.
  EXPECT_EQ(Ok("DesktopBookmarks", {false, false, "", "", "", "", false})["bookmarks"].size(), 1u);
  auto archived = Ok("DesktopBookmarks", {false, true, "", "", "", "", false});
  ASSERT_EQ(archived["bookmarks"].size(), 1u);
  EXPECT_EQ(archived["bookmarks"][0]["id"], first);
  // A second archive is refused by the service (success false).
  EXPECT_EQ(ErrorOf("DesktopBookmarkAction", {false, first, "archive"}), kSomethingWrong);
  Ok("DesktopBookmarkAction", {false, first, "restore"});
  EXPECT_EQ(Ok("DesktopBookmarks", {false, true, "", "", "", "", false})["bookmarks"].size(), 0u);

  // Delete removes it by its bookmark id; a second delete is refused.
  service_.ClearRequests();
  Ok("DesktopBookmarkAction", {false, first, "delete"});
  // The request carries the bookmark's own id, not the number of the message it points at.
  EXPECT_EQ(Last("BookmarkService/UnbookmarkMessage")["bookmarkId"], first);
  EXPECT_EQ(ErrorOf("DesktopBookmarkAction", {false, first, "delete"}), kSomethingWrong);
  EXPECT_EQ(Ok("DesktopBookmarks", {false, false, "", "", "", "", false})["bookmarks"].size(), 1u);
}

// Follows two web bookmarks on different hosts through listing, filtering, archive, restore and
// delete. The first flag is true throughout, which sends the same operations to web bookmarks
// instead of message ones.
TEST_F(CommunityTest, WebBookmarksAndTheirFilters) {
  SignIn();
  Ok("DesktopCreateWebBookmark", {"https://example.com/a", "", "an excerpt"});
  Ok("DesktopCreateWebBookmark", {"https://docs.example.org/b", "Docs", ""});
  // Last gives the latest request to that method, so this is the "Docs" bookmark and not the one
  // before it.
  Json sent = Last("BookmarkService/CreateWebBookmark");
  EXPECT_EQ(sent["pageUrl"], "https://docs.example.org/b");
  EXPECT_EQ(sent["pageTitle"], "Docs");
  // The page passes no colour; the client fills in this one. The two checks below make sure that
  // fields it has no value for are left out and not sent empty.
  EXPECT_EQ(sent["highlightColor"], "yellow");
  EXPECT_FALSE(sent.contains("sourceChatId"));
  EXPECT_FALSE(sent.contains("ogImageUrl"));

  auto page = Ok("DesktopBookmarks", {true, false, "", "", "", "", false});
  ASSERT_EQ(page["bookmarks"].size(), 2u);
  EXPECT_EQ(page["bookmarks"][0]["title"], "Docs");
  // An empty title shows the page's host.
  EXPECT_EQ(page["bookmarks"][1]["title"], "example.com");
  EXPECT_EQ(page["bookmarks"][1]["content"], "an excerpt");
  EXPECT_EQ(page["bookmarks"][1]["url"], "https://example.com/a");
  EXPECT_EQ(page["bookmarks"][1]["orphaned"], false);
  std::string docs = page["bookmarks"][0]["id"];

  // The site filter takes a host name. It picks docs.example.org and leaves out the bookmark on
  // example.com.
  auto by_site = Ok("DesktopBookmarks", {true, false, "", "", "docs.example.org", "", false});
  ASSERT_EQ(by_site["bookmarks"].size(), 1u);
  EXPECT_EQ(by_site["bookmarks"][0]["id"], docs);

  Ok("DesktopSaveBookmark", {true, docs, "manual", {"ref"}, json::array()});
  Ok("DesktopBookmarkAction", {true, docs, "archive"});
  // Archived web bookmarks are listed without tag, site or order filters,
  // whatever the page sends.
  service_.ClearRequests();
  // "nope" and "nowhere" match nothing, so one row coming back means they were not applied. The
  // exact comparison of the request below proves they were not even sent.
  auto archived = Ok("DesktopBookmarks", {true, true, "", "nope", "nowhere", "", true});
  ASSERT_EQ(archived["bookmarks"].size(), 1u);
  EXPECT_EQ(archived["bookmarks"][0]["notes"], "manual");
  EXPECT_EQ(archived["bookmarks"][0]["tags"], json({"ref"}));
  EXPECT_EQ(Last("BookmarkService/ListArchivedWebBookmarks"), json({{"limit", 30}}));
  Ok("DesktopBookmarkAction", {true, docs, "restore"});
  Ok("DesktopBookmarkAction", {true, docs, "delete"});
  EXPECT_EQ(ErrorOf("DesktopBookmarkAction", {true, docs, "delete"}), kSomethingWrong);
  // The bookmark on example.com was never touched and is the one that remains.
  EXPECT_EQ(Ok("DesktopBookmarks", {true, false, "", "", "", "", false})["bookmarks"].size(), 1u);
}

// Each pair of flags asks one list method, with only the filters it takes.
TEST_F(CommunityTest, ListMethodsAndTheirRequests) {
  // The test fills the search, tag, site and cursor arguments with different letters and asks for
  // oldest first, so a value that is dropped, added or put in the wrong field changes the request.
  SignIn();
  struct Case {
    bool web, archived;
    std::string method;
    Json want;
  };
  // The whole request is compared, so the fields absent from a case matter as much as those
  // present. The site goes to live web bookmarks alone, the order to the two live lists, and the
  // tag to three of the four methods.
  const std::vector<Case> cases = {
      {false,
       false,
       "BookmarkService/ListBookmarks",
       {{"limit", 30},
        {"tagFilter", "t"},
        {"searchQuery", "q"},
        {"cursor", "c"},
        {"oldestFirst", true}}},
      {false,
       true,
       "BookmarkService/ListArchivedBookmarks",
       {{"limit", 30}, {"cursor", "c"}, {"tagFilter", "t"}, {"searchQuery", "q"}}},
      {true,
       false,
       "BookmarkService/ListWebBookmarks",
       {{"limit", 30},
        {"cursor", "c"},
        {"searchQuery", "q"},
        {"tagFilter", "t"},
        {"domainFilter", "d"},
        {"oldestFirst", true}}},
      {true,
       true,
       "BookmarkService/ListArchivedWebBookmarks",
       {{"limit", 30}, {"cursor", "c"}, {"searchQuery", "q"}}},
  };
  for (const Case& c : cases) {
    service_.ClearRequests();
    // "c" is no cursor the service handed out: it refuses, but the request
    // shows what was asked.
    (void)Run("DesktopBookmarks", {c.web, c.archived, "q", "t", "d", "c", true});
    auto calls = Calls();
    // One call exactly: the refused cursor is not tried again and no other list is asked. It is an
    // ASSERT because the next lines read calls[0].
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].method, "/api.v1." + c.method);
    EXPECT_EQ(Fields(calls[0]), c.want) << c.method;
  }
  // A cursor of exactly 8192 bytes is sent as it is.
  service_.ClearRequests();
  (void)Run("DesktopBookmarks", {false, false, "", "", "", Repeat("c", 8192), false});
  EXPECT_EQ(Last("BookmarkService/ListBookmarks")["cursor"], Repeat("c", 8192));
}

TEST_F(CommunityTest, BookmarkPagesFollowTheServiceCursor) {
  SignIn();
  // One more than the page size of 30, so the second page holds a single row.
  for (int i = 0; i < 31; ++i) {
    Ok("DesktopCreateWebBookmark", {"https://example.com/" + std::to_string(i), "Page", ""});
  }
  auto first = Ok("DesktopBookmarks", {true, false, "", "", "", "", false});
  EXPECT_EQ(first["bookmarks"].size(), 30u);
  // An empty cursor asks for the first page, so going on with one would fetch the same rows again
  // and hide the real failure.
  ASSERT_NE(first["next"], "");
  auto second = Ok("DesktopBookmarks", {true, false, "", "", "", first["next"], false});
  EXPECT_EQ(second["bookmarks"].size(), 1u);
  EXPECT_EQ(second["next"], "");

  // The cursor goes on only when the service says more follow.
  struct Case {
    // want_more is true only when the service both says that more follow and gives a cursor. For
    // {false, "next-1"} DesktopBookmarks gives an empty next, while WorkspaceBookmarks passes
    // "next-1" on and reports hasMore as false. A page that uses the latter must therefore look at
    // hasMore and not at next.
    bool has_more;
    std::string cursor, want_next;
    bool want_more;
  } cases[] = {
      {false, "next-1", "", false}, {true, "", "", false}, {true, "next-2", "next-2", true}};
  for (const Case& c : cases) {
    v1::ListBookmarksResponse answer;
    answer.set_has_more(c.has_more);
    answer.set_next_cursor(c.cursor);
    // The answer is queued twice because both operations below call ListBookmarks, and each uses
    // up one.
    service_.RespondNext("BookmarkService/ListBookmarks", 2, answer);
    auto page = Ok("DesktopBookmarks", {false, false, "", "", "", "", false});
    // An answer with no bookmarks becomes an empty array and not null, so a page can loop over it
    // without a check.
    EXPECT_EQ(page["bookmarks"], json::array());
    EXPECT_EQ(page["next"], c.want_next);
    auto rows = Ok("WorkspaceBookmarks", {"", ""});
    EXPECT_EQ(rows["next"], c.cursor);
    EXPECT_EQ(rows["hasMore"], c.want_more);
    EXPECT_EQ(rows["rows"], json::array());
  }
}

// Covers the second way to list and remove message bookmarks, with one whose message is gone. The
// order matters: the message must be bookmarked before it is deleted.
TEST_F(CommunityTest, WorkspaceBookmarkRowsAndRemoval) {
  SignIn();
  int64_t message = service_.AddMessage(chat_, bob_, "keep this");
  Ok("MessageAction", {chat_, std::to_string(message), "", "bookmark", ""});
  // The bookmarked message is deleted: the bookmark stays, orphaned.
  Ok("MessageAction", {chat_, std::to_string(message), "", "delete", ""});
  service_.ClearRequests();
  auto page = Ok("WorkspaceBookmarks", {"keep", ""});
  // The empty cursor is left out of the request, and the list method is the one DesktopBookmarks
  // uses for live message bookmarks.
  EXPECT_EQ(Last("BookmarkService/ListBookmarks"), json({{"limit", 30}, {"searchQuery", "keep"}}));
  ASSERT_EQ(page["rows"].size(), 1u);
  auto row = page["rows"][0];
  // The title here is the chat's title alone, without the sender that DesktopBookmarks adds for a
  // message that still exists.
  EXPECT_EQ(row["title"], "Team");
  EXPECT_EQ(row["detail"], "keep this");
  EXPECT_EQ(row["chatId"], chat_);
  // The message number outlives the message, so a row can still say where it came from.
  EXPECT_EQ(row["messageId"], std::to_string(message));
  EXPECT_EQ(row["read"], true);
  EXPECT_EQ(
      Ok("DesktopBookmarks", {false, false, "", "", "", "", false})["bookmarks"][0]["orphaned"],
      true);
  Ok("WorkspaceRemoveBookmark", {row["id"]});
  EXPECT_EQ(ErrorOf("WorkspaceRemoveBookmark", {row["id"]}), kSomethingWrong);
  EXPECT_EQ(Ok("WorkspaceBookmarks", {"", ""})["rows"], json::array());
}

// An address is checked as a URL parser reads it but sent exactly as
// given; it is shown as the parser writes it ("%20").
TEST_F(CommunityTest, WebBookmarkAddressesWithSpaces) {
  SignIn();
  Ok("DesktopCreateWebBookmark", {" https://example.com/my page?q=a b ", "", ""});
  // Neither the spaces at the ends nor those inside are altered in the request. The list further
  // down shows the parsed form, with the ends trimmed and each inner space written as %20.
  EXPECT_EQ(Last("BookmarkService/CreateWebBookmark")["pageUrl"],
            " https://example.com/my page?q=a b ");
  auto page = Ok("DesktopBookmarks", {true, false, "", "", "", "", false});
  ASSERT_EQ(page["bookmarks"].size(), 1u);
  EXPECT_EQ(page["bookmarks"][0]["url"], "https://example.com/my%20page?q=a%20b");
  // A space is accepted in the path or query but not in the host, which the parser rejects.
  EXPECT_EQ(ErrorOf("DesktopCreateWebBookmark", {"https://exa mple.com/", "", ""}),
            "Check the page URL and selected text");
  // A parser would lower the case of the scheme and host and fold "a/../b" into "b". The request
  // keeps what was typed.
  Ok("DesktopCreateWebBookmark", {"HTTPS://Example.com/a/../b", "", ""});
  EXPECT_EQ(Last("BookmarkService/CreateWebBookmark")["pageUrl"], "HTTPS://Example.com/a/../b");
  // The 8192-byte limit is on the address that is sent, as given: 8192
  // bytes pass though the escaped form is longer, one more fails.
  const std::string base = "https://example.com/";
  // The base is 20 bytes, so 20 + 8170 + 2 = 8192. Escaping the space would make it 8194, so a
  // check on the escaped form would refuse it. ErrorOf gives "ok" for a call that succeeds.
  EXPECT_EQ(ErrorOf("DesktopCreateWebBookmark", {base + Repeat("a", 8170) + " b", "", ""}), "ok");
  EXPECT_EQ(ErrorOf("DesktopCreateWebBookmark", {base + Repeat("a", 8171) + " b", "", ""}),
            "Check the page URL and selected text");
}

// The accepting side of the limits in BadArgumentsFailBeforeAnyCall. The two tests must change
// together when a limit does.
TEST_F(CommunityTest, BookmarkLimitsThatPass) {
  SignIn();
  std::string id = Bookmark("m");
  // 10000 code points of two bytes each, and 50 tags either way.
  Ok("DesktopSaveBookmark", {false, id, Repeat("\u00e9", 10000), Tags(50), Tags(50)});
  // The address is 20 + 8172 = 8192 bytes. The excerpt is 10000 characters of three bytes each,
  // 30000 bytes in all, so its limit counts code points while the address limit counts bytes.
  Ok("DesktopCreateWebBookmark",
     {"https://example.com/" + Repeat("a", 8172), "", Repeat("\u4e2d", 10000)});
}

// ---- Invitation links ----

TEST_F(CommunityTest, InvitationLinksLifecycle) {
  SignIn();
  service_.ClearRequests();
  // The arguments are chat, name, maximum uses and expiry. With no name the code serves as title,
  // a maximum of 0 shows as "0/0", and an empty expiry leaves the field out of the request.
  auto row = Ok("DesktopCreateInvite", {chat_, "", 0, ""});
  EXPECT_FALSE(Last("InviteService/CreateInviteLink").contains("expiresAt"));
  std::string code = row["title"];
  EXPECT_EQ(code.size(), 12u);
  EXPECT_EQ(row["detail"], code + " \u00B7 used 0/0 \u00B7 expires never");
  EXPECT_EQ(row["url"], "https://corvamesh.com/join/" + code);
  EXPECT_EQ(row["chatId"], chat_);
  EXPECT_EQ(row["active"], true);

  // An expiry with an offset and a fraction is sent as its instant.
  auto expiry = std::chrono::system_clock::now() + std::chrono::hours(48);
  std::string stamp = Stamp(expiry);  // "...Z"
  // The first 19 characters are the date and time without the Z. UTC written as +00:00 with a
  // fraction of .25 is the same instant in another spelling.
  std::string local = stamp.substr(0, 19) + ".25+00:00";
  auto named = Ok("DesktopCreateInvite", {chat_, Repeat("\u00e9", 100), 10, local});
  Json sent = Last("InviteService/CreateInviteLink");
  EXPECT_EQ(sent["maxUses"], 10);
  // The JSON form of a timestamp pads fractions to 3, 6 or 9 digits, hence .250, while the row
  // shown to the user drops trailing zeros and reads .25.
  EXPECT_EQ(sent["expiresAt"], stamp.substr(0, 19) + ".250Z");
  EXPECT_EQ(named["title"], Repeat("\u00e9", 100));
  // The detail begins with the 12-character code even when the link has a name. The code is
  // different each time, so it is skipped.
  EXPECT_EQ(named["detail"].get<std::string>().substr(12),
            " \u00B7 used 0/10 \u00B7 expires " + stamp.substr(0, 19) + ".25Z");

  // This is the older of the two links, so in the lists below, newest first, it is at index 1.
  std::string invite_id = row["id"];
  auto list = Ok("DesktopInvites", {chat_, ""});
  ASSERT_EQ(list["rows"].size(), 2u);
  EXPECT_EQ(list["rows"][0]["id"], named["id"]);  // newest first
  EXPECT_EQ(list["next"], "");
  EXPECT_EQ(list["hasMore"], false);
  EXPECT_EQ(Last("InviteService/ListInviteLinks"),
            json({{"chatId", chat_}, {"limit", 30}, {"includeDisabled", true}}));

  // Disabled links stay in the list; deleted ones leave it.
  Ok("DesktopInviteAction", {invite_id, "disable"});
  // An offset of "0" is accepted and gives the first page, as an empty one does.
  list = Ok("DesktopInvites", {chat_, "0"});
  ASSERT_EQ(list["rows"].size(), 2u);
  EXPECT_EQ(list["rows"][1]["active"], false);
  Ok("DesktopInviteAction", {invite_id, "enable"});
  EXPECT_EQ(Ok("DesktopInvites", {chat_, ""})["rows"][1]["active"], true);
  Ok("DesktopInviteAction", {invite_id, "delete"});
  EXPECT_EQ(Ok("DesktopInvites", {chat_, ""})["rows"].size(), 1u);
  // The link is gone: the service's NOT_FOUND is a fixed text.
  EXPECT_EQ(ErrorOf("DesktopInviteAction", {invite_id, "enable"}), kSomethingWrong);
}

// Every year up to 9999 is a future time, past what 64-bit nanoseconds
// since 1970 can hold (2262).
TEST_F(CommunityTest, InvitationExpiriesAsFarAsYear9999) {
  SignIn();
  // An empty sent marks a time that must be refused. 23:59:59 at offset -00:01 is 00:00:59 UTC on
  // the first day of year 10000, one minute past the last second a timestamp can hold.
  struct Case {
    std::string typed, sent, shown;
  } cases[] = {
      {"2263-01-01T00:00:00Z", "2263-01-01T00:00:00Z", "2263-01-01T00:00:00Z"},
      {"9999-12-31T23:59:59.5+00:00", "9999-12-31T23:59:59.500Z", "9999-12-31T23:59:59.5Z"},
      {"9999-12-31T23:59:59-00:01", "", ""},  // after the last time there is
  };
  for (const Case& c : cases) {
    if (c.sent.empty()) {
      EXPECT_EQ(ErrorOf("DesktopCreateInvite", {chat_, "", 0, c.typed}),
                "Choose a future expiration time");
      continue;
    }
    auto row = Ok("DesktopCreateInvite", {chat_, "", 0, c.typed});
    EXPECT_EQ(Last("InviteService/CreateInviteLink")["expiresAt"], c.sent) << c.typed;
    EXPECT_EQ(row["detail"].get<std::string>().substr(12),
              " \u00B7 used 0/0 \u00B7 expires " + c.shown)
        << c.typed;
  }

  // The answer is made by hand to reach the far end of the range through the personal invitation
  // too. Its code has eight characters because a shorter one is refused whatever the expiry.
  v1::GenerateInviteCodeResponse personal;
  personal.set_code("Ab3dEf7h");
  personal.mutable_expires_at()->set_seconds(253402300799);  // 9999-12-31T23:59:59Z
  service_.RespondNext("PlatformInviteService/GenerateInviteCode", 1, personal);
  EXPECT_EQ(Ok("DesktopPersonalInvite", json::array())["detail"], "9999-12-31T23:59:59Z");
}

TEST_F(CommunityTest, InvitationLinkPages) {
  SignIn();
  // As with bookmarks, 31 links fill one page of 30 and leave one for the next.
  for (int i = 0; i < 31; ++i) Ok("DesktopCreateInvite", {chat_, "", 0, ""});
  auto first = Ok("DesktopInvites", {chat_, ""});
  EXPECT_EQ(first["rows"].size(), 30u);
  // For links the next value is an offset, the number of rows already given, written as decimal
  // text. It goes back unchanged as the second argument.
  EXPECT_EQ(first["next"], "30");
  EXPECT_EQ(first["hasMore"], true);
  auto second = Ok("DesktopInvites", {chat_, "30"});
  EXPECT_EQ(Last("InviteService/ListInviteLinks")["offset"], "30");
  EXPECT_EQ(second["rows"].size(), 1u);
  EXPECT_EQ(second["next"], "");
  EXPECT_EQ(second["hasMore"], false);
}

TEST_F(CommunityTest, PersonalInvitation) {
  SignIn();
  // The operation takes no arguments. json::array() passes an empty list, while bare braces would
  // make a null value.
  auto row = Ok("DesktopPersonalInvite", json::array());
  std::string code = row["id"];
  EXPECT_EQ(code.size(), 8u);
  EXPECT_EQ(row["title"], code);
  EXPECT_EQ(row["url"], std::string(kWebsite) + "/i/" + code);
  // The detail is the expiry, which depends on when the test runs, so its text is checked in the
  // year 9999 test instead.
  EXPECT_FALSE(row["detail"].get<std::string>().empty());

  // Answers that cannot be handed on fail like any failed call.
  auto answer = [](const std::string& c, int64_t expires_in) {
    // Builds an answer that expires the given number of seconds from now; a negative number puts
    // the expiry in the past.
    v1::GenerateInviteCodeResponse a;
    a.set_code(c);
    a.mutable_expires_at()->set_seconds(std::chrono::duration_cast<std::chrono::seconds>(
                                            std::chrono::system_clock::now().time_since_epoch())
                                            .count() +
                                        expires_in);
    return a;
  };
  // Each of the three answers has a single fault: here a code of seven characters with a good
  // expiry, then a good code that expired a second ago, then a good code with no expiry at all.
  service_.RespondNext("PlatformInviteService/GenerateInviteCode", 1, answer("Ab3dEf7", 3600));
  EXPECT_EQ(ErrorOf("DesktopPersonalInvite", json::array()), kSomethingWrong);
  service_.RespondNext("PlatformInviteService/GenerateInviteCode", 1, answer("Ab3dEf7h", -1));
  EXPECT_EQ(ErrorOf("DesktopPersonalInvite", json::array()), kSomethingWrong);
  // Built without the helper, which always sets an expiry. Here the field must be absent, not
  // zero.
  v1::GenerateInviteCodeResponse no_expiry;
  no_expiry.set_code("Ab3dEf7h");
  service_.RespondNext("PlatformInviteService/GenerateInviteCode", 1, no_expiry);
  EXPECT_EQ(ErrorOf("DesktopPersonalInvite", json::array()), kSomethingWrong);
}

// ---- Moderation ----

TEST_F(CommunityTest, BanUnbanAndRemoveMembers) {
  SignIn();
  std::string bob = std::to_string(bob_), cy = std::to_string(cy_);
  Ok("DesktopModerateMember", {chat_, bob, "ban"});
  service_.ClearRequests();
  auto banned = Ok("DesktopBannedMembers", {chat_, ""});
  // The banned list is the ordinary member list narrowed by status, so the whole request is
  // compared to make sure the status is sent.
  EXPECT_EQ(Last("MemberService/ListChatMembers"),
            json({{"chatId", chat_}, {"limit", 30}, {"status", "CHAT_MEMBER_STATUS_BANNED"}}));
  ASSERT_EQ(banned["rows"].size(), 1u);
  EXPECT_EQ(banned["rows"][0]["id"], bob);
  EXPECT_EQ(banned["rows"][0]["userId"], bob);
  // Members are titled "bob" in lower case here, where bookmark titles show the name as "Bob".
  EXPECT_EQ(banned["rows"][0]["title"], "bob");
  EXPECT_EQ(banned["rows"][0]["role"], 1);
  EXPECT_EQ(banned["next"], "");
  EXPECT_EQ(banned["hasMore"], false);

  Ok("DesktopModerateMember", {chat_, bob, "unban"});
  EXPECT_EQ(Ok("DesktopBannedMembers", {chat_, ""})["rows"], json::array());
  // Unbanning someone who is not banned is the service's refusal.
  EXPECT_EQ(ErrorOf("DesktopModerateMember", {chat_, bob, "unban"}), kSomethingWrong);

  Ok("DesktopModerateMember", {chat_, cy, "remove"});
  EXPECT_EQ(Last("MemberService/DeleteChatMember"), json({{"chatId", chat_}, {"userId", cy}}));
  auto members = Ok("WorkspaceMembers", {chat_, ""});
  for (const auto& m : members["rows"]) EXPECT_NE(m["userId"], cy);
}

// ---- Reports and bug reports ----

TEST_F(CommunityTest, ReportsListTheUsersOwn) {
  SignIn();
  int64_t message = service_.AddMessage(chat_, bob_, "buy cheap watches");
  // Reporting takes the chat's number and not the chat id that the other operations use, so it is
  // derived from the id.
  std::string number = std::to_string(ls::LocalService::ChatNumberOf(chat_));
  Ok("DesktopReportMessage", {number, std::to_string(message), 1, "spam"});
  Ok("DesktopReportMessage", {number, std::to_string(message), 6, ""});
  auto page = Ok("DesktopReports", {""});
  ASSERT_EQ(page["rows"].size(), 2u);
  EXPECT_EQ(page["rows"][0]["title"], "Team \u00B7 REPORT_STATUS_PENDING");
  // The detail is the reporter's text, a newline, then sender and message. The newline stays when
  // the text is empty. Rows are newest first, so the report without text is at index 0.
  EXPECT_EQ(page["rows"][0]["detail"], "\nBob: buy cheap watches");  // empty details
  EXPECT_EQ(page["rows"][1]["detail"], "spam\nBob: buy cheap watches");
  EXPECT_EQ(page["next"], "");
  EXPECT_EQ(page["hasMore"], false);
  EXPECT_EQ(Last("ReportService/ListMyReports"), json({{"limit", 30}}));

  // The service's cursor is a number and becomes text. Set to 30 it gives "30" and hasMore true;
  // left unset, as in the answer above, it gave an empty next and false.
  v1::ListMyReportsResponse more;
  more.set_next_cursor(30);
  service_.RespondNext("ReportService/ListMyReports", 1, more);
  page = Ok("DesktopReports", {"0"});
  EXPECT_EQ(page["next"], "30");
  EXPECT_EQ(page["hasMore"], true);
}

// The first report checks the whole request. The second is 5002 characters before trimming and
// 5000 after, which shows that the limit applies to the trimmed text and counts characters, since
// these take 10000 bytes.
TEST_F(CommunityTest, BugReportsAreSentTrimmedWithThisBuild) {
  SignIn();
  Ok("DesktopSubmitBug", {3, "  The send button hides  \n"});
  EXPECT_EQ(Last("BugReportService/SubmitBugReport"),
            json({{"category", "BUG_REPORT_CATEGORY_UI_ISSUE"},
                  {"description", "The send button hides"},
                  {"deviceInfo",
                   {{"appVersion", "0.2.0"},
                    {"deviceModel", "linux/amd64"},
                    {"deviceType", "desktop"}}}}));
  // 5000 characters once trimmed are accepted.
  Ok("DesktopSubmitBug", {2, " " + Repeat("\u00e9", 5000) + " "});
  auto page = Ok("DesktopBugReports", {""});
  ASSERT_EQ(page["rows"].size(), 2u);
  // Newest first, so the report sent first is at index 1. Category and status appear as their enum
  // names.
  EXPECT_EQ(page["rows"][1]["title"], "BUG_REPORT_CATEGORY_UI_ISSUE \u00B7 BUG_REPORT_STATUS_OPEN");
  std::string detail = page["rows"][1]["detail"];
  // The detail is the creation time, a newline and the trimmed description. The time varies, so
  // the text is compared from the newline on, and the dash at index 4 stands for the one after a
  // four-digit year.
  EXPECT_EQ(detail.substr(detail.find('\n')), "\nThe send button hides");
  EXPECT_EQ(detail[4], '-');  // starts with the creation time
  EXPECT_EQ(page["next"], "");
  EXPECT_EQ(Last("BugReportService/ListMyBugReports"), json({{"limit", 30}}));
}

// ---- Devices ----

TEST_F(CommunityTest, DevicesRegisterOnlyWhenTheSessionHasNot) {
  SignIn();  // its registration succeeds
  service_.ClearRequests();
  auto page = Ok("DesktopDevices", json::array());
  // The session has registered the device already, so listing must not do it again.
  EXPECT_TRUE(service_.Requests("DeviceService/RegisterDevice").empty());
  ASSERT_EQ(page["rows"].size(), 1u);
  auto row = page["rows"][0];
  EXPECT_EQ(row["id"], "device-ada");
  EXPECT_EQ(row["title"], "Corvamesh Desktop");
  // The length is in bytes: each middle dot takes two, so 7 + 4 + 5 + 4 = 20. What comes after the
  // second dot is not compared.
  EXPECT_EQ(row["detail"].get<std::string>().substr(0, 20), "desktop \u00B7 linux \u00B7 ");
  EXPECT_EQ(row["read"], true);
  EXPECT_EQ(row["active"], true);
  EXPECT_EQ(page["next"], "");
  EXPECT_EQ(page["hasMore"], false);
}

// The failure has to be queued before SignIn, which makes the first registration attempt. The
// first listing then repeats it, and the second does not.
TEST_F(CommunityTest, DevicesRepeatAFailedRegistrationOnce) {
  service_.FailNext("DeviceService/RegisterDevice", 1, {.code = grpc::StatusCode::UNAVAILABLE});
  SignIn();
  service_.ClearRequests();
  Ok("DesktopDevices", json::array());
  EXPECT_EQ(service_.Requests("DeviceService/RegisterDevice").size(), 1u);
  Ok("DesktopDevices", json::array());
  // The requests are not cleared between the two listings, so a count that stays at 1 means the
  // second one registered nothing.
  EXPECT_EQ(service_.Requests("DeviceService/RegisterDevice").size(), 1u);

  // A registration that the service does not confirm fails the list.
  client_ = std::make_unique<Client>(service_.NewChannel(), Options{});
  // The table still holds the operations taken from the earlier client, so each is overwritten
  // under its method name. Without this the calls below would not go to the new client, which has
  // no registration behind it yet.
  for (Operation& op : client_->Operations()) ops_[op.method] = std::move(op.run);
  v1::RegisterDeviceResponse refused;
  // Two answers are needed: SignIn uses the first and the repeat inside DesktopDevices the second.
  // Both calls succeed at the transport level but carry no confirmation.
  service_.RespondNext("DeviceService/RegisterDevice", 2, refused);
  SignIn();
  service_.ClearRequests();
  EXPECT_EQ(ErrorOf("DesktopDevices", json::array()), kSomethingWrong);
  EXPECT_TRUE(service_.Requests("DeviceService/ListDevices").empty());
}

TEST_F(CommunityTest, RemoveDevice) {
  SignIn();
  // This session exists at the service alone. The client under test stays signed in on
  // "device-ada".
  ls::SessionTokens other = service_.SignIn(ada_, "old-laptop");
  {
    // The other session registers its device as a client would.
    grpc::ClientContext context;
    // The call is made with a plain stub, so the access token has to be attached by hand. Signing
    // in at the service does not list the device by itself, and the count of two below depends on
    // this registration.
    ls::Authorize(&context, other.access_token);
    auto stub = v1::DeviceService::NewStub(service_.NewChannel());
    v1::RegisterDeviceRequest request;
    request.set_device_id("old-laptop");
    v1::RegisterDeviceResponse response;
    ASSERT_TRUE(stub->RegisterDevice(&context, request, &response).ok());
  }
  EXPECT_EQ(Ok("DesktopDevices", json::array())["rows"].size(), 2u);
  Ok("DesktopRemoveDevice", {"old-laptop"});
  EXPECT_EQ(Last("DeviceService/RemoveDevice"), json({{"deviceId", "old-laptop"}}));
  EXPECT_EQ(Ok("DesktopDevices", json::array())["rows"].size(), 1u);
  EXPECT_EQ(ErrorOf("DesktopRemoveDevice", {"old-laptop"}), kSomethingWrong);
  // A removal that the service does not confirm is refused; 200 bytes pass.
  service_.RespondNext("DeviceService/RemoveDevice", 1, v1::RemoveDeviceResponse());
  // The fixed error text, and not "Invalid device", shows that an id of 200 bytes passed the
  // length check and reached the service. One more byte is refused before sending.
  EXPECT_EQ(ErrorOf("DesktopRemoveDevice", {Repeat("d", 200)}), kSomethingWrong);
}

}  // namespace
}  // namespace chat::testing
