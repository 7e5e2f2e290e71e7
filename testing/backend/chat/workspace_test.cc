// The workspace operations (people, activity, conversation management,
// members, bots, feed languages, topics, invitations, reports) through
// their bound operations, against the local service over TLS.
#include <gtest/gtest.h>

#include <map>
#include <regex>

#include "api/v1/auth_service.pb.h"
#include "api/v1/bot_service.pb.h"
#include "api/v1/chat_service.pb.h"
#include "api/v1/feed_recommendation.pb.h"
#include "api/v1/invite_service.pb.h"
#include "api/v1/member_service.pb.h"
#include "api/v1/mention_service.pb.h"
#include "api/v1/notification_service.pb.h"
#include "api/v1/social_service.pb.h"
#include "api/v1/thread_service.pb.h"
#include "desktop-app/internal/chat/client.h"
#include "testing/backend/op_test_fixture.h"
#include "testing/localservice/local_service.h"

namespace chat::testing {
namespace {

// Builds `count` consecutive identifiers as decimal strings, since the operations take ids as
// text: Numbers(100, 49) gives "100" to "148". A count of 0 gives an empty array, not null.
json Numbers(int from, int count) {
  json out = json::array();
  for (int i = 0; i < count; ++i) out.push_back(std::to_string(from + i));
  return out;
}

// Starts each test signed in as Ada, with Bob from the base fixture and a third user, Cy, and with
// an empty request log. Tests that count or inspect requests depend on that empty log.
class WorkspaceTest : public ServiceOpsTest {
 protected:
  void SetUp() override {
    ServiceOpsTest::SetUp();
    // A failed ASSERT in the base SetUp leaves just that function, so this one has to look for the
    // failure itself. Without the check it would go on to use a service or users that were not set
    // up.
    if (HasFatalFailure()) return;
    // Cy has a bio but no display name. Rows that show Cy therefore exercise two fallbacks at
    // once: the title becomes the user name "cy", and the detail becomes the bio.
    cy_ = service_.AddUser(
        {.email = "cy@example.com", .username = "cy", .name = "", .bio = "Cy's bio"});
    ASSERT_GT(cy_, 0);
    // The sign-in comes before StartSession because the session is started from these tokens and
    // their device id.
    tokens_ = service_.SignIn(ada_);
    StartSession(tokens_, ada_, tokens_.device_id);
    // The session's own start-up call (device registration) is not what the
    // tests look at.
    service_.ClearRequests();
  }

  // The one request of `method` since the last ClearRequests.
  Json Only(const std::string& method) {
    // The count is checked with EXPECT, so a wrong count fails the test without stopping it. That
    // is why an empty list has to give an empty object here: back() on an empty vector is
    // undefined. If several requests were sent, the last one is returned.
    auto sent = service_.Requests(method);
    EXPECT_EQ(sent.size(), 1u) << method;
    return sent.empty() ? json::object() : Fields(sent.back());
  }

