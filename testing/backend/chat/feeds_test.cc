// The feed directory, a conversation's RSS feeds and topic watches through
// their bound operations, against the local service over TLS.
#include <gtest/gtest.h>

#include <map>
#include <regex>

#include "api/v1/feed_recommendation.pb.h"
#include "api/v1/rss_discovery_service.pb.h"
#include "api/v1/rss_feed_service.pb.h"
#include "desktop-app/internal/chat/client.h"
#include "testing/backend/op_test_fixture.h"
#include "testing/localservice/local_service.h"

namespace chat::testing {
namespace {

// The fixed texts are compared for exact equality with what an operation reports, so rewording one
// in the client has to be matched here.
constexpr char kSelectConversation[] = "Select a conversation";
constexpr char kEnterFeedURL[] = "Enter an HTTPS feed URL";
constexpr char kTopicUnavailable[] = "Topic unavailable";
// A well-formed id in the accepted spelling: lower-case hex with hyphens. The malformed ids in the
// argument table are variations of it (upper case, braces, hyphens dropped, a trailing space), and
// it also stands in where a valid watch id is needed.
constexpr char kRequest[] = "0b0e4c6e-9a1f-4d3b-8c2a-5e6f7a8b9c0d";
// Differs from kRequest in the first digit alone, which is enough to make a second, distinct
// request.
constexpr char kOtherRequest[] = "1b0e4c6e-9a1f-4d3b-8c2a-5e6f7a8b9c0d";
// Service and method names in this form select the recorded requests of a call and also pick the
// call whose next reply is changed or failed.
constexpr char kListByCategory[] = "RssDiscoveryService/ListFeedsByCategory";
constexpr char kListGlobal[] = "RssDiscoveryService/ListGlobalFeeds";
constexpr char kSearch[] = "RssDiscoveryService/SearchFeeds";
// Technology and its two subcategories in the built-in directory: 4 named
// feeds and 30 small blogs.
constexpr char kTechnology[] = "2";

// The order matters as much as the names: rows are ordered_json, which iterates in insertion
// order, and the category test compares the key sequence with this list.
const std::vector<std::string> kRowKeys = {"id",        "title",     "detail", "avatar",   "chatId",
                                           "messageId", "threadId",  "userId", "username", "url",
                                           "read",      "following", "active", "role"};

// The row's keys that are not at their empty value.
std::vector<std::string> Filled(const nlohmann::ordered_json& row) {
  std::vector<std::string> out;
  for (const auto& [key, value] : row.items()) {
    // Values of different JSON types compare as unequal, so each test drops just its own kind of
    // empty: "", false or the number 0. The text "0" counts as filled, and so would null or an
    // empty array.
    if (value != "" && value != false && value != 0) out.push_back(key);
  }
  return out;
}

// Adds to the service fixture a "Team" conversation that Ada owns and Bob belongs to, which gives
// the tests both an owner and a plain member. Nobody is signed in by SetUp, so a test can seed the
// service first and then call SignIn.
class FeedsTest : public ServiceOpsTest {
 protected:
  void SetUp() override {
    ServiceOpsTest::SetUp();
    // A fatal assertion in the base SetUp returns from that function alone. Without this check the
    // next line would go on to use a service that may not have started.
    if (HasFatalFailure()) return;
    chat_ = service_.AddChat({.title = "Team", .owner_id = ada_, .member_ids = {bob_}});
  }

  // 0 stands for Ada because a default argument can't name a non-static member such as ada_.
  // Calling it again with another user switches the account, as the permission test does with Bob.
  void SignIn(int64_t user = 0) { SignInAs(user == 0 ? ada_ : user, "device-1"); }

  // Keeps the page's order, so callers can compare it with an ordered list. An id that is not a
  // JSON string throws here and fails the test.
  std::vector<std::string> Ids(const nlohmann::ordered_json& page) {
    std::vector<std::string> out;
    for (const auto& row : page["rows"]) out.push_back(row["id"]);
    return out;
  }

  // A message of the team conversation as a topic's source, with a
  // suggested (not yet watched) card for Ada.
  struct Topic {
    // Both ids are decimal text, the form WatchTopic takes; a JSON number is refused there as an
    // invalid source.
    std::string chat;
    std::string message;
  };
  // The card is tied to its source by chat number and message id, and WatchTopic is later called
  // with the same pair. Getting the key "release-date" back from that call shows that the
  // suggestion itself became watched, rather than a second card being made.
  Topic SuggestTopic() {
    int64_t message = service_.AddMessage(chat_, bob_, "Shall we move the release to Friday?");
    v1::TopicDiscoveryCard card;
    card.set_key("release-date");
    // The card stores the conversation as a number while chat_ is text, hence the conversion here
    // and again for the returned Topic.
    card.set_source_chat_id(ls::LocalService::ChatNumberOf(chat_));
    card.set_source_message_id(message);
    card.set_title("Release date");
    card.set_summary("Whether the release moves to Friday.");
    card.set_next_question("What blocks Thursday?");
    card.set_state("candidate");
    service_.AddTopicCard(ada_, card);
    return {std::to_string(ls::LocalService::ChatNumberOf(chat_)), std::to_string(message)};
  }

