// The article feed, participation, discovery preferences and article
// comments through their bound operations, against the local service over
// TLS; and the converters of their records.
#include <gtest/gtest.h>

#include <map>
#include <regex>

#include "api/v1/feed_recommendation.pb.h"
#include "desktop-app/internal/chat/client.h"
#include "desktop-app/internal/chat/records/discover_records.h"
#include "testing/backend/op_test_fixture.h"
#include "testing/localservice/local_service.h"

namespace chat::testing {
namespace {

// These full method names select the call whose answer is replaced, whose failure is forced or
// whose recorded requests are read.
constexpr char kTimeline[] = "FeedRecommendationService/GetForYouTimeline";
constexpr char kParticipation[] = "FeedRecommendationService/GetArticleParticipation";
// A well-formed receipt in upper case, so any change of case on its way to the service shows when
// requestId is compared with it.
constexpr char kReceipt[] = "6F9619FF-8B86-D011-B42D-00C04FC964FF";

// Unlike a fixture that signs in during setup, this one leaves it to each test, so the receipt and
// record tests run without a session. Ok gives an operation's value, ErrorOf its error text and
// Last the latest request to a method as JSON.
class DiscoverTest : public ServiceOpsTest {
 protected:
  void SignIn() { SignInAs(ada_, "device-ada"); }
};

// Each case must fail on its arguments alone, with the text that belongs to the broken one. The
// session is in place first, because its absence would give a different error.
TEST_F(DiscoverTest, BadArgumentsFailBeforeAnyCall) {
  SignIn();
  const std::string comment = "Write a comment of 1\u20132000 characters";
  const std::string receipt = "Invalid comment receipt";
  Json ids31 = json::array();
  for (int i = 0; i < 31; ++i) ids31.push_back("x");  // counted before any is parsed
  Json sources201 = json::array();
  // One more than the 200 hidden sources that SavedInterestsKeepTheLanguages saves without error.
  for (int i = 0; i < 201; ++i) sources201.push_back("s");
  struct Case {
    std::string method;
    Json args;
    std::string text;
  };
  // In the first feedback case both the id and the action are bad, and the number error shows that
  // the id is checked first. The 2001 characters take three bytes each, so the limit counts
  // characters: 2000 of them, 6000 bytes, are accepted in CommentsAddListAndModerate. The bad
  // receipts are one digit short, lack the closing brace or end in G, which is no hex digit.
  const std::vector<Case> cases = {
      {"DiscoveryArticles", {false, Repeat("c", 8193)}, "Invalid page cursor"},
      {"DiscoveryFeedback", {"01", "bogus", true}, kInvalidNumber},
      {"DiscoveryFeedback", {"0", "like", true}, kInvalidNumber},
      {"DiscoveryFeedback", {"9001", "Like", true}, "Invalid article action"},
      {"DiscoveryFeedback", {"9001", "share", true}, "Invalid article action"},
      {"DiscoverySavePreferences", {ids31, json::array()}, "Too many discovery preferences"},
      {"DiscoverySavePreferences", {json::array(), sources201}, "Too many discovery preferences"},
      {"DiscoverySavePreferences", {{"1", "02"}, json::array()}, kInvalidNumber},
      {"DiscoverySavePreferences", {{"0"}, json::array()}, kInvalidNumber},
      {"DiscoveryComments", {"+9001", ""}, kInvalidNumber},
      {"DiscoveryComments", {"9001", Repeat("c", 8193)}, "Invalid page cursor"},
      {"DiscoveryAddComment", {"", "hi", kReceipt}, kInvalidNumber},
      {"DiscoveryAddComment", {"9001", " \t\n", kReceipt}, comment},
      {"DiscoveryAddComment", {"9001", Repeat("\u4e2d", 2001), kReceipt}, comment},
      {"DiscoveryAddComment", {"9001", "hi", ""}, receipt},
      {"DiscoveryAddComment", {"9001", "hi", "not-a-uuid"}, receipt},
      {"DiscoveryAddComment", {"9001", "hi", "6F9619FF-8B86-D011-B42D-00C04FC964F"}, receipt},
      {"DiscoveryAddComment", {"9001", "hi", "{6F9619FF-8B86-D011-B42D-00C04FC964FF"}, receipt},
      {"DiscoveryAddComment", {"9001", "hi", "6F9619FF8B86D011B42D00C04FC964FG"}, receipt},
      {"DiscoveryModerateComment", {"0", true}, kInvalidNumber},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ErrorOf(c.method, c.args), c.text) << c.method << " " << c.args.dump().substr(0, 100);
  }
  // Counted once after the loop, so a single call let through by any case fails the test.
  EXPECT_EQ(Unary(), 0u);
}

TEST_F(DiscoverTest, ReceiptForms) {
  // Accepted are the hyphenated form in either case, the same in braces, the same after a
  // urn:uuid: prefix in either case, and 32 bare hex digits.
  for (const char* ok :
       {"6f9619ff-8b86-d011-b42d-00c04fc964ff", kReceipt, "{6F9619FF-8B86-D011-B42D-00C04FC964FF}",
        "urn:uuid:6f9619ff-8b86-d011-b42d-00c04fc964ff",
        "URN:UUID:6f9619ff-8b86-d011-b42d-00c04fc964ff", "6F9619FF8B86D011B42D00C04FC964FF"}) {
    EXPECT_TRUE(UUIDText(ok)) << ok;
  }
  // Forms don't mix: the urn prefix needs the hyphens, braces can't become parentheses, and
  // nothing is trimmed.
  for (const char* bad :
       {"", "6f9619ff-8b86-d011-b42d_00c04fc964ff", "(6f9619ff-8b86-d011-b42d-00c04fc964ff)",
        "urn:uuid:6f9619ff8b86d011b42d00c04fc964ff", " 6f9619ff-8b86-d011-b42d-00c04fc964ff"}) {
    EXPECT_FALSE(UUIDText(bad)) << bad;
  }
}

// The converters are compared as dumped text, so key order, missing keys and defaults all count,
// not just the values.
TEST_F(DiscoverTest, RecordsOfArticlesAndComments) {
  v1::RecommendedArticle a;
  a.set_feed_item_id(5);
  a.set_title("T");
  // A plain http address is left out of the card, so url is empty below, while the https image
  // stays.
  a.set_canonical_url("http://example.com/a");
  a.set_image_url("https://example.com/a.jpg");
  v1::ArticleParticipation p;
  p.set_feed_item_id(99);  // its own id is not used on a card
  p.set_like_count(3);
  p.set_liked(true);
  p.mutable_preview()->set_body("never read");
  // Id, title and image come from the article, while likes and liked come from the participation.
  // Its id 99 and its preview leave no trace.
  EXPECT_EQ(DesktopCard(a, p).dump(),
            R"({"id":"5","title":"T","summary":"","url":"","image":"https://example.com/a.jpg",)"
            R"("reason":"","publishedAt":"","likes":3,"comments":0,"liked":true,"saved":false,)"
            R"("hidden":false,"moreLikeThis":false})");
  // A space in an article's address is written as a URL parser writes it.
  a.set_canonical_url("https://example.com/a b");
  a.set_image_url("https://example.com/a b.jpg");
  EXPECT_EQ(DesktopCard(a, p)["url"], "https://example.com/a%20b");
  EXPECT_EQ(DesktopCard(a, p)["image"], "https://example.com/a%20b.jpg");
  // Participation alone gives a record with the same keys as a card. An unset id becomes an empty
  // string, not "0".
  EXPECT_EQ(
      DesktopParticipation(v1::ArticleParticipation()).dump(),
      R"({"id":"","title":"","summary":"","url":"","image":"","reason":"","publishedAt":"",)"
      R"("likes":0,"comments":0,"liked":false,"saved":false,"hidden":false,"moreLikeThis":false})");
  v1::ArticleComment c;
  c.set_id(8);
  c.set_author_name("Bob");
  c.set_body("b");
  // The unset article id is empty here too, and canDelete stays false unless the service grants
  // it.
  EXPECT_EQ(
      DesktopComment(c).dump(),
      R"({"id":"8","articleId":"","author":"Bob","body":"b","createdAt":"","canDelete":false})");
}

// The feed holds 45 articles, so the first page has 30 and a cursor, and the second has 15 and an
// empty next, which marks the end.
TEST_F(DiscoverTest, FeedPagesCarryParticipation) {
  SignIn();
  auto first = Ok("DiscoveryArticles", {false, ""});
  ASSERT_EQ(first["articles"].size(), 30u);
  EXPECT_EQ(first["restart"], false);
  EXPECT_EQ(first["languages"], json({"en"}));
  ASSERT_NE(first["next"], "");
  auto card = first["articles"][0];
  EXPECT_EQ(card["id"], "9001");
  EXPECT_EQ(card["url"], "https://news.example.com/articles/1");
  EXPECT_EQ(card["image"], "https://news.example.com/images/1.jpg");
  EXPECT_EQ(card["publishedAt"], "2025-12-15T12:00:00Z");
  EXPECT_EQ(card["likes"], 0);

  Json timeline = Last(kTimeline);
  EXPECT_EQ(timeline["limit"], 30);
  EXPECT_EQ(timeline["appLanguage"], "en");
  // An empty cursor is left off the request instead of being sent as an empty string.
  EXPECT_FALSE(timeline.contains("cursor"));
  // The pattern is a version 4 UUID in lower case: the third group starts with 4 and the fourth
  // with 8, 9, a or b.
  EXPECT_TRUE(std::regex_match(
      timeline["requestId"].get<std::string>(),
      std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
  // One request asks for the participation of the whole page, not one per article.
  EXPECT_EQ(Last(kParticipation)["feedItemIds"].size(), 30u);

  auto second = Ok("DiscoveryArticles", {false, first["next"]});
  EXPECT_EQ(Last(kTimeline)["cursor"], first["next"]);
  EXPECT_EQ(second["articles"].size(), 15u);
  EXPECT_EQ(second["next"], "");
}

// A page joins two answers by article id. The timeline sets the order and participation decides
// which cards stay: 9002 has none and is dropped, and 9001 comes before 9003 although
// participation lists 9003 first.
TEST_F(DiscoverTest, CardsWithoutParticipationAreLeftOut) {
  SignIn();
  // The participation answer covers two of three articles, once twice.
  v1::GetForYouTimelineResponse timeline;
  for (int64_t id : {9001, 9002, 9003}) timeline.add_articles()->set_feed_item_id(id);
  timeline.set_next_cursor("opaque");
  timeline.add_feed_languages("ko");
  service_.RespondNext(kTimeline, 1, timeline);
  v1::GetArticleParticipationResponse participation;
  auto* p = participation.add_items();
  p->set_feed_item_id(9003);
  p->set_like_count(1);
  p = participation.add_items();
  p->set_feed_item_id(9001);
  p = participation.add_items();
  p->set_feed_item_id(9003);
  p->set_like_count(2);  // the later entry wins
  service_.RespondNext(kParticipation, 1, participation);
  auto page = Ok("DiscoveryArticles", {false, ""});
  ASSERT_EQ(page["articles"].size(), 2u);
  EXPECT_EQ(page["articles"][0]["id"], "9001");
  EXPECT_EQ(page["articles"][1]["id"], "9003");
  EXPECT_EQ(page["articles"][1]["likes"], 2);
  EXPECT_EQ(page["next"], "opaque");
  EXPECT_EQ(page["languages"], json({"ko"}));

  // No articles: no participation call.
  service_.ClearRequests();
  v1::GetForYouTimelineResponse empty;
  empty.set_next_cursor("later");
  service_.RespondNext(kTimeline, 1, empty);
  page = Ok("DiscoveryArticles", {true, ""});
  EXPECT_EQ(page["articles"], json::array());
  EXPECT_EQ(page["languages"], json::array());
  // The cursor is passed on even when the page is empty, so an empty page alone doesn't mean the
  // end of the feed.
  EXPECT_EQ(page["next"], "later");
  EXPECT_TRUE(service_.Requests(kParticipation).empty());
}

// A refused cursor isn't an error to the caller. The result is an empty page with restart set,
// which tells it to begin again with an empty cursor.
TEST_F(DiscoverTest, RefusedCursorRestartsTheFeed) {
  SignIn();
  auto page = Ok("DiscoveryArticles", {false, "tl1.stale"});
  EXPECT_EQ(page.dump(), R"({"articles":[],"next":"","languages":[],"restart":true})");
  // The same refusal of the first page is an ordinary failure.
  service_.FailNext(kTimeline, 1, {.code = grpc::StatusCode::INVALID_ARGUMENT});
  // Without a cursor a restart would just ask for the same page again, so the refusal is reported
  // as an error.
  EXPECT_EQ(ErrorOf("DiscoveryArticles", {false, ""}), kSomethingWrong);
  // Other failures of a later page are failures too.
  service_.FailNext(kTimeline, 1, {.code = grpc::StatusCode::UNAVAILABLE});
  EXPECT_EQ(ErrorOf("DiscoveryArticles", {false, "tl1.30"}),
            "Can't reach Corvamesh. Check your connection");
  // The same status from the participation call says nothing about the cursor, so it doesn't
  // trigger a restart.
  service_.FailNext(kParticipation, 1, {.code = grpc::StatusCode::INVALID_ARGUMENT});
  EXPECT_EQ(ErrorOf("DiscoveryArticles", {false, "tl1.30"}), kSomethingWrong);
  // Without a session there is nothing to restart.
  Client signed_out(service_.NewChannel(), Options{});
  for (Operation& op : signed_out.Operations()) {
    if (op.method == "DiscoveryArticles") {
      auto result = op.run(net::Context::Background(), json{false, "tl1.stale"});
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), "Sign in to continue");
    }
  }
}

// Each action changes one flag of an article, and later reads of the feed, the saved list and the
// preferences show the effect.
TEST_F(DiscoverTest, FeedbackSetsOneFlag) {
  SignIn();
  auto liked = Ok("DiscoveryFeedback", {"9002", "like", true});
  EXPECT_EQ(liked["id"], "9002");
  EXPECT_EQ(liked["liked"], true);
  EXPECT_EQ(liked["likes"], 1);
  // The reply carries participation without the article, so the card's text fields are empty.
  EXPECT_EQ(liked["title"], "");
  // Exactly one flag is present on the wire, false included.
  Ok("DiscoveryFeedback", {"9002", "similar", false});
  auto sent = service_.Requests("FeedRecommendationService/SetArticleParticipation");
  ASSERT_EQ(sent.size(), 2u);
  // The text form shows presence: more_like_this appears although it is false. Leaving it out
  // would make clearing a flag look like no change at all.
  EXPECT_EQ(sent[1].text, "feed_item_id: 9002 more_like_this: false");

  Ok("DiscoveryFeedback", {"9003", "save", true});
  // A first argument of true asks for the saved articles instead of the feed.
  auto saved = Ok("DiscoveryArticles", {true, ""});
  ASSERT_EQ(saved["articles"].size(), 1u);
  EXPECT_EQ(saved["articles"][0]["id"], "9003");
  EXPECT_EQ(saved["articles"][0]["saved"], true);

  // Hiding an article, then its source, takes them out of the feed.
  Ok("DiscoveryFeedback", {"9001", "hide", true});
  auto feed = Ok("DiscoveryArticles", {false, ""});
  EXPECT_EQ(feed["articles"][0]["id"], "9002");
  // The action names an article but hides its whole source. That of 9002 is science.example.org,
  // which then appears among the hidden sources below.
  Ok("DiscoveryFeedback", {"9002", "source", true});
  // The reply is held first: a range over a member of a temporary outlives it.
  auto kept = Ok("DiscoveryArticles", {false, ""});
  for (const auto& card : kept["articles"]) {
    EXPECT_EQ(card["url"].get<std::string>().find("science.example.org"), std::string::npos);
  }
  EXPECT_EQ(Ok("DiscoveryPreferences", json::array())["hiddenSources"],
            json({"science.example.org"}));
  // The general error shows that "report" passed the action check that refuses "share", so the
  // failure comes from the call itself.
  EXPECT_EQ(ErrorOf("DiscoveryFeedback", {"12", "report", true}), kSomethingWrong);
}

// Saving interests takes categories and hidden sources but no languages. The operation reads the
// stored preferences first and writes the languages back with the new values; without that read
// the save would erase them.
TEST_F(DiscoverTest, SavedInterestsKeepTheLanguages) {
  SignIn();
  // The arrays are spelled out because nlohmann::json reads a braced list of pairs that start with
  // a string as an object: {{"ko", " en "}} would become {"ko": " en "}.
  Ok("DiscoverySaveFeedLanguages", json::array({json::array({"ko", " en "})}));
  Json hidden = json::array();
  for (int i = 0; i < 200; ++i) hidden.push_back("source-" + std::to_string(i));
  EXPECT_EQ(Ok("DiscoverySavePreferences", {{"3", "1"}, hidden}), nullptr);
  Json sent = Last("FeedRecommendationService/SetDiscoveryPreferences")["preferences"];
  // Categories keep the order they were given in, and the languages come back trimmed.
  EXPECT_EQ(sent["categoryIds"], json({"3", "1"}));
  EXPECT_EQ(sent["languages"], json({"ko", "en"}));
  EXPECT_EQ(sent["hiddenSources"].size(), 200u);
  // The caller never passes this flag; saving interests sets it.
  EXPECT_EQ(sent["completed"], true);
  auto prefs = Ok("DiscoveryPreferences", json::array());
  EXPECT_EQ(prefs["categories"], json({"3", "1"}));
  EXPECT_EQ(prefs["completed"], true);
  // The read and the write share one call: a failed write changes nothing.
  service_.FailNext("FeedRecommendationService/SetDiscoveryPreferences", 1,
                    {.code = grpc::StatusCode::INTERNAL});
  EXPECT_EQ(ErrorOf("DiscoverySavePreferences", {json::array(), json::array()}), kSomethingWrong);
  EXPECT_EQ(Ok("DiscoveryPreferences", json::array())["categories"], json({"3", "1"}));
}

// Follows two comments on one article from posting through listing to reporting and deleting, so
// each step relies on the ones before it.
TEST_F(DiscoverTest, CommentsAddListAndModerate) {
  SignIn();
  auto added = Ok("DiscoveryAddComment", {"9004", "  Worth reading  ", kReceipt});
  Json sent = Last("FeedRecommendationService/AddArticleComment");
  EXPECT_EQ(sent["body"], "Worth reading");
  EXPECT_EQ(sent["requestId"], kReceipt);  // as typed, not normalised
  EXPECT_EQ(added["articleId"], "9004");
  EXPECT_EQ(added["author"], "Ada");
  EXPECT_EQ(added["body"], "Worth reading");
  EXPECT_EQ(added["canDelete"], true);
  EXPECT_FALSE(added["createdAt"].get<std::string>().empty());
  // Posting the same draft again is the same comment.
  EXPECT_EQ(Ok("DiscoveryAddComment", {"9004", "Worth reading", kReceipt})["id"], added["id"]);
  // Exactly at the limit of 2000 characters. It needs a receipt of its own, or it would count as
  // the first draft posted again.
  auto long_one = Ok("DiscoveryAddComment", {"9004", Repeat("\u4e2d", 2000),
                                             "urn:uuid:0b0a3f5e-3c1e-4b43-9b0e-5d3f0b8e2a11"});
  EXPECT_EQ(long_one["body"], Repeat("\u4e2d", 2000));

  auto page = Ok("DiscoveryComments", {"9004", ""});
  // Here the braced pairs are meant to become an object. The comparison is exact, so it also shows
  // that the empty cursor isn't sent.
  EXPECT_EQ(Last("FeedRecommendationService/ListArticleComments"),
            json({{"feedItemId", "9004"}, {"limit", 30}}));
  ASSERT_EQ(page["comments"].size(), 2u);
  EXPECT_EQ(page["comments"][0]["id"], added["id"]);
  EXPECT_EQ(page["next"], "");
  // Index 3 is article 9004, as the feed starts at 9001. Three posts give a count of 2 because the
  // repeated one added nothing.
  EXPECT_EQ(Ok("DiscoveryArticles", {false, ""})["articles"][3]["comments"], 2);

  // True reports a comment and false deletes it. The reported one stays in the list, which is why
  // one comment is left after the deletion.
  Ok("DiscoveryModerateComment", {long_one["id"], true});
  EXPECT_EQ(Last("FeedRecommendationService/ModerateArticleComment")["report"], true);
  Ok("DiscoveryModerateComment", {added["id"], false});
  EXPECT_EQ(Ok("DiscoveryComments", {"9004", ""})["comments"].size(), 1u);
  // Deleting the same comment twice is an error, not a silent success.
  EXPECT_EQ(ErrorOf("DiscoveryModerateComment", {added["id"], false}), kSomethingWrong);
  // A stale comment cursor is an ordinary failure, as just the article feed offers a restart.
  EXPECT_EQ(ErrorOf("DiscoveryComments", {"9004", "cm1.stale"}), kSomethingWrong);
}

}  // namespace
}  // namespace chat::testing