  ls::SessionTokens tokens_;
  // Stays 0 until AddUser answers; SetUp asserts that it became positive, so tests can use it as a
  // real id.
  int64_t cy_ = 0;
};

// Every bad argument fails with its own text before anything is sent.
TEST_F(WorkspaceTest, BadArgumentsFailBeforeAnyCall) {
  // A code of the right length and alphabet. The cases spoil it one way at a time: cut to 11
  // characters, extended to 13, or cut to 11 with a leading space, which is 12 characters again
  // and shows that the space is not trimmed away.
  const std::string twelve = "ABCDEFGHIJKL";
  struct Case {
    std::string method;
    // Positional arguments, in the order the bound operation takes them. For WorkspacePeople these
    // are the kind of list, the search text, the cursor and the user whose list it is.
    Json args;
    std::string text;
  };
  const std::vector<Case> cases = {
      // Number cursors and identifiers: canonical decimal text only.
      {"WorkspacePeople", {"followers", "", "00", ""}, kInvalidNumber},
      {"WorkspacePeople", {"followers", "", "+1", ""}, kInvalidNumber},
      {"WorkspacePeople", {"followers", "", "-1", ""}, kInvalidNumber},
      {"WorkspacePeople", {"followers", "", " 1", ""}, kInvalidNumber},
      {"WorkspacePeople", {"followers", "", "1.0", ""}, kInvalidNumber},
      {"WorkspacePeople", {"followers", "", "9223372036854775808", ""}, kInvalidNumber},
      {"WorkspacePeople", {"following", "", "", "07"}, kInvalidNumber},
      {"WorkspaceNotifications", {"01"}, kInvalidNumber},
      {"WorkspaceThreads", {"1 "}, kInvalidNumber},
      {"WorkspaceMentions", {"x"}, kInvalidNumber},
      {"WorkspaceFollow", {"0", true}, kInvalidNumber},
      {"WorkspaceBlock", {"", true}, kInvalidNumber},
      {"WorkspaceReadNotification", {"0"}, kInvalidNumber},
      {"WorkspaceReadMention", {"-5", false}, kInvalidNumber},
      {"WorkspaceDirect", {"05"}, kInvalidNumber},
      {"WorkspaceBotActive", {"1e3", true}, kInvalidNumber},
      {"WorkspaceStartBot", {"0"}, kInvalidNumber},
      // The bot and report protocols number conversations.
      {"WorkspaceAttachBot", {"4", "chat-5", true}, kInvalidNumber},
      {"WorkspaceAttachBot", {"04", "5", true}, kInvalidNumber},
      {"DesktopReportMessage", {"chat-5", "9", 1, ""}, kInvalidNumber},
      {"DesktopReportMessage", {"5", "09", 1, ""}, kInvalidNumber},
      // Conversation ids are never trimmed.
      {"WorkspaceChat", {" chat-1"}, "Select a conversation"},
      {"WorkspaceChat", {"chat-1 "}, "Select a conversation"},
      {"WorkspaceChat", {""}, "Select a conversation"},
      {"WorkspaceLeaveChat", {"\tchat-1"}, "Select a conversation"},
      {"WorkspaceDeleteChat", {""}, "Select a conversation"},
      {"WorkspaceChatPreference", {" chat-1", "pin"}, "Select a conversation"},
      {"WorkspaceSubname", {"chat-1\n", "x"}, "Select a conversation"},
      {"WorkspaceMembers", {" chat-1", ""}, "Select a conversation"},
      {"WorkspaceMembers", {"chat-1", "00"}, kInvalidNumber},
      {"WorkspaceSaveChat", {" chat-1", "", ""}, "Select a conversation"},
      {"WorkspaceSaveChat", {"chat-1", " \u3000", "d"}, "Enter a title"},
      {"WorkspaceMemberRole", {" chat-1", "x", 9}, "Select a conversation"},
      {"WorkspaceMemberRole", {"chat-1", "x", 1}, kInvalidNumber},
      {"WorkspaceMemberRole", {"chat-1", "5", 3}, "Select member or manager"},
      {"WorkspaceMemberRole", {"chat-1", "5", 0}, "Select member or manager"},
      {"WorkspaceMemberRole", {"chat-1", "5", 1.5}, "Select member or manager"},
      // New group conversations: a title and at most 49 entries as given.
      {"WorkspaceCreateChat", {" ", "", json::array()}, "Enter a title and select up to 49 people"},
      {"WorkspaceCreateChat",
       {"Team", "", Numbers(1, 50)},
       "Enter a title and select up to 49 people"},
      {"WorkspaceCreateChat",
       {"Team", "",
        [] {
          // 25 ids given twice make 50 entries but just 25 different people. The refusal shows
          // that the limit applies to the list as given, before repeats are dropped.
          Json l = Numbers(1, 25);
          for (auto& x : Numbers(1, 25)) l.push_back(x);
          return l;
        }()},
       "Enter a title and select up to 49 people"},
      {"WorkspaceCreateChat", {"Team", "", {"05"}}, kInvalidNumber},
      {"WorkspaceCreateChat", {"Team", "", {"5", "0"}}, kInvalidNumber},
      // The bot list's offset is 32-bit on the wire.
      {"WorkspaceBots", {"2147483648"}, "Invalid bot page"},
      {"WorkspaceBots", {"x"}, "Invalid bot page"},
      {"WorkspaceBots", {"-1"}, "Invalid bot page"},
      // Profile: a name, and a bio of at most 500 code points.
      {"WorkspaceSaveProfile",
       {" \t", "ada", "", true},
       "Enter a name and a bio of at most 500 characters"},
      {"WorkspaceSaveProfile",
       {"Ada", "ada", Repeat("\u00e9", 501), true},
       "Enter a name and a bio of at most 500 characters"},
      {"WorkspaceShared", {"", "", "", "Image"}, "Invalid resource filter"},
      {"WorkspaceShared", {"", "", "", "images"}, "Invalid resource filter"},
      // Feed languages: at most 10, each 1 to 35 bytes once trimmed.
      {"DiscoverySaveFeedLanguages", {Numbers(1, 11)}, "Choose up to 10 languages"},
      {"DiscoverySaveFeedLanguages", json::array({json::array({"en", "  "})}), "Invalid language"},
      {"DiscoverySaveFeedLanguages", {{Repeat("a", 36)}}, "Invalid language"},
      // Invitation codes: exactly 12 ASCII letters or digits, untrimmed.
      {"DesktopJoinInvite",
       {twelve.substr(0, 11)},
       "Enter the exact 12-character chat invitation code"},
      {"DesktopJoinInvite", {twelve + "M"}, "Enter the exact 12-character chat invitation code"},
      {"DesktopJoinInvite", {"ABCDEF-GHIJK"}, "Enter the exact 12-character chat invitation code"},
      {"DesktopJoinInvite",
       {"ABCDEFGHIJK\u00c9"},
       "Enter the exact 12-character chat invitation code"},
      {"DesktopJoinInvite",
       {" " + twelve.substr(0, 11)},
       "Enter the exact 12-character chat invitation code"},
      // Reports: reasons 1 to 6, details of at most 2000 code points.
      {"DesktopReportMessage",
       {"5", "9", 0, ""},
       "Select a report reason and use at most 2000 characters"},
      {"DesktopReportMessage",
       {"5", "9", 7, ""},
       "Select a report reason and use at most 2000 characters"},
      {"DesktopReportMessage",
       {"5", "9", 6, Repeat("\u4e2d", 2001)},
       "Select a report reason and use at most 2000 characters"},
  };
  // The method and its arguments are added to the failure message, because many rows share a
  // method and a text and could not be told apart otherwise.
  for (const Case& c : cases) {
    EXPECT_EQ(ErrorOf(c.method, c.args), c.text) << c.method << " " << c.args.dump();
  }
  // One look at the log after the whole table covers all the rows, since nothing clears it in
  // between. The streamed front() is evaluated only when the expectation fails, and then the list
  // has an element.
  auto sent = Calls();
  EXPECT_TRUE(sent.empty()) << sent.front().method;
}

// Arguments at the edge of what is accepted, and what reaches the wire.
TEST_F(WorkspaceTest, AcceptedEdgesReachTheService) {
  // Ada owns the conversation and Bob wrote the message, so the cases that edit, mute or report
  // have real things to name. The report protocol wants the conversation's number instead of its
  // text id, hence chat_number.
  std::string chat = service_.AddChat({.title = "Team", .owner_id = ada_, .member_ids = {bob_}});
  int64_t message = service_.AddMessage(chat, bob_, "hello");
  std::string chat_number = std::to_string(ls::LocalService::ChatNumberOf(chat));
  struct Case {
    std::string name;
    std::string method;
    Json args;
    std::string rpc;
    // Gets the request in two forms. The JSON fields are handy for values; the record's text is
    // searched where a field must be present although it holds an empty string or false.
    std::function<void(const json& sent, const ls::RequestRecord& record)> check;
  };
  const std::vector<Case> cases = {
      {"empty cursor is the first page",
       "WorkspaceNotifications",
       {""},
       "NotificationService/ListNotifications",
       [](const json& sent, const auto&) {
         // An offset of zero does not show up in the JSON, so the first page is recognised by the
         // missing field. The limit of 30 is the page size that the paging test below builds its
         // data around.
         EXPECT_FALSE(sent.contains("offset"));
         EXPECT_EQ(sent["limit"], 30);
       }},
      {"zero cursor is the first page",
       "WorkspaceThreads",
       {"0"},
       "ThreadService/ListUserThreads",
       [](const json& sent, const auto&) { EXPECT_FALSE(sent.contains("offset")); }},
      {"largest bot offset",
       "WorkspaceBots",
       {"2147483647"},
       "BotService/ListBots",
       [](const json& sent, const auto&) { EXPECT_EQ(sent["offset"], 2147483647); }},
      {"49 members",
       "WorkspaceCreateChat",
       {"Team", "", Numbers(100, 49)},
       "ChatService/CreateChat",
       [](const json& sent, const auto&) { EXPECT_EQ(sent["initialMemberUserIds"].size(), 49u); }},
      {"repeats dropped, first kept",
       "WorkspaceCreateChat",
       {" Team ", "", {"7", "5", "7", "5"}},
       "ChatService/CreateChat",
       [](const json& sent, const auto&) {
         // The ids stay in order of first appearance: "7", "5", "7", "5" becomes "7", "5". A
         // sorted set would give "5", "7" and fail here.
         EXPECT_EQ(sent["initialMemberUserIds"], json({"7", "5"}));
         EXPECT_EQ(sent["title"], " Team ");  // sent as typed
       }},
      {"no members",
       "WorkspaceCreateChat",
       {"Solo", "", json::array()},
       "ChatService/CreateChat",
       [](const json& sent, const auto&) { EXPECT_FALSE(sent.contains("initialMemberUserIds")); }},
      {"bio of 500 code points",
       "WorkspaceSaveProfile",
       {"Ada", "", Repeat("\u00e9", 500), false},
       "AuthService/UpdateProfile",
       [](const json&, const ls::RequestRecord& record) {
         // All four fields present, empty ones included; no picture.
         EXPECT_NE(record.text.find("username: \"\""), std::string::npos) << record.text;
         EXPECT_NE(record.text.find("discoverable: false"), std::string::npos) << record.text;
         EXPECT_EQ(record.text.find("profile_image_url"), std::string::npos) << record.text;
       }},
      {"details of 2000 code points",
       "DesktopReportMessage",
       {chat_number, std::to_string(message), 6, Repeat("\u4e2d", 2000)},
       "ReportService/ReportMessages",
       [&](const json& sent, const auto&) {
         // Protobuf's JSON form writes 64-bit integers as strings and enum values by name. So the
         // ids are compared with text, and the reason given as 6 is expected under its enum name.
         EXPECT_EQ(sent["chatId"], chat_number);
         EXPECT_EQ(sent["messageIds"], json({std::to_string(message)}));
         EXPECT_EQ(sent["reason"], "REPORT_REASON_OTHER");
       }},
      {"empty details are present",
       "DesktopReportMessage",
       {chat_number, std::to_string(message), 1, ""},
       "ReportService/ReportMessages",
       [](const json&, const ls::RequestRecord& record) {
         EXPECT_NE(record.text.find("description: \"\""), std::string::npos) << record.text;
       }},
      {"exact invitation code",
       "DesktopJoinInvite",
       {"Ab3dEf6hIj9L"},
       "InviteService/JoinChatByInviteCode",
       [](const json& sent, const auto&) { EXPECT_EQ(sent["code"], "Ab3dEf6hIj9L"); }},
      {"mute is for ever",
       "WorkspaceChatPreference",
       {chat, "mute"},
       "ChatService/MuteChat",
       [](const json& sent, const auto&) { EXPECT_EQ(sent["duration"], "MUTE_DURATION_FOREVER"); }},
      {"subname names no user",
       "WorkspaceSubname",
       {chat, ""},
       "MemberService/UpdateChatMemberSubname",
       [&](const json& sent, const auto&) {
         // Comparing the whole object proves that no other field shows up: neither a user id nor
         // the empty subname.
         EXPECT_EQ(sent, json({{"chatId", chat}}));
       }},
      {"title and description present",
       "WorkspaceSaveChat",
       {chat, "T", ""},
       "ChatService/UpdateChat",
       [](const json&, const ls::RequestRecord& record) {
         // An emptied description has to be sent as present, or the service could not tell "clear
         // it" from "leave it alone". ConversationsOpenAndShowTheUsersRights checks the effect by
         // saving an empty description and reading it back.
         EXPECT_NE(record.text.find("description: \"\""), std::string::npos) << record.text;
         EXPECT_EQ(record.text.find("owner_id"), std::string::npos) << record.text;
       }},
      {"bot switched off is present",
       "WorkspaceBotActive",
       {"77", false},
       "BotService/UpdateBot",
       [](const json&, const ls::RequestRecord& record) {
         EXPECT_NE(record.text.find("is_active: false"), std::string::npos) << record.text;
         // The search is for a bare substring, so it rules out a user name field as well as a
         // name. Switching a bot on or off must not touch how it is called.
         EXPECT_EQ(record.text.find("name"), std::string::npos) << record.text;
       }},
      {"search is trimmed",
       "WorkspacePeople",
       {"people", "  bo \u00a0", "", ""},
       "SocialService/SearchUsers",
       [](const json& sent, const auto&) { EXPECT_EQ(sent["username"], "bo"); }},
      {"shared items of every kind",
       "WorkspaceShared",
       {" q ", "o30", chat, ""},
       "FileService/ListUserSharedMedia",
       [&](const json& sent, const auto&) {
         // The whole request is compared, so the empty kind must not appear as a field. The search
         // text goes out as typed, " q ", unlike the people search above, which is trimmed to
         // "bo".
         EXPECT_EQ(sent, json({{"shared", true},
                               {"limit", 30},
                               {"chatId", chat},
                               {"search", " q "},
                               {"cursor", "o30"}}));
       }},
  };
  for (const Case& c : cases) {
    // Several cases use the same call, CreateChat for one. Without clearing the log, the check for
    // exactly one request would count those of earlier cases.
    service_.ClearRequests();
    (void)Run(c.method, c.args);  // the outcome is the service's; the request is what counts
    auto sent = service_.Requests(c.rpc);
    // Fatal on purpose: the next line reads sent[0], which does not exist if the operation failed
    // before sending.
    ASSERT_EQ(sent.size(), 1u) << c.name;
    c.check(Fields(sent[0]), sent[0]);
  }
}

// Creating a conversation is not repeatable by nature, so the request carries a key. The test
// follows that key through one action that needs two attempts, then through a second action with
// equal arguments.
TEST_F(WorkspaceTest, CreateChatKeepsItsKeyAcrossTheRefreshRetryOnly) {
  // A random (version 4) UUID in lower case: the third group starts with 4 and the fourth with 8,
  // 9, a or b.
  const std::regex uuid4("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  // Makes the service refuse the first attempt as unauthenticated. The client is then expected to
  // refresh its token and send the call again, which gives the two requests compared below.
  service_.ExpireAccessTokens(ada_);
  auto chat = Ok("WorkspaceCreateChat", {"Team", "About", {std::to_string(bob_)}});
  EXPECT_FALSE(chat["id"].get<std::string>().empty());
  EXPECT_EQ(chat["title"], "Team");
  auto attempts = service_.Requests("ChatService/CreateChat");
  // Both attempts are read by index afterwards, so a missing retry has to end the test here.
  ASSERT_EQ(attempts.size(), 2u);
  EXPECT_EQ(attempts[0].status, grpc::StatusCode::UNAUTHENTICATED);
  std::string key = Fields(attempts[0])["idempotencyKey"];
  EXPECT_TRUE(std::regex_match(key, uuid4)) << key;
  // The retry must repeat the first key. With a fresh one, an attempt that had in fact gone
  // through could not be recognised, and a second conversation might be created.
  EXPECT_EQ(Fields(attempts[1])["idempotencyKey"], key);

  // The same arguments again are a new action with a new key.
  service_.ClearRequests();
  // The different id checked below shows that the service made a second conversation instead of
  // answering with the first one.
  auto again = Ok("WorkspaceCreateChat", {"Team", "About", {std::to_string(bob_)}});
  EXPECT_NE(Fields(service_.Requests("ChatService/CreateChat").at(0))["idempotencyKey"], key);
  EXPECT_NE(again["id"], chat["id"]);
}

// Saving languages is a read, a change and a write of the whole preferences record. The test seeds
// the other fields, makes the first write fail, and checks that the fields survive and that the
// read is repeated before the second write.
TEST_F(WorkspaceTest, FeedLanguagesAreWrittenBackWithTheRestInOneCall) {
  // The fields besides the languages get values that differ from their defaults, so losing one of
  // them in the write would be visible.
  v1::DiscoveryPreferences stored;
  stored.add_category_ids(2);
  stored.add_category_ids(3);
  stored.add_languages("ko");
  stored.add_hidden_sources("spam.example");
  stored.set_completed(true);
  service_.SetDiscoveryPreferences(ada_, stored);
  // The write is refused once for the token: the retry reads again first.
  ls::Fault refused;
  // This status is the one that makes the client refresh its token. The fault is set for one call,
  // so the second write reaches the service normally.
  refused.code = grpc::StatusCode::UNAUTHENTICATED;
  service_.FailNext("FeedRecommendationService/SetDiscoveryPreferences", 1, refused);

  // Both arrays are spelled out because nlohmann's brace syntax would read a list holding one pair
  // of strings as an object, {" EN ": "ja\t"}. The values come back trimmed and in lower case, "
  // EN " as "en".
  auto saved = Ok("DiscoverySaveFeedLanguages", json::array({json::array({" EN ", "ja\t"})}));
  EXPECT_EQ(saved, json({"en", "ja"}));

  std::vector<std::string> order;
  for (const auto& r : Calls()) order.push_back(r.method);
  // The full sequence is compared, not just the counts. A retry that repeated the write alone
  // would lack the second Get and could write back preferences that had changed in the meantime.
  EXPECT_EQ(order, (std::vector<std::string>{
                       "/api.v1.FeedRecommendationService/GetDiscoveryPreferences",
                       "/api.v1.FeedRecommendationService/SetDiscoveryPreferences",
                       "/api.v1.AuthService/RefreshToken",
                       "/api.v1.FeedRecommendationService/GetDiscoveryPreferences",
                       "/api.v1.FeedRecommendationService/SetDiscoveryPreferences"}));
  // The answer may hold nothing, so it is asserted before it is dereferenced.
  auto after = service_.DiscoveryPreferencesOf(ada_);
  ASSERT_TRUE(after);
  // Protobuf's repeated fields are copied into vectors so that one comparison covers length, order
  // and values.
  EXPECT_EQ(std::vector<int64_t>(after->category_ids().begin(), after->category_ids().end()),
            (std::vector<int64_t>{2, 3}));
  EXPECT_EQ(after->hidden_sources_size(), 1);
  EXPECT_TRUE(after->completed());
  EXPECT_EQ(std::vector<std::string>(after->languages().begin(), after->languages().end()),
            (std::vector<std::string>{"en", "ja"}));

  // An empty list clears the languages and keeps the rest.
  EXPECT_EQ(Ok("DiscoverySaveFeedLanguages", {json::array()}), json::array());
  // The stored record is read again because `after` still holds the state from the first save.
  after = service_.DiscoveryPreferencesOf(ada_);
  EXPECT_EQ(after->languages_size(), 0);
  EXPECT_EQ(after->category_ids_size(), 2);
  EXPECT_TRUE(after->completed());

  auto prefs = Ok("DiscoveryPreferences", json::array());
  // Category ids are stored as numbers but reach the page as strings, 2 as "2".
  EXPECT_EQ(prefs["categories"], json({"2", "3"}));
  EXPECT_EQ(prefs["languages"], json::array());
  EXPECT_EQ(prefs["hiddenSources"], json({"spam.example"}));
  // The test did not store the interests, so they come from the service. at(0) throws if the list
  // is empty, which gives a clear failure instead of undefined access.
  EXPECT_EQ(prefs["interests"].at(0)["title"], "Technology");
  EXPECT_EQ(prefs["interests"].at(0)["role"], 0);
}

// Ada starts without follows, notifications or bots, so the lists in the table have nothing to
// show. The page must still get an array and not null, because it goes through `rows` without a
// check.
TEST_F(WorkspaceTest, EmptyListsAreArraysWithoutANextPage) {
  const std::string chat = service_.AddChat({.title = "Solo", .owner_id = ada_});
  struct Case {
    std::string method;
    Json args;
  };
  // The "following" list appears with and without search text because a search goes through a
  // separate call, SearchFollowing, and has to give the same empty shape.
  const std::vector<Case> cases = {
      {"WorkspacePeople", {"followers", "", "", ""}},
      {"WorkspacePeople", {"following", "", "", ""}},
      {"WorkspacePeople", {"following", "x", "", ""}},
      {"WorkspacePeople", {"blocked", "", "", ""}},
      {"WorkspacePeople", {"people", "nobody-by-this-name", "", ""}},
      {"WorkspaceNotifications", {""}},
      {"WorkspaceThreads", {""}},
      {"WorkspaceMentions", {""}},
      {"WorkspaceShared", {"", "", "", ""}},
      {"WorkspaceBots", {""}},
  };
  for (const Case& c : cases) {
    auto page = Ok(c.method, c.args);
    EXPECT_TRUE(page["rows"].is_array() && page["rows"].empty()) << c.method << c.args.dump();
    EXPECT_EQ(page["next"], "") << c.method;
    EXPECT_EQ(page["hasMore"], false) << c.method;
  }
  // Kept out of the table because a conversation has at least its owner as a member: one row, not
  // none.
  auto members = Ok("WorkspaceMembers", {chat, ""});
  EXPECT_EQ(members["rows"].size(), 1u);
  auto topics = Ok("TopicDiscovery", json::array());
  EXPECT_TRUE(topics["cards"].is_array());
  auto prefs = Ok("DiscoveryPreferences", json::array());
  // Ada has stored no preferences yet. The lists must be empty arrays then, not null or missing.
  for (const char* key : {"categories", "languages", "hiddenSources"}) {
    EXPECT_TRUE(prefs[key].is_array()) << key;
  }
  EXPECT_EQ(prefs["completed"], false);
}

// Each list's next page, from the service's token, count or flag; a next
// position that cannot be written ends the list instead of wrapping.
TEST_F(WorkspaceTest, PagingFollowsEachListsRule) {
  // 31 people are one more than a page of 30. The first page is therefore full and the second
  // holds a single row, for followers, following and notifications alike.
  std::vector<int64_t> pals;
  for (int i = 0; i < 31; ++i) {
    // Starting at 10 keeps the names equally long, "pal10" to "pal40", and the shared prefix makes
    // the search for "pal" match all 31.
    std::string name = "pal" + std::to_string(10 + i);
    pals.push_back(
        service_.AddUser({.email = name + "@example.com", .username = name, .name = name}));
    service_.Follow(ada_, pals.back());
    service_.Follow(pals.back(), ada_);  // a "follow" notification for Ada each
  }
  // Ada as owner and the 31 pals make 32 members, so the second page of members has 2 rows where
  // the other lists have 1.
  const std::string chat = service_.AddChat({.title = "Big", .owner_id = ada_, .member_ids = pals});

  struct Case {
    std::string name;
    std::string method;
    Json args;
    // The cursor text expected for the following page; empty means there is none. It is checked
    // apart from has_more because the two can differ, as the first mentions case shows.
    std::string next;
    bool has_more;
    size_t rows;
    // Prepares the service's next answer where the seeded data cannot produce the situation.
    // ReplyNext edits the answer the service would have given; RespondNext puts a ready-made one
    // in its place. Without a script the seeded data decides.
    std::function<void()> script = nullptr;
  };
  // The largest signed 64-bit value. One more row after this position has no valid cursor.
  const std::string max = "9223372036854775807";
  // Followers, other token lists and members take the next position from the service. A search and
  // the threads and bots lists work it out as offset plus rows and compare it with the total: 0 +
  // 30 is below 31, so the next page starts at "30"; 30 + 1 is not below 31, so the list ends.
  const std::vector<Case> cases = {
      {"followers token", "WorkspacePeople", {"followers", "", "", ""}, "30", true, 30},
      {"followers end", "WorkspacePeople", {"followers", "", "30", ""}, "", false, 1},
      {"search below total", "WorkspacePeople", {"following", "pal", "", ""}, "30", true, 30},
      {"search at total", "WorkspacePeople", {"following", "pal", "30", ""}, "", false, 1},
      {"search of exactly a page",
       "WorkspacePeople",
       {"following", "pal", "", ""},
       "",
       false,
       30,
       [&] {
         // The total is lowered from 31 to 30 while the 30 rows stay. 0 + 30 is no longer below
         // the total, so a full page by itself must not announce another one. The static_cast is
         // unchecked, so its type has to match the call named beside it.
         service_.ReplyNext("SocialService/SearchFollowing", 1, [](google::protobuf::Message& m) {
           static_cast<v1::SearchFollowingResponse&>(m).set_total_count(30);
         });
       }},
      {"search past 64 bits",
       "WorkspacePeople",
       {"following", "pal", max, ""},
       "",
       false,
       1,
       [&] {
         // The service has no rows this far out, so one is added by hand. The largest offset plus
         // 1 does not fit in 64 bits; a sum that wrapped to a negative number would look smaller
         // than the total and offer a bogus page.
         service_.ReplyNext("SocialService/SearchFollowing", 1, [](google::protobuf::Message& m) {
           auto& r = static_cast<v1::SearchFollowingResponse&>(m);
           r.add_users()->set_user_id(1);
           r.set_total_count(2147483647);
         });
       }},
      {"notifications flag", "WorkspaceNotifications", {""}, "30", true, 30},
      {"notifications last", "WorkspaceNotifications", {"30"}, "", false, 1},
      {"notifications empty page with more",
       "WorkspaceNotifications",
       {"0"},
       "0",
       true,
       0,
       [&] {
         // Notifications go by the service's flag, not by a total. With no rows the next position
         // is 0 + 0, so the cursor is "0" again, and the flag is still passed on. The lambda is
         // called on the spot to build the message inline.
         service_.RespondNext("NotificationService/ListNotifications", 1, [] {
           v1::ListNotificationsResponse r;
           r.set_has_more(true);
           return r;
         }());
       }},
      {"notifications past 64 bits",
       "WorkspaceNotifications",
       {"9223372036854775800"},
       "",
       false,
       30,
       [&] {
         // 9223372036854775800 plus 30 rows goes past the largest 64-bit value, which ends in 807.
         // The list has to end although the service says that there is more.
         v1::ListNotificationsResponse r;
         for (int i = 0; i < 30; ++i) r.add_notifications()->set_id(i + 1);
         r.set_has_more(true);
         service_.RespondNext("NotificationService/ListNotifications", 1, r);
       }},
      {"threads below total",
       "WorkspaceThreads",
       {"5"},
       "8",
       true,
       3,
       [&] {
         // 5 + 3 gives 8, which is below the total of 9, so the next page starts at "8".
         v1::ListUserThreadsResponse r;
         for (int i = 0; i < 3; ++i) r.add_threads()->set_chat_id("c");
         r.set_total_count(9);
         service_.RespondNext("ThreadService/ListUserThreads", 1, r);
       }},
      {"threads past 64 bits",
       "WorkspaceThreads",
       {max},
       "",
       false,
       1,
       [&] {
         // The same overflow as in the search case, here for the threads list: the largest offset
         // plus one row cannot be written, whatever the total says.
         v1::ListUserThreadsResponse r;
         r.add_threads()->set_chat_id("c");
         r.set_total_count(2147483647);
         service_.RespondNext("ThreadService/ListUserThreads", 1, r);
       }},
      {"members token", "WorkspaceMembers", {chat, ""}, "30", true, 30},
      {"members end", "WorkspaceMembers", {chat, "30"}, "", false, 2},
      {"mentions cursor without more",
       "WorkspaceMentions",
       {""},
       "12",
       false,
       0,
       [&] {
         // For mentions the service sends both a cursor and a flag. The cursor is handed on as it
         // came, even when the flag says that nothing follows.
         v1::ListMentionsResponse r;
         r.set_next_cursor(12);
         service_.RespondNext("MentionService/ListMentions", 1, r);
       }},
      {"mentions more without cursor",
       "WorkspaceMentions",
       {""},
       "",
       false,
       0,
       [&] {
         // The opposite mix: the flag is set but there is no position to ask for. hasMore must
         // then be false, or the page would keep asking for the first page.
         v1::ListMentionsResponse r;
         r.set_has_more(true);
         service_.RespondNext("MentionService/ListMentions", 1, r);
       }},
      {"bots below total",
       "WorkspaceBots",
       {"2147483640"},
       "2147483641",
       true,
       1,
       [&] {
         // 2147483640 + 1 is below the total of 2147483647, so paging goes on near the upper end
         // of the 32-bit offsets.
         v1::ListBotsResponse r;
         r.add_bots()->set_id(3);
         r.set_total_count(2147483647);
         service_.RespondNext("BotService/ListBots", 1, r);
       }},
      {"shared cursor passed on",
       "WorkspaceShared",
       {"", "", "", ""},
       "opaque",
       true,
       0,
       [&] {
         // Here the cursor is text that the client does not interpret. This answer has no rows, so
         // a cursor alone is enough to say that there is more.
         v1::ListUserSharedMediaResponse r;
         r.set_next_cursor("opaque");
         service_.RespondNext("FileService/ListUserSharedMedia", 1, r);
       }},
  };
  for (const Case& c : cases) {
    // The prepared answer is meant for the very next call of its kind, so it is set up directly
    // before that call. Preparing them all in advance would hand answers to the wrong cases, since
    // several share a call.
    if (c.script) c.script();
    auto page = Ok(c.method, c.args);
    EXPECT_EQ(page["next"], c.next) << c.name;
    EXPECT_EQ(page["hasMore"], c.has_more) << c.name;
    EXPECT_EQ(page["rows"].size(), c.rows) << c.name;
  }
}

// A service that answers with the position it was asked for: the page is
// handed that same cursor back, so the view can see that the list is stuck
// and stop.
TEST_F(WorkspaceTest, AStuckCursorComesBackUnchanged) {
  // Needed for the members case alone, which must name a conversation that Ada can read.
  const std::string chat = service_.AddChat({.title = "T", .owner_id = ada_});
  struct Case {
    std::string method;
    Json args;
    std::string rpc;
    // Changes the service's real answer so that it points back to position 30, the one that was
    // asked for. The cast in each lambda must match the response type of `rpc`, because nothing
    // checks it at run time.
    std::function<void(google::protobuf::Message&)> edit;
  };
  const std::vector<Case> cases = {
      {"WorkspacePeople",
       {"followers", "", "30", ""},
       "SocialService/ListFollowers",
       [](auto& m) { static_cast<v1::ListFollowersResponse&>(m).set_next_page_token(30); }},
      {"WorkspacePeople",
       {"blocked", "", "30", ""},
       "SocialService/ListBlockedUsers",
       [](auto& m) { static_cast<v1::ListBlockedUsersResponse&>(m).set_next_page_token(30); }},
      {"WorkspacePeople",
       {"people", "a", "30", ""},
       "SocialService/SearchUsers",
       [](auto& m) { static_cast<v1::SearchUsersResponse&>(m).set_next_page_token(30); }},
      {"WorkspaceMembers",
       {chat, "30"},
       "MemberService/ListChatMembers",
       [](auto& m) { static_cast<v1::ListChatMembersResponse&>(m).set_next_page_token(30); }},
      {"WorkspaceMentions",
       {"30"},
       "MentionService/ListMentions",
       [](auto& m) {
         auto& r = static_cast<v1::ListMentionsResponse&>(m);
         // Mentions need the flag as well as the cursor: by the paging test above, a cursor alone
         // gives hasMore false.
         r.set_next_cursor(30);
         r.set_has_more(true);
       }},
  };
  for (const Case& c : cases) {
    service_.ReplyNext(c.rpc, 1, c.edit);
    auto page = Ok(c.method, c.args);
    EXPECT_EQ(page["next"], "30") << c.rpc;
    EXPECT_EQ(page["hasMore"], true) << c.rpc;
  }
}

// The follows are Bob to Ada, Cy to Ada, Ada to Cy and Bob to Cy. Ada thus follows Cy but not Bob,
// and both follow her, which gives the lists below one person of each sort to mark.
TEST_F(WorkspaceTest, PeopleListsMarkFollowingAndRefuseWhatTheyCannotAsk) {
  service_.Follow(bob_, ada_);
  service_.Follow(cy_, ada_);
  service_.Follow(ada_, cy_);
  service_.Follow(bob_, cy_);

  // A follower without a bio shows the relation instead; with one, the bio.
  auto followers = Ok("WorkspacePeople", {"followers", "", "", ""});
  ASSERT_EQ(followers["rows"].size(), 2u);
  // Cy followed Ada after Bob did and is expected first. The checks by row index below depend on
  // that order.
  EXPECT_EQ(followers["rows"][0]["userId"], std::to_string(cy_));
  EXPECT_EQ(followers["rows"][0]["title"], "cy");  // no name: the user name
  EXPECT_EQ(followers["rows"][0]["detail"], "Cy's bio");
  EXPECT_EQ(followers["rows"][1]["detail"], "follows you");
  EXPECT_EQ(followers["rows"][1]["following"], false);

  // Someone else's following list marks nobody; one's own marks everyone.
  auto theirs = Ok("WorkspacePeople", {"following", "", "", std::to_string(bob_)});
  // Bob follows Ada and Cy. Ada does follow Cy, yet Cy's row has to say false: the mark is not
  // worked out for another user's list.
  ASSERT_EQ(theirs["rows"].size(), 2u);
  for (const auto& row : theirs["rows"]) EXPECT_EQ(row["following"], false);
  // An empty user id and Ada's own id have to mean the same list, with the same marks.
  for (const std::string& self : {std::string(), std::to_string(ada_)}) {
    auto own = Ok("WorkspacePeople", {"following", "", "", self});
    ASSERT_EQ(own["rows"].size(), 1u);
    EXPECT_EQ(own["rows"][0]["following"], true);
  }
  // The search finds Cy alone, and here the mark does reflect that Ada follows Cy.
  auto found = Ok("WorkspacePeople", {"people", "c", "", ""});
  ASSERT_EQ(found["rows"].size(), 1u);
  EXPECT_EQ(found["rows"][0]["following"], true);
  EXPECT_EQ(found["rows"][0]["username"], "cy");
  // A search of blanks is empty once trimmed and gives suggestions. Bob is the one other user whom
  // Ada does not follow yet.
  auto suggested = Ok("WorkspacePeople", {"people", " \t ", "", ""});
  ASSERT_EQ(suggested["rows"].size(), 1u);
  EXPECT_EQ(suggested["rows"][0]["userId"], std::to_string(bob_));

  // From here to the check for no calls the log must show just the refused arguments, so the
  // earlier requests are dropped.
  service_.ClearRequests();
  struct Refused {
    Json args;
  };
  // The four refused combinations are a kind in the wrong case, a cursor without search text in
  // "people", a search in somebody else's following list, and an empty kind. They get the general
  // error text and send nothing.
  for (const json& args :
       {json{"People", "", "", ""}, json{"people", "", "30", ""},
        json{"following", "c", "", std::to_string(bob_)}, json{"", "", "", ""}}) {
    EXPECT_EQ(ErrorOf("WorkspacePeople", args), kSomethingWrong) << args.dump();
  }
  EXPECT_TRUE(Calls().empty());

  // Follow, block and their undoing change what the lists show.
  Ok("WorkspaceFollow", {std::to_string(bob_), true});
  // Bob joins Cy in the list, so there are two rows. This is the starting point for the block
  // below, which has to take Bob out again.
  EXPECT_EQ(Ok("WorkspacePeople", {"following", "", "", ""})["rows"].size(), 2u);
  Ok("WorkspaceBlock", {std::to_string(bob_), true});
  auto blocked = Ok("WorkspacePeople", {"blocked", "", "", ""});
  ASSERT_EQ(blocked["rows"].size(), 1u);
  EXPECT_EQ(blocked["rows"][0]["id"], std::to_string(bob_));
  // Bob has no bio, and the blocked list does not fall back to "follows you" as the followers list
  // does.
  EXPECT_EQ(blocked["rows"][0]["detail"], "");
  // Blocking also ends the follow, so only Cy is left. Unblocking does not bring it back: once Cy
  // is unfollowed too, the list is empty.
  EXPECT_EQ(Ok("WorkspacePeople", {"following", "", "", ""})["rows"].size(), 1u);
  Ok("WorkspaceBlock", {std::to_string(bob_), false});
  EXPECT_EQ(Ok("WorkspacePeople", {"blocked", "", "", ""})["rows"].size(), 0u);
  Ok("WorkspaceFollow", {std::to_string(cy_), false});
  EXPECT_EQ(Ok("WorkspacePeople", {"following", "", "", ""})["rows"].size(), 0u);
  // Following oneself is well formed as far as the arguments go, but it is refused all the same.
  EXPECT_EQ(ErrorOf("WorkspaceFollow", {std::to_string(ada_), true}), kSomethingWrong);
}

TEST_F(WorkspaceTest, ProfileIsReadAndSavedAsTheServiceStoresIt) {
  auto saved = Ok("WorkspaceSaveProfile", {"  Ada L. ", "ada_l", "Maths", true});
  // The text dumps are compared, not the values, so the order of the keys is checked along with
  // the content. ordered_json keeps them as written here, while a plain nlohmann::json would sort
  // them.
  EXPECT_EQ(saved.dump(), nlohmann::ordered_json({{"profile",
                                                   {{"userId", std::to_string(ada_)},
                                                    {"name", "Ada L."},
                                                    {"username", "ada_l"},
                                                    {"email", "ada@example.com"},
                                                    {"avatar", ""}}},
                                                  {"bio", "Maths"},
                                                  {"discoverable", true}})
                              .dump());
  // The name went out with its blanks, so the trimmed "Ada L." in the answer comes from the
  // service. The page is shown what was stored and not what was typed.
  EXPECT_EQ(Only("AuthService/UpdateProfile")["name"], "  Ada L. ");  // untrimmed on the wire
  EXPECT_EQ(Ok("WorkspaceMyProfile", json::array()), saved);
  // A user id of 0 is written as empty text here.
  service_.RespondNext(kGetMe, 1, v1::GetMeResponse());
  EXPECT_EQ(Ok("WorkspaceMyProfile", json::array())["profile"]["userId"], "");
}

// The rows must name the conversation, thread and message they lead to, so that the page can open
// them. Real mentions and notifications come first, then prepared answers for the missing names
// and titles.
TEST_F(WorkspaceTest, ActivityRowsCarryWhereTheyLead) {
  const std::string chat =
      service_.AddChat({.title = "Team", .owner_id = bob_, .member_ids = {ada_}});
  // This one message serves twice: the mention gives Ada an activity row, and the link is found
  // again through WorkspaceShared at the end of the test.
  int64_t root = service_.AddMessage(chat, bob_, "hi @ada see https://example.com/doc");
  int64_t reply = service_.AddThreadReply(chat, root, bob_, "@ada in a thread");
  ASSERT_GT(reply, 0);

  auto mentions = Ok("WorkspaceMentions", {""});
  ASSERT_EQ(mentions["rows"].size(), 2u);
  // The newer mention comes first: the thread reply is row 0 and the root message row 1. The
  // reference stays valid because `mentions` lives to the end of the test.
  const auto& in_thread = mentions["rows"][0];
  EXPECT_EQ(in_thread["id"], std::to_string(reply));
  EXPECT_EQ(in_thread["threadId"], std::to_string(root));
  EXPECT_EQ(in_thread["chatId"], chat);
  EXPECT_EQ(in_thread["title"], "Team");
  EXPECT_EQ(in_thread["userId"], std::to_string(bob_));
  EXPECT_EQ(in_thread["username"], "");
  EXPECT_EQ(mentions["rows"][1]["threadId"], "");
  // Marks a single mention, the one in row 1. After everything is marked, row 0 is looked at, as
  // it was not covered by this step.
  Ok("WorkspaceReadMention", {std::to_string(root), false});
  EXPECT_EQ(Ok("WorkspaceMentions", {""})["rows"][1]["read"], true);
  Ok("WorkspaceReadAllMentions", json::array());
  EXPECT_EQ(Ok("WorkspaceMentions", {""})["rows"][0]["read"], true);

  auto notes = Ok("WorkspaceNotifications", {""});
  ASSERT_FALSE(notes["rows"].empty());
  for (const auto& row : notes["rows"]) {
    // rfind with position 0 can match only at the start, so this tests for the prefix "bob · " and
    // leaves open which type follows it.
    EXPECT_EQ(row["title"].get<std::string>().rfind("bob \u00b7 ", 0), 0u) << row.dump();
    EXPECT_EQ(row["chatId"], chat);
    EXPECT_EQ(row["read"], false);
  }
  Ok("WorkspaceReadNotification", {notes["rows"][0]["id"]});
  EXPECT_EQ(Ok("WorkspaceNotifications", {""})["rows"][0]["read"], true);
  // An id of the right form that belongs to no notification: the refusal comes from the service
  // and reaches the page as the general text.
  EXPECT_EQ(ErrorOf("WorkspaceReadNotification", {"999999"}), kSomethingWrong);
  Ok("WorkspaceReadAllNotifications", json::array());
  // The reply is held first: a range over a member of a temporary outlives it.
  auto all_read = Ok("WorkspaceNotifications", {""});
  for (const auto& row : all_read["rows"]) EXPECT_EQ(row["read"], true);

  // A notification without an actor name still has the separator.
  v1::ListNotificationsResponse anonymous;
  anonymous.add_notifications()->set_type("system");
  service_.RespondNext("NotificationService/ListNotifications", 1, anonymous);
  EXPECT_EQ(Ok("WorkspaceNotifications", {""})["rows"][0]["title"], " \u00b7 system");

  v1::ListUserThreadsResponse threads;
  // Without a title the row is called "Thread". Its id joins conversation and parent message,
  // "c-1:42", because the row has no number of its own, and the 2 unread replies make `read`
  // false.
  v1::ThreadSummary* untitled = threads.add_threads();
  untitled->set_chat_id("c-1");
  untitled->set_parent_message_id(42);
  untitled->set_unread_count(2);
  threads.set_total_count(1);
  service_.RespondNext("ThreadService/ListUserThreads", 1, threads);
  auto thread = Ok("WorkspaceThreads", {""})["rows"][0];
  EXPECT_EQ(thread["id"], "c-1:42");
  EXPECT_EQ(thread["title"], "Thread");
  EXPECT_EQ(thread["threadId"], "42");
  EXPECT_EQ(thread["read"], false);

  v1::ListUserSharedMediaResponse shared;
  // An item from a thread reply leads to the thread's root: message 42 with reply 43 gives "42" as
  // both threadId and messageId. It has no conversation title, so a fixed title stands in, and the
  // sender's name becomes the detail.
  v1::SharedMediaItem* from_reply = shared.add_items();
  from_reply->set_item_key("k1");
  from_reply->set_message_id(42);
  from_reply->set_thread_reply_id(43);
  from_reply->set_sender_name("bob");
  // An item from an ordinary message has no reply id, so its threadId must be empty even though it
  // has a message id.
  v1::SharedMediaItem* plain = shared.add_items();
  plain->set_item_key("k2");
  plain->set_message_id(44);
  plain->set_chat_title("Team");
  service_.RespondNext("FileService/ListUserSharedMedia", 1, shared);
  auto items = Ok("WorkspaceShared", {"", "", "", ""})["rows"];
  EXPECT_EQ(items[0]["threadId"], "42");
  EXPECT_EQ(items[0]["messageId"], "42");
  EXPECT_EQ(items[0]["title"], "Shared resource");
  EXPECT_EQ(items[0]["detail"], "bob");
  EXPECT_EQ(items[1]["threadId"], "");
  EXPECT_EQ(items[1]["title"], "Team");

  // The link in the root message, from the service's own collection.
  auto links = Ok("WorkspaceShared", {"", "", chat, "link"})["rows"];
  ASSERT_EQ(links.size(), 1u);
  EXPECT_EQ(links[0]["url"], "https://example.com/doc");
}

// Covers opening conversations, the rights shown for a member and an owner, editing, preferences,
// and finally leaving and deleting. Those last two come at the end because the conversations
// cannot be opened afterwards.
TEST_F(WorkspaceTest, ConversationsOpenAndShowTheUsersRights) {
  auto direct = Ok("WorkspaceDirect", {std::to_string(bob_)});
  // Opening the same direct conversation twice must give the same id, not a second conversation.
  EXPECT_EQ(Ok("WorkspaceDirect", {std::to_string(bob_)})["id"], direct["id"]);
  auto self = Ok("WorkspaceSelfChat", json::array());
  EXPECT_FALSE(self["id"].get<std::string>().empty());
  struct Empty {
    std::string method;
    Json args;
    std::string rpc;
    // Prepares a successful but empty answer, so the call itself works and yet no conversation
    // comes back.
    std::function<void()> script;
  };
  for (const Empty& e : std::vector<Empty>{
           {"WorkspaceDirect",
            {std::to_string(bob_)},
            "",
            [&] {
              service_.RespondNext("ChatService/GetOrCreateDirectChat", 1,
                                   v1::GetOrCreateDirectChatResponse());
            }},
           {"WorkspaceSelfChat", json::array(), "",
            [&] {
              service_.RespondNext("ChatService/GetOrCreateSelfChat", 1,
                                   v1::GetOrCreateSelfChatResponse());
            }},
           {"WorkspaceCreateChat",
            {"T", "", json::array()},
            "",
            [&] { service_.RespondNext("ChatService/CreateChat", 1, v1::CreateChatResponse()); }},
           {"WorkspaceStartBot",
            {"5"},
            "",
            [&] {
              service_.RespondNext("BotService/StartBotChat", 1, v1::StartBotChatResponse());
            }},
       }) {
    // Set up right before the operation, so that the empty answer is used by it. An answer without
    // a conversation has to become an error, or the page would try to open an empty id.
    e.script();
    EXPECT_EQ(ErrorOf(e.method, e.args), "Conversation unavailable") << e.method;
  }

  // Ada is a plain member here and the owner of the next conversation. The two together show that
  // the flags follow the user's role.
  const std::string group =
      service_.AddChat({.title = "Group", .owner_id = bob_, .member_ids = {ada_, cy_}});
  auto as_member = Ok("WorkspaceChat", {group});
  EXPECT_EQ(as_member["chat"]["id"], group);
  EXPECT_EQ(as_member["editMetadata"], false);
  EXPECT_EQ(as_member["deleteChat"], false);
  const std::string own =
      service_.AddChat({.title = "Own", .owner_id = ada_, .description = "About"});
  auto as_owner = Ok("WorkspaceChat", {own});
  EXPECT_EQ(as_owner["description"], "About");
  for (const char* key : {"editMetadata", "manageIntegrations", "manageInvites", "manageRoles",
                          "moderateMembers", "deleteChat"}) {
    EXPECT_EQ(as_owner[key], true) << key;
  }
  // No capabilities in the answer: six false flags.
  v1::GetChatResponse bare;
  // The conversation has an id but the answer carries no capabilities. Missing rights must read as
  // false even for an owner.
  bare.mutable_chat()->set_chat_id(own);
  service_.RespondNext("ChatService/GetChat", 1, bare);
  auto without = Ok("WorkspaceChat", {own});
  for (const char* key : {"editMetadata", "manageIntegrations", "manageInvites", "manageRoles",
                          "moderateMembers", "deleteChat"}) {
    EXPECT_EQ(without[key], false) << key;
  }

  Ok("WorkspaceSaveChat", {own, "Renamed", ""});
  EXPECT_EQ(Ok("WorkspaceChat", {own})["chat"]["title"], "Renamed");
  EXPECT_EQ(Ok("WorkspaceChat", {own})["description"], "");
  // Both preferences are set before either is read, so one that reset the other would be noticed.
  for (const char* preference : {"pin", "mute"}) Ok("WorkspaceChatPreference", {own, preference});
  auto details = Ok("WorkspaceChat", {own})["chat"];
  EXPECT_EQ(details["pinned"], true);
  EXPECT_EQ(details["muted"], true);
  for (const char* preference : {"unpin", "unmute"})
    Ok("WorkspaceChatPreference", {own, preference});
  details = Ok("WorkspaceChat", {own})["chat"];
  EXPECT_EQ(details["pinned"], false);
  EXPECT_EQ(details["muted"], false);
  service_.ClearRequests();
  // The preference names are matched with their case, so "Mute" is not "mute". It is refused
  // before a call is made, which is why the log was cleared just above.
  EXPECT_EQ(ErrorOf("WorkspaceChatPreference", {own, "Mute"}), kSomethingWrong);
  EXPECT_TRUE(Calls().empty());

  // A leave that the service does not confirm is a failure.
  v1::LeaveChatResponse unconfirmed;
  // The call succeeds but the answer is left at its defaults, so it confirms nothing. The prepared
  // answer stands in for the real one, so Ada is still a member and the next leave can succeed.
  service_.RespondNext("MemberService/LeaveChat", 1, unconfirmed);
  EXPECT_EQ(ErrorOf("WorkspaceLeaveChat", {group}), kSomethingWrong);
  Ok("WorkspaceLeaveChat", {group});
  EXPECT_EQ(ErrorOf("WorkspaceChat", {group}), kSomethingWrong);
  Ok("WorkspaceDeleteChat", {own});
  EXPECT_EQ(ErrorOf("WorkspaceChat", {own}), kSomethingWrong);
}

// Three members show three sources of a row's text: Ada has a subname, Bob a changed role, and Cy
// neither, which leaves the bio.
TEST_F(WorkspaceTest, MembersShowSubnamesRolesAndBios) {
  const std::string chat =
      service_.AddChat({.title = "G", .owner_id = ada_, .member_ids = {bob_, cy_}});
  Ok("WorkspaceSubname", {chat, "Chair"});
  Ok("WorkspaceMemberRole", {chat, std::to_string(bob_), 2});
  auto rows = Ok("WorkspaceMembers", {chat, "0"})["rows"];
  ASSERT_EQ(rows.size(), 3u);
  // Rows are looked up by user id, so the test does not depend on the order in which members are
  // listed.
  std::map<std::string, json> by_user;
  for (const auto& row : rows) by_user[row["userId"]] = row;
  EXPECT_EQ(by_user[std::to_string(ada_)]["detail"], "Chair");
  // The role numbers as the page gets them: 3 for Ada, who owns the conversation, and 2 for Bob
  // after the change above.
  EXPECT_EQ(by_user[std::to_string(ada_)]["role"], 3);
  EXPECT_EQ(by_user[std::to_string(bob_)]["role"], 2);
  EXPECT_EQ(by_user[std::to_string(cy_)]["detail"], "Cy's bio");  // no subname: the bio
  EXPECT_EQ(by_user[std::to_string(cy_)]["title"], "cy");
  EXPECT_EQ(by_user[std::to_string(cy_)]["username"], "cy");
}

// One bot is Ada's and one is Bob's. The list must show just Ada's, and starting Bob's must be
// refused.
TEST_F(WorkspaceTest, BotsListSwitchStartAndAttach) {
  int64_t helper =
      service_.AddBot(ada_, {.name = "Helper", .username = "helper_bot", .description = "Helps"});
  int64_t other = service_.AddBot(bob_, {.name = "Theirs", .username = "theirs_bot"});
  auto bots = Ok("WorkspaceBots", {""});
  ASSERT_EQ(bots["rows"].size(), 1u);
  EXPECT_EQ(bots["rows"][0]["id"], std::to_string(helper));
  EXPECT_EQ(bots["rows"][0]["title"], "Helper");
  EXPECT_EQ(bots["rows"][0]["detail"], "Helps");
  EXPECT_EQ(bots["rows"][0]["active"], true);
  Ok("WorkspaceBotActive", {std::to_string(helper), false});
  EXPECT_EQ(Ok("WorkspaceBots", {""})["rows"][0]["active"], false);
  // A bot that is switched off cannot be started, so it is switched on again before the next
  // steps.
  EXPECT_EQ(ErrorOf("WorkspaceStartBot", {std::to_string(helper)}), kSomethingWrong);
  Ok("WorkspaceBotActive", {std::to_string(helper), true});

  auto started = Ok("WorkspaceStartBot", {std::to_string(helper)});
  ASSERT_TRUE(started.is_string());
  // Starting the bot again returns the conversation from the first start instead of opening
  // another.
  EXPECT_EQ(Ok("WorkspaceStartBot", {std::to_string(helper)}), started);
  EXPECT_EQ(ErrorOf("WorkspaceStartBot", {std::to_string(other)}), kSomethingWrong);

  const std::string chat = service_.AddChat({.title = "G", .owner_id = ada_});
  const std::string number = std::to_string(ls::LocalService::ChatNumberOf(chat));
  Ok("WorkspaceAttachBot", {std::to_string(helper), number, true});
  // The log has not been cleared in this test, but this is its first AddBotToChat, so Only finds
  // exactly one. The conversation goes out as its number, not as the text id.
  EXPECT_EQ(Only("BotService/AddBotToChat")["chatId"], number);
  Ok("WorkspaceAttachBot", {std::to_string(helper), number, false});
  // Removing a bot that is not there is answered without success.
  EXPECT_EQ(ErrorOf("WorkspaceAttachBot", {std::to_string(helper), number, false}),
            kSomethingWrong);
}

// Ada is not in the conversation at first; the code is what lets her in. The reports that follow
// use a message in that same conversation.
TEST_F(WorkspaceTest, InvitationJoinsAndReportsAreKept) {
  const std::string chat = service_.AddChat({.title = "Club", .owner_id = bob_});
  service_.AddInviteCode(chat, "Club2024abcd");
  auto joined = Ok("DesktopJoinInvite", {"Club2024abcd"});
  EXPECT_EQ(joined["id"], chat);
  EXPECT_EQ(joined["title"], "Club");
  EXPECT_EQ(ErrorOf("DesktopJoinInvite", {"club2024abcd"}),
            kSomethingWrong);  // codes keep their case
  // An answer without a conversation is the record of none.
  service_.RespondNext("InviteService/JoinChatByInviteCode", 1, v1::JoinChatByInviteCodeResponse());
  // This differs from opening a direct conversation, where an empty answer is an error: here the
  // operation succeeds and the page gets an empty id.
  EXPECT_EQ(Ok("DesktopJoinInvite", {"Club2024abcd"})["id"], "");

  int64_t message = service_.AddMessage(chat, bob_, "buy now");
  const std::string number = std::to_string(ls::LocalService::ChatNumberOf(chat));
  // A successful report has nothing to show, so its result is null. A message id that does not
  // exist is a failure.
  EXPECT_TRUE(Ok("DesktopReportMessage", {number, std::to_string(message), 1, "spam"}).is_null());
  EXPECT_EQ(ErrorOf("DesktopReportMessage", {number, "999999", 1, ""}), kSomethingWrong);
}

// One card with one filled and one bare update shows how numbers, times and missing values are
// written for the page.
TEST_F(WorkspaceTest, TopicCardsKeepTheirNumbersAndTimes) {
  v1::TopicDiscoveryCard card;
  card.set_key("k");
  card.set_source_chat_id(5);
  card.set_source_message_id(6);
  card.set_state("watching");
  card.set_notify_updates(true);
  v1::TopicDiscoveryUpdate* checked = card.add_updates();
  checked->set_id("u1");
  // 1714566896 seconds is 12:34:56 UTC on 1 May 2024. The half second in the nanos must be
  // dropped, as the expected text has no fraction.
  checked->mutable_checked_at()->set_seconds(1714566896);
  checked->mutable_checked_at()->set_nanos(500000000);
  v1::TopicDiscoverySource* source = checked->add_sources();
  source->set_url("http://plain.example/a");
  // An update with just an id: its missing time has to become empty text, not the start of 1970,
  // and its missing sources an empty array.
  card.add_updates()->set_id("u2");
  service_.AddTopicCard(ada_, card);

  auto page = Ok("TopicDiscovery", json::array());
  EXPECT_EQ(Only("FeedRecommendationService/ListTopicDiscovery")["limit"], 20);
  EXPECT_EQ(page["enabled"], true);
  ASSERT_EQ(page["cards"].size(), 1u);
  const auto& shown = page["cards"][0];
  EXPECT_EQ(shown["chatId"], "5");
  // Number fields that were not set come out as "0", as replyId and itemId do, while watchId is
  // empty text when unset. The page has to treat the two differently.
  EXPECT_EQ(shown["replyId"], "0");
  EXPECT_EQ(shown["watchId"], "");
  EXPECT_EQ(shown["notify"], true);
  EXPECT_EQ(shown["updates"][0]["checkedAt"], "2024-05-01T12:34:56Z");
  EXPECT_EQ(shown["updates"][0]["sources"][0]["itemId"], "0");
  EXPECT_EQ(shown["updates"][0]["sources"][0]["url"], "http://plain.example/a");
  EXPECT_EQ(shown["updates"][1]["checkedAt"], "");
  EXPECT_TRUE(shown["updates"][1]["sources"].is_array());

  // The stored card is still there, but with topics switched off the page must get an empty array
  // and the flag set to false.
  service_.SetTopicsEnabled(false);
  page = Ok("TopicDiscovery", json::array());
  EXPECT_EQ(page["enabled"], false);
  EXPECT_EQ(page["cards"], json::array());
}

TEST_F(WorkspaceTest, FailuresReachThePageAsFixedTexts) {
  ls::Fault down;
  // This text must not reach the page; the fixed message about the connection is expected in its
  // place.
  down.message = "backend detail";
  service_.FailNext("SocialService/ListFollowers", 1, down);
  EXPECT_EQ(ErrorOf("WorkspacePeople", {"followers", "", "", ""}),
            "Can't reach Corvamesh. Check your connection");
  // Without a session the operations must stop before anything is sent. The languages given below
  // are valid, so the error can only be about signing in.
  client_->session().Reset();  // signed out
  service_.ClearRequests();
  EXPECT_EQ(ErrorOf("WorkspaceMyProfile", json::array()), "Sign in to continue");
  EXPECT_EQ(ErrorOf("DiscoverySaveFeedLanguages", json::array({json::array({"en"})})),
            "Sign in to continue");
  EXPECT_TRUE(Calls().empty());
}

}  // namespace
}  // namespace chat::testing