  // Passed as it stands as the conversation argument of the feed operations, and expected
  // unchanged in the chatId they send.
  std::string chat_;
};

TEST_F(FeedsTest, BadArgumentsFailBeforeAnyCall) {
  // Signing in first matters: without a session the operations answer "Sign in to continue", which
  // would hide the argument errors under test.
  SignIn();
  struct Case {
    std::string method;
    Json args;
    std::string text;
  };
  // Ids must be plain positive decimals given as text: "02", "+5", " 12", "0" and the JSON number
  // 2 all fail. Cursors follow the same spelling rule, but "" and "0" are valid there and mean the
  // first page. A feed address needs https, a host and no user part. Rows with several bad
  // arguments pin the order of the checks: {"nope", 7, "yes"} must report the watch, not the
  // state.
  const std::vector<Case> cases = {
      {"DiscoveryCategoryFeeds", {"", ""}, kInvalidNumber},
      {"DiscoveryCategoryFeeds", {"0", ""}, kInvalidNumber},
      {"DiscoveryCategoryFeeds", {"02", ""}, kInvalidNumber},
      {"DiscoveryCategoryFeeds", {"2", "-30"}, kInvalidNumber},
      {"DiscoveryCategoryFeeds", {"2", "030"}, kInvalidNumber},
      {"DiscoveryCategoryFeeds", {2, ""}, kInvalidNumber},
      {"WorkspaceFeeds", {"tech", "-1"}, kInvalidNumber},
      {"WorkspaceFeeds", {"tech", "00"}, kInvalidNumber},
      {"WorkspaceFeeds", {"", " 30"}, kInvalidNumber},
      {"WorkspaceJoinFeed", {"+80001"}, kInvalidNumber},
      {"WorkspaceJoinFeed", {""}, kInvalidNumber},
      {"DiscoveryRegisterFeed", {"http://blog.example.com/feed"}, kEnterFeedURL},
      {"DiscoveryRegisterFeed", {"https:///feed"}, kEnterFeedURL},
      {"DiscoveryRegisterFeed", {"https://user:pw@blog.example.com/feed"}, kEnterFeedURL},
      {"DiscoveryRegisterFeed", {"blog.example.com/feed"}, kEnterFeedURL},
      {"DiscoveryRegisterFeed", {""}, kEnterFeedURL},
      {"DesktopRss", {""}, kSelectConversation},
      {"DesktopRss", {" 12"}, kSelectConversation},
      {"DesktopRss", {"12\n"}, kSelectConversation},
      // The conversation is checked before the address.
      {"DesktopAddRss", {" 12", "http://x", "", ""}, kSelectConversation},
      {"DesktopAddRss", {"12", "http://blog.example.com/feed", "", ""}, kEnterFeedURL},
      {"DesktopAddRss", {"12", "https://user@blog.example.com/feed", "", ""}, kEnterFeedURL},
      {"DesktopAddRss", {"12", "https://", "", ""}, kEnterFeedURL},
      {"DesktopRssAction", {"0", true, false}, kInvalidNumber},
      {"DesktopRssAction", {"007", false, true}, kInvalidNumber},
      {"WatchTopic", {"", "5", "6", "", "t", "q"}, "Invalid request"},
      {"WatchTopic",
       {"0B0E4C6E-9A1F-4D3B-8C2A-5E6F7A8B9C0D", "5", "6", "", "t", "q"},
       "Invalid request"},
      {"WatchTopic",
       {std::string("{") + kRequest + "}", "5", "6", "", "t", "q"},
       "Invalid request"},
      {"WatchTopic",
       {"0b0e4c6e9a1f4d3b8c2a5e6f7a8b9c0d", "5", "6", "", "t", "q"},
       "Invalid request"},
      // The request id is looked at before the sources.
      {"WatchTopic", {"nope", "x", "y", "z", "t", "q"}, "Invalid request"},
      {"WatchTopic", {kRequest, "05", "6", "", "t", "q"}, "Invalid source"},
      {"WatchTopic", {kRequest, "+5", "6", "", "t", "q"}, "Invalid source"},
      {"WatchTopic", {kRequest, "5", "0", "", "t", "q"}, "Invalid source"},
      {"WatchTopic", {kRequest, "5", "", "", "t", "q"}, "Invalid source"},
      {"WatchTopic", {kRequest, "5", "6", "07", "t", "q"}, "Invalid source"},
      {"WatchTopic", {kRequest, "5", "6", "+7", "t", "q"}, "Invalid source"},
      {"WatchTopic", {kRequest, "5", "6", "-7", "t", "q"}, "Invalid source"},
      {"WatchTopic", {kRequest, 5, "6", "", "t", "q"}, "Invalid source"},
      {"SetTopicState", {"not-a-uuid", "Watching", false}, "Invalid watch"},
      {"SetTopicState",
       {"0B0E4C6E-9A1F-4D3B-8C2A-5E6F7A8B9C0D", "watching", false},
       "Invalid watch"},
      {"SetTopicState", {kRequest, "Watching", false}, "Invalid state"},
      {"SetTopicState", {kRequest, "candidate", false}, "Invalid state"},
      {"SetTopicState", {kRequest, " watching", false}, "Invalid state"},
      {"SetTopicState", {kRequest, "watching", "yes"}, "Invalid state"},
      {"SetTopicState", {"nope", 7, "yes"}, "Invalid watch"},
      {"WatchTopic", {"nope", 5, 6, 7, "t", "q"}, "Invalid request"},
      {"CheckTopic", {""}, "Invalid watch"},
      {"CheckTopic", {std::string(kRequest) + " "}, "Invalid watch"},
  };
  // Expectations don't stop the loop, so one run reports each failing row; the method and
  // arguments in the message tell the rows apart.
  for (const Case& c : cases) {
    EXPECT_EQ(ErrorOf(c.method, c.args), c.text) << c.method << " " << c.args.dump();
  }
  // Counted once after the whole table: a single case that got as far as the service would make
  // this non-zero.
  EXPECT_EQ(Unary(), 0u);
}

TEST_F(FeedsTest, CategoriesListEachParentThenItsDirectChildren) {
  // The built-in directory would add rows of its own, and the test needs exact counts and
  // positions.
  service_.ClearFeedDirectory();
  const int64_t news = service_.AddFeedCategory("News", "📰");
  const int64_t world = service_.AddFeedCategory("World", "🌍", news);
  const int64_t local = service_.AddFeedCategory("Local", "🏠", news);
  service_.AddFeedCategory("Harbour", "⚓", local);  // a third level: not listed
  const int64_t games = service_.AddFeedCategory("Games", "🎮");
  SignIn();

  auto page = Ok("DiscoveryCategories", json::array());
  EXPECT_EQ(Last("RssDiscoveryService/ListCategories")["includeSubcategories"], true);
  // Five categories were added and four are expected, since Harbour sits below Local, which itself
  // has a parent.
  ASSERT_EQ(page["rows"].size(), 4u);
  // A top category is titled with its icon, a space and its name; a child gets "Parent / Child"
  // with no icon, so World under News reads "News / World". Games comes after the children of News
  // because each parent is followed by its own group.
  const std::vector<std::pair<int64_t, std::string>> want = {
      {news, "📰 News"}, {world, "News / World"}, {local, "News / Local"}, {games, "🎮 Games"}};
  for (size_t i = 0; i < want.size(); ++i) {
    const auto& row = page["rows"][i];
    std::vector<std::string> keys;
    for (const auto& [key, value] : row.items()) keys.push_back(key);
    // Unused keys must still be present with empty values, so the full key list is checked here
    // and the filled ones separately below.
    EXPECT_EQ(keys, kRowKeys);
    EXPECT_EQ(row["id"], std::to_string(want[i].first));
    EXPECT_EQ(row["title"], want[i].second);
    EXPECT_EQ(Filled(row), (std::vector<std::string>{"id", "title"}));
  }
  EXPECT_EQ(page["next"], "");
  EXPECT_EQ(page["hasMore"], false);

  service_.ClearFeedDirectory();
  page = Ok("DiscoveryCategories", json::array());
  // An empty directory has to give [] and not null, so that the page can iterate over the rows
  // without a special case.
  EXPECT_EQ(page["rows"], json::array());
}

TEST_F(FeedsTest, CategoryFeedsPageByTheServiceCursor) {
  SignIn();
  auto first = Ok("DiscoveryCategoryFeeds", {kTechnology, "0"});
  Json sent = Last(kListByCategory);
  // The protobuf JSON form writes 64-bit integers as strings and 32-bit ones as numbers, which is
  // why the category is "2" and the page size is 30. Fields at their default are left out, so an
  // unset cursor shows up as a missing key.
  EXPECT_EQ(sent["categoryId"], "2");
  EXPECT_EQ(sent["pageSize"], 30);
  EXPECT_FALSE(sent.contains("cursor"));  // 0: the first page
  EXPECT_EQ(sent["sortBy"], "popular");
  EXPECT_FALSE(sent.contains("language"));
  // Technology and its subcategories hold 4 + 30 = 34 feeds: this page takes 30 and the next one
  // the remaining 4.
  ASSERT_EQ(first["rows"].size(), 30u);
  EXPECT_EQ(first["next"], "30");
  EXPECT_EQ(first["hasMore"], true);
  // The most popular first; feeds of the subcategories are listed too.
  EXPECT_EQ(first["rows"][0]["title"], "Circuit Weekly");
  EXPECT_EQ(first["rows"][0]["detail"], "Technology news without the hype.");
  EXPECT_EQ(first["rows"][0]["url"], "https://circuit.example.com/");
  // The category list shows no icons.
  EXPECT_EQ(Filled(first["rows"][0]), (std::vector<std::string>{"id", "title", "detail", "url"}));

  auto second = Ok("DiscoveryCategoryFeeds", {kTechnology, "30"});
  EXPECT_EQ(Last(kListByCategory)["cursor"], "30");
  EXPECT_EQ(second["rows"].size(), 4u);
  EXPECT_EQ(second["next"], "");
  EXPECT_EQ(second["hasMore"], false);
  // Row counts alone would not notice a feed repeated across the page boundary. Inserting the ids
  // of both pages into one set fails on the first duplicate.
  std::set<std::string> seen;
  for (const auto& page : {first, second}) {
    for (const std::string& id : Ids(page)) EXPECT_TRUE(seen.insert(id).second) << id;
  }

  // An unknown category is the service's refusal.
  EXPECT_EQ(ErrorOf("DiscoveryCategoryFeeds", {"999999", ""}), kSomethingWrong);
}

TEST_F(FeedsTest, DirectoryAddressesReachThePageUnchanged) {
  service_.ClearFeedDirectory();
  const int64_t category = service_.AddFeedCategory("Old web", "🕸");
  // The feed and site addresses differ on purpose: the url expected below is the site's, which
  // shows which of the two a directory row carries. Plain http is kept here, whereas a
  // conversation's feed list blanks such an address.
  v1::GlobalFeed feed;
  feed.set_title("Plain Site");
  feed.set_description("Still on http");
  feed.set_feed_url("http://plain.example/rss");
  feed.set_site_url("http://plain.example/");
  feed.set_icon_url("http://plain.example/icon.gif");
  const int64_t id = service_.AddDirectoryFeed(feed, category);
  SignIn();

  auto listed = Ok("DiscoveryCategoryFeeds", {std::to_string(category), ""});
  ASSERT_EQ(listed["rows"].size(), 1u);
  EXPECT_EQ(listed["rows"][0]["id"], std::to_string(id));
  EXPECT_EQ(listed["rows"][0]["url"], "http://plain.example/");
  // The icon is set on the feed, yet the category list leaves it empty; the search below returns
  // the same feed with its icon.
  EXPECT_EQ(listed["rows"][0]["avatar"], "");

  auto found = Ok("WorkspaceFeeds", {"plain", ""});
  ASSERT_EQ(found["rows"].size(), 1u);
  EXPECT_EQ(found["rows"][0]["url"], "http://plain.example/");
  EXPECT_EQ(found["rows"][0]["avatar"], "http://plain.example/icon.gif");
  EXPECT_EQ(Filled(found["rows"][0]),
            (std::vector<std::string>{"id", "title", "detail", "avatar", "url"}));
}

TEST_F(FeedsTest, SearchOrPopularListByTheTrimmedQuery) {
  SignIn();
  // Blank: the popular list of the whole directory.
  auto popular = Ok("WorkspaceFeeds", {" \t ", "0"});
  // Has to come before the first real search in this test. It shows that a query of blanks is
  // trimmed to nothing and goes to the popular list instead of being searched for.
  ASSERT_EQ(service_.Requests(kSearch).size(), 0u);
  Json sent = Last(kListGlobal);
  EXPECT_EQ(sent["pageSize"], 30);
  EXPECT_FALSE(sent.contains("cursor"));
  EXPECT_EQ(sent["sortBy"], "popular");
  EXPECT_EQ(popular["rows"].size(), 30u);
  EXPECT_EQ(popular["rows"][0]["title"], "Morning Briefing");
  EXPECT_EQ(popular["rows"][0]["avatar"], "https://briefing.example.com/favicon.png");
  EXPECT_EQ(popular["next"], "30");
  EXPECT_EQ(popular["hasMore"], true);
  auto rest = Ok("WorkspaceFeeds", {"", "30"});
  // The whole directory has 46 feeds, so after a page of 30 there are 16 left and no further
  // cursor.
  EXPECT_EQ(rest["rows"].size(), 16u);
  EXPECT_EQ(rest["hasMore"], false);
  EXPECT_EQ(rest["next"], "");

  auto found = Ok("WorkspaceFeeds", {"  Side Project  ", ""});
  EXPECT_EQ(Last(kSearch)["query"], "Side Project");
  EXPECT_EQ(Last(kSearch)["pageSize"], 30);
  // The 30 matches fill the page exactly and still nothing more is reported, so hasMore can't be
  // derived from a full page.
  EXPECT_EQ(found["rows"].size(), 30u);
  EXPECT_EQ(found["hasMore"], false);
  // Every feed of the directory lives under example.*: two pages.
  found = Ok("WorkspaceFeeds", {"example", ""});
  EXPECT_EQ(found["rows"].size(), 30u);
  EXPECT_EQ(found["hasMore"], true);
  // Hands the returned cursor straight back, the way a caller loads the next page; the check below
  // confirms that it arrives as "30".
  found = Ok("WorkspaceFeeds", {"example", found["next"]});
  EXPECT_EQ(Last(kSearch)["cursor"], "30");
  EXPECT_EQ(found["rows"].size(), 16u);
  EXPECT_EQ(found["hasMore"], false);
  // No matches must still give an array rather than null.
  EXPECT_TRUE(Ok("WorkspaceFeeds", {"no such feed", ""})["rows"].is_array());
}

TEST_F(FeedsTest, MoreWithoutACursorDiffersBetweenTheLists) {
  SignIn();
  // Works through reflection so that one function can alter three different response types. The
  // fields are looked up by name, so next_cursor and has_more must exist in each of those
  // messages.
  auto no_cursor = [](google::protobuf::Message& m) {
    auto* r = m.GetReflection();
    auto* d = m.GetDescriptor();
    r->SetInt64(&m, d->FindFieldByName("next_cursor"), 0);
    r->SetBool(&m, d->FindFieldByName("has_more"), true);
  };
  service_.ReplyNext(kListByCategory, 1, no_cursor);
  auto category = Ok("DiscoveryCategoryFeeds", {kTechnology, ""});
  EXPECT_EQ(category["next"], "");
  EXPECT_EQ(category["hasMore"], true);  // the service's flag as it comes

  service_.ReplyNext(kListGlobal, 1, no_cursor);
  auto popular = Ok("WorkspaceFeeds", {"", ""});
  EXPECT_EQ(popular["next"], "");
  // Here the flag is dropped when no cursor comes with it. An empty cursor means the first page,
  // so acting on "more" would load the same rows again. The category list above passes the flag
  // through, and callers have to allow for that.
  EXPECT_EQ(popular["hasMore"], false);
  service_.ReplyNext(kSearch, 1, no_cursor);
  auto found = Ok("WorkspaceFeeds", {"circuit", ""});
  EXPECT_EQ(found["hasMore"], false);
}

TEST_F(FeedsTest, JoiningAndRegisteringFeedsAnswerWithTheirConversation) {
  SignIn();
  auto joined = Ok("WorkspaceJoinFeed", {"80005"});  // Circuit Weekly
  EXPECT_EQ(Last("RssDiscoveryService/GetOrJoinFeedChat")["feedId"], "80005");
  EXPECT_EQ(joined["title"], "Circuit Weekly");
  // Checked before the comparisons below, which two empty ids would satisfy without any
  // conversation behind them.
  ASSERT_FALSE(joined["id"].get<std::string>().empty());
  EXPECT_EQ(service_.FeedChatOf(80005), joined["id"].get<std::string>());
  // Joining again is the same conversation.
  EXPECT_EQ(Ok("WorkspaceJoinFeed", {"80005"})["id"], joined["id"]);
  EXPECT_EQ(ErrorOf("WorkspaceJoinFeed", {"424242"}), kSomethingWrong);
  // Replaces the next reply with an empty message, so the call succeeds but names no conversation.
  // Joining turns that into an error of its own, while registering, further down, returns a chat
  // with an empty id.
  service_.RespondNext("RssDiscoveryService/GetOrJoinFeedChat", 1, v1::GetOrJoinFeedChatResponse());
  EXPECT_EQ(ErrorOf("WorkspaceJoinFeed", {"80005"}), "The feed conversation is unavailable");

  // The address goes to the service as typed.
  const std::string typed = "https://Blog.Example.com/Feed/";
  auto registered = Ok("DiscoveryRegisterFeed", {typed});
  EXPECT_EQ(Last("RssDiscoveryService/RegisterAndJoinFeed")["feedUrl"], typed);
  // The title is the host in lower case although it was typed as "Blog.Example.com"; only the
  // address that is sent keeps the typed spelling.
  EXPECT_EQ(registered["title"], "blog.example.com");
  ASSERT_FALSE(registered["id"].get<std::string>().empty());
  // The service knows it now, under its own spelling rules.
  EXPECT_EQ(Ok("DiscoveryRegisterFeed", {"https://blog.example.com/Feed"})["id"], registered["id"]);
  EXPECT_EQ(ErrorOf("DiscoveryRegisterFeed", {"https://nothing.invalid/rss"}), kSomethingWrong);
  // No conversation in the answer: a Chat without an id, not a failure.
  service_.RespondNext("RssDiscoveryService/RegisterAndJoinFeed", 1,
                       v1::RegisterAndJoinFeedResponse());
  auto empty = Ok("DiscoveryRegisterFeed", {typed});
  EXPECT_EQ(empty["id"], "");

  // Checked as a URL parser reads it, sent exactly as typed.
  auto spaced = Ok("DiscoveryRegisterFeed", {" https://blog.example.com/my feed?tag=a b\n"});
  EXPECT_EQ(Last("RssDiscoveryService/RegisterAndJoinFeed")["feedUrl"],
            " https://blog.example.com/my feed?tag=a b\n");
  EXPECT_FALSE(spaced["id"].get<std::string>().empty());
  EXPECT_EQ(ErrorOf("DiscoveryRegisterFeed", {"https://blog.example .com/feed"}), kEnterFeedURL);
}

TEST_F(FeedsTest, ConversationFeedsAreListedAddedPausedAndRemoved) {
  v1::RssFeed plain;
  plain.set_feed_url("http://plain.example/rss");
  plain.set_title("Plain");
  plain.set_description("An old address");
  plain.set_is_active(true);
  // Attached directly at the service because DesktopAddRss refuses an http address. It is added
  // first and therefore stays row 0 throughout the test.
  const int64_t plain_id = service_.AddChatFeed(chat_, plain);
  SignIn();

  EXPECT_TRUE(
      Ok("DesktopAddRss", {chat_, "https://news.example.com/rss", "News", "Daily headlines"})
          .is_null());
  Json sent = Last("RssFeedService/AddRssFeed");
  EXPECT_EQ(sent["chatId"], chat_);
  EXPECT_EQ(sent["feedUrl"], "https://news.example.com/rss");
  EXPECT_EQ(sent["title"], "News");
  EXPECT_EQ(sent["description"], "Daily headlines");
  // The operation takes no icon, so the field stays unset and is missing from the request.
  EXPECT_FALSE(sent.contains("iconUrl"));

  auto page = Ok("DesktopRss", {chat_});
  EXPECT_EQ(Last("RssFeedService/ListRssFeeds")["chatId"], chat_);
  ASSERT_EQ(page["rows"].size(), 2u);
  EXPECT_EQ(page["next"], "");
  EXPECT_EQ(page["hasMore"], false);
  const auto& old = page["rows"][0];
  EXPECT_EQ(old["id"], std::to_string(plain_id));
  EXPECT_EQ(old["url"], "");  // not an https address
  EXPECT_EQ(old["active"], true);
  const auto& added = page["rows"][1];
  EXPECT_EQ(added["title"], "News");
  EXPECT_EQ(added["detail"], "Daily headlines");
  EXPECT_EQ(added["url"], "https://news.example.com/rss");
  EXPECT_EQ(Filled(added), (std::vector<std::string>{"id", "title", "detail", "url", "active"}));
  const std::string id = added["id"];

  // Pausing sends only the flag, false included; the title stays.
  EXPECT_TRUE(Ok("DesktopRssAction", {id, false, false}).is_null());
  sent = Last("RssFeedService/UpdateRssFeed");
  // Comparing the whole object proves that no title or description goes along. The false is
  // visible because the field is sent as explicitly present; a plain default would be left out of
  // the JSON.
  EXPECT_EQ(sent, (json{{"feedId", id}, {"isActive", false}}));
  auto feeds = service_.ChatFeeds(chat_);
  // Guards the indexing below: [1] is the added feed, after the plain one.
  ASSERT_EQ(feeds.size(), 2u);
  EXPECT_FALSE(feeds[1].is_active());
  EXPECT_EQ(feeds[1].title(), "News");
  EXPECT_EQ(Ok("DesktopRss", {chat_})["rows"][1]["active"], false);
  Ok("DesktopRssAction", {id, true, false});
  EXPECT_TRUE(service_.ChatFeeds(chat_)[1].is_active());

  // Remove wins over the flag.
  service_.ClearRequests();
  EXPECT_TRUE(Ok("DesktopRssAction", {id, true, true}).is_null());
  EXPECT_EQ(Last("RssFeedService/RemoveRssFeed"), (json{{"feedId", id}}));
  EXPECT_TRUE(service_.Requests("RssFeedService/UpdateRssFeed").empty());
  EXPECT_EQ(Ids(Ok("DesktopRss", {chat_})), (std::vector<std::string>{std::to_string(plain_id)}));
  EXPECT_EQ(ErrorOf("DesktopRssAction", {id, true, true}), kSomethingWrong);  // already gone

  // A typed address is sent as typed; the list shows it as a URL parser
  // writes it, "%20", like one that someone else attached.
  EXPECT_TRUE(
      Ok("DesktopAddRss", {chat_, "https://news.example.com/world news ", "", ""}).is_null());
  EXPECT_EQ(Last("RssFeedService/AddRssFeed")["feedUrl"], "https://news.example.com/world news ");
  v1::RssFeed spaced;
  spaced.set_feed_url("https://spaced.example/top stories");
  service_.AddChatFeed(chat_, spaced);
  page = Ok("DesktopRss", {chat_});
  ASSERT_EQ(page["rows"].size(), 3u);
  // The final space is dropped and the inner one becomes "%20", although the request just above
  // carried the raw text. The listed address can therefore differ from the one that was typed.
  EXPECT_EQ(page["rows"][1]["url"], "https://news.example.com/world%20news");
  EXPECT_EQ(page["rows"][2]["url"], "https://spaced.example/top%20stories");
}

TEST_F(FeedsTest, TheServiceRefusesFeedChangesAsFixedTexts) {
  SignIn();
  Ok("DesktopAddRss", {chat_, "https://news.example.com/rss", "", ""});
  // The same address twice, and a conversation Ada is not in.
  EXPECT_EQ(ErrorOf("DesktopAddRss", {chat_, "https://news.example.com/rss/", "", ""}),
            kSomethingWrong);
  const std::string other = service_.AddChat({.title = "Elsewhere", .owner_id = bob_});
  EXPECT_EQ(ErrorOf("DesktopRss", {other}), kSomethingWrong);
  EXPECT_EQ(ErrorOf("DesktopAddRss", {other, "https://a.example.com/rss", "", ""}),
            kSomethingWrong);

  // Bob is a member, not the owner: he sees the feeds and may not change them.
  const std::string id = Ok("DesktopRss", {chat_})["rows"][0]["id"];
  SignIn(bob_);
  EXPECT_EQ(Ok("DesktopRss", {chat_})["rows"].size(), 1u);
  EXPECT_EQ(ErrorOf("DesktopRssAction", {id, false, false}), kSomethingWrong);
  EXPECT_EQ(ErrorOf("DesktopRssAction", {id, false, true}), kSomethingWrong);
  // Asks the service rather than the client: after both refusals the feed must still be attached
  // and active.
  EXPECT_TRUE(service_.ChatFeeds(chat_)[0].is_active());

  ls::Fault down;
  // The backend's own wording must not reach the user, so the expected texts below are the fixed
  // ones. The same Fault is reused with another code to show that the status code selects the
  // text.
  down.message = "rss backend detail";
  service_.FailNext("RssFeedService/ListRssFeeds", 1, down);
  EXPECT_EQ(ErrorOf("DesktopRss", {chat_}), "Can't reach Corvamesh. Check your connection");
  down.code = grpc::StatusCode::DEADLINE_EXCEEDED;
  service_.FailNext("RssDiscoveryService/ListCategories", 1, down);
  EXPECT_EQ(ErrorOf("DiscoveryCategories", json::array()), "Request timed out. Try again");

  client_->session().Reset();  // signed out
  // Cleared after the session is reset, so that the final count covers just the signed-out calls,
  // none of which may reach the service.
  service_.ClearRequests();
  EXPECT_EQ(ErrorOf("DiscoveryCategories", json::array()), "Sign in to continue");
  EXPECT_EQ(ErrorOf("DesktopRss", {chat_}), "Sign in to continue");
  EXPECT_EQ(ErrorOf("CheckTopic", {kRequest}), "Sign in to continue");
  EXPECT_EQ(Unary(), 0u);
}

TEST_F(FeedsTest, WatchingATopicThenChangingAndCheckingIt) {
  // The suggestion has to exist before the watch is made; it supplies the key and the source that
  // the returned card is checked against.
  Topic topic = SuggestTopic();
  SignIn();
  auto card = Ok("WatchTopic", {kRequest, topic.chat, topic.message, "", "Release date",
                                "What blocks Thursday?"});
  Json sent = Last("FeedRecommendationService/CreateTopicWatch");
  EXPECT_EQ(sent["requestId"], kRequest);
  EXPECT_EQ(sent["sourceChatId"], topic.chat);
  EXPECT_EQ(sent["sourceMessageId"], topic.message);
  EXPECT_FALSE(sent.contains("sourceReplyId"));  // 0: no reply
  EXPECT_FALSE(sent.contains("notifyUpdates"));  // false
  EXPECT_EQ(sent["title"], "Release date");
  EXPECT_EQ(sent["question"], "What blocks Thursday?");

  std::vector<std::string> keys;
  for (const auto& [key, value] : card.items()) keys.push_back(key);
  // The card's keys are compared in order, like the row keys of the feed lists.
  EXPECT_EQ(keys,
            (std::vector<std::string>{"key", "watchId", "chatId", "rootId", "replyId", "title",
                                      "summary", "question", "state", "notify", "updates"}));
  EXPECT_EQ(card["key"], "release-date");
  EXPECT_EQ(card["chatId"], topic.chat);
  EXPECT_EQ(card["rootId"], topic.message);
  // A missing reply comes back as the text "0", although the request left the field out.
  EXPECT_EQ(card["replyId"], "0");
  EXPECT_EQ(card["state"], "watching");
  EXPECT_EQ(card["notify"], false);
  EXPECT_TRUE(card["updates"].is_array());
  const std::string watch = card["watchId"];
  EXPECT_TRUE(std::regex_match(
      watch, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}")))
      << watch;
  // "0" is no reply as well, and a second press is a new request for the
  // same topic: still one watch.
  EXPECT_EQ(Ok("WatchTopic", {kOtherRequest, topic.chat, topic.message, "0", "", ""})["watchId"],
            watch);
  EXPECT_FALSE(Last("FeedRecommendationService/CreateTopicWatch").contains("sourceReplyId"));
  auto listed = Ok("TopicDiscovery", json::array());
  // One card after two watch requests with different ids: the topic, not the request id, decides
  // whether a new watch is made.
  ASSERT_EQ(listed["cards"].size(), 1u);
  EXPECT_EQ(listed["cards"][0]["watchId"], watch);

  // Notifications on, keeping the state; false is sent as a present field.
  auto on = Ok("SetTopicState", {watch, "watching", true});
  EXPECT_EQ(on["notify"], true);
  auto done = Ok("SetTopicState", {watch, "completed", false});
  // Unlike the create request, where a false notifyUpdates is left out, the state change sends it.
  // Switching notifications off could otherwise not be told from leaving them alone.
  EXPECT_EQ(Last("FeedRecommendationService/SetTopicWatchState"),
            (json{{"watchId", watch}, {"state", "completed"}, {"notifyUpdates", false}}));
  EXPECT_EQ(done["state"], "completed");
  EXPECT_EQ(done["notify"], false);

  // A finished topic is not checked; a watched one once per cooldown.
  auto check = Ok("CheckTopic", {watch});
  EXPECT_EQ(Last("FeedRecommendationService/RefreshTopicWatch"), (json{{"watchId", watch}}));
  EXPECT_EQ(check["queued"], false);
  EXPECT_EQ(check["card"]["state"], "completed");
  // The topic must be watched again before a check can be queued. The refused check above did not
  // start the cooldown, since the next one is queued and only the one after it is held back.
  Ok("SetTopicState", {watch, "watching", false});
  EXPECT_EQ(Ok("CheckTopic", {watch})["queued"], true);
  EXPECT_EQ(Ok("CheckTopic", {watch})["queued"], false);

  // A watch the service does not know, and answers without a card.
  const std::string unknown = "9a9a9a9a-0000-4000-8000-000000000000";
  EXPECT_EQ(ErrorOf("SetTopicState", {unknown, "dismissed", false}), kSomethingWrong);
  EXPECT_EQ(ErrorOf("CheckTopic", {unknown}), kSomethingWrong);
  // Each of the three calls is made to succeed once with an empty message. Without a card there is
  // nothing to show, so they report the topic as unavailable instead of returning an empty card.
  service_.RespondNext("FeedRecommendationService/CreateTopicWatch", 1,
                       v1::CreateTopicWatchResponse());
  EXPECT_EQ(ErrorOf("WatchTopic", {kRequest, topic.chat, topic.message, "", "", ""}),
            kTopicUnavailable);
  service_.RespondNext("FeedRecommendationService/SetTopicWatchState", 1,
                       v1::SetTopicWatchStateResponse());
  EXPECT_EQ(ErrorOf("SetTopicState", {watch, "dismissed", false}), kTopicUnavailable);
  service_.RespondNext("FeedRecommendationService/RefreshTopicWatch", 1,
                       v1::RefreshTopicWatchResponse());
  EXPECT_EQ(ErrorOf("CheckTopic", {watch}), kTopicUnavailable);
}

TEST_F(FeedsTest, TopicSourcesAreCheckedByTheService) {
  Topic topic = SuggestTopic();
  const int64_t reply =
      service_.AddThreadReply(chat_, std::stoll(topic.message), bob_, "Friday works");
  // Bob is the sole member, so the message added here exists but is out of Ada's reach.
  const std::string elsewhere = service_.AddChat({.title = "Elsewhere", .owner_id = bob_});
  const int64_t hidden = service_.AddMessage(elsewhere, bob_, "private");
  SignIn();
  // A reply under the root makes a topic of its own.
  auto card =
      Ok("WatchTopic", {kRequest, topic.chat, topic.message, std::to_string(reply), "Friday", ""});
  EXPECT_EQ(Last("FeedRecommendationService/CreateTopicWatch")["sourceReplyId"],
            std::to_string(reply));
  EXPECT_EQ(card["replyId"], std::to_string(reply));
  // The source now includes the reply, so it does not match the suggested card, which was made for
  // the root message alone.
  EXPECT_NE(card["key"], "release-date");
  // A conversation Ada is not in, and a reply that belongs to no such root.
  EXPECT_EQ(ErrorOf("WatchTopic",
                    {kOtherRequest, std::to_string(ls::LocalService::ChatNumberOf(elsewhere)),
                     std::to_string(hidden), "", "", ""}),
            kSomethingWrong);
  EXPECT_EQ(ErrorOf("WatchTopic", {kOtherRequest, topic.chat, topic.message, "999999", "", ""}),
            kSomethingWrong);
  // Comes last because it turns topics off for the rest of the test. The call after it names the
  // valid root message, so the switch is what causes the refusal.
  service_.SetTopicsEnabled(false);
  EXPECT_EQ(ErrorOf("WatchTopic", {kOtherRequest, topic.chat, topic.message, "", "", ""}),
            kSomethingWrong);
}

TEST_F(FeedsTest, ARetryAfterATokenRefreshRepeatsTheSameWatchRequest) {
  Topic topic = SuggestTopic();
  SignIn();
  ls::Fault expired;
  expired.code = grpc::StatusCode::UNAUTHENTICATED;
  // Fails just the first attempt. The client is expected to refresh its token and repeat the call
  // by itself, so the caller sees a normal card.
  service_.FailNext("FeedRecommendationService/CreateTopicWatch", 1, expired);
  auto card = Ok("WatchTopic", {kRequest, topic.chat, topic.message, "", "Release date", ""});
  auto sent = service_.Requests("FeedRecommendationService/CreateTopicWatch");
  // Both attempts must carry the same request id, so that the service can recognise the second as
  // a repeat. The differing bearer values show that the retry used the new token and did not
  // resend the refused one.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(Fields(sent[0])["requestId"], kRequest);
  EXPECT_EQ(Fields(sent[1])["requestId"], kRequest);
  EXPECT_NE(sent[0].Bearer(), sent[1].Bearer());
  EXPECT_EQ(card["state"], "watching");
  EXPECT_EQ(service_.Requests(kRefresh).size(), 1u);
}

}  // namespace
}  // namespace chat::testing
