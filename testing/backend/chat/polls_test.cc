// Polls against the local service: reading, voting, taking votes back,
// closing, expiry and creation.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include <google/protobuf/util/time_util.h>

#include "api/v1/poll_service.grpc.pb.h"
#include "desktop-app/internal/chat/base/texts.h"
#include "testing/backend/ops_fixture.h"

namespace chat::testing {
namespace {

using google::protobuf::util::TimeUtil;
using nlohmann::json;

// Runs the poll operations by name through Op and checks both ends of a call: the JSON or error
// text that comes back, and the requests that the local service recorded. NewPoll and BobVotes
// prepare a poll from the service's side, while the client stays signed in as Ada. SignIn has to
// come before NewPoll, whose read of the poll goes through the client's session. Recorded calls
// add up over a test, so counts taken with Calls include that read.
class PollsTest : public OpsTest {
 protected:
  // A poll by Ada with two options; their ids in order.
  int64_t NewPoll(std::vector<std::string>* option_ids) {
    const int64_t id = service_->AddPoll(chat_, ada_, "Lunch?", {"Soup", "Salad"}, true);
    EXPECT_GT(id, 0);
    // The option ids are known only from a read, which costs one GetPoll call that the vote test
    // counts.
    auto poll = Op("Poll", json::array({std::to_string(id)}));
    EXPECT_TRUE(poll) << poll.error();
    // Ids are appended, so the caller passes an empty vector; then index 0 is Soup and index 1 is
    // Salad.
    for (const auto& option : (*poll)["options"])
      option_ids->push_back(option["id"].get<std::string>());
    return id;
  }
  // Bob votes with his own session, straight through the protocol.
  void BobVotes(int64_t poll_id, const std::string& option_id) {
    // This session exists beside the client's: client_ is not touched and goes on acting for Ada.
    const ls::SessionTokens bob = service_->SignIn(bob_, "device-bob");
    auto stub = api::v1::PollService::NewStub(service_->NewChannel());
    grpc::ClientContext ctx;
    ls::Authorize(&ctx, bob.access_token);
    api::v1::VoteRequest request;
    request.set_poll_id(poll_id);
    request.add_option_ids(std::stoll(option_id));
    api::v1::VoteResponse response;
    // A fatal assertion needs a void function and leaves only this helper, not the calling test.
    // NewPoll returns a value and so has to use EXPECT.
    ASSERT_TRUE(stub->Vote(&ctx, request, &response).ok());
  }
  static std::vector<int> Counts(const json& poll) {
    std::vector<int> out;
    for (const auto& option : poll["options"]) out.push_back(option["count"].get<int>());
    return out;
  }
  static std::vector<bool> Selected(const json& poll) {
    std::vector<bool> out;
    for (const auto& option : poll["options"]) out.push_back(option["selected"].get<bool>());
    return out;
  }
};

// The ids are malformed too, so the sign-in text shows that the session is checked before the
// arguments are read.
TEST_F(PollsTest, WithoutASessionNothingElseIsChecked) {
  EXPECT_EQ(Failure(Op("Poll", json::array({"not a number"}))), texts::kSignIn);
  EXPECT_EQ(Failure(Op("VotePoll", json::array({"x", json::array(), false}))), texts::kSignIn);
  EXPECT_EQ(Failure(Op("CloseDesktopPoll", json::array({"x"}))), texts::kSignIn);
}

// Follows the counts through one poll. Bob picks Salad, which stays hidden from Ada; her vote for
// Soup reveals {1, 1}; taking it back hides them again; closing reveals {0, 1}.
TEST_F(PollsTest, VotesRemovalAndVisibilityOfCounts) {
  SignIn();
  std::vector<std::string> options;
  const int64_t id = NewPoll(&options);
  const std::string poll_id = std::to_string(id);
  ASSERT_EQ(options.size(), 2u);
  BobVotes(id, options[1]);

  // Open, not voted, results hidden before a vote: no counts yet.
  auto poll = Op("Poll", json::array({poll_id}));
  ASSERT_TRUE(poll) << poll.error();
  EXPECT_FALSE((*poll)["resultsVisible"].get<bool>());
  // Zeros here mean hidden, not unvoted: Salad already has Bob's vote. Without that vote this
  // check would pass with visible results as well.
  EXPECT_EQ(Counts(*poll), (std::vector<int>{0, 0}));
  EXPECT_TRUE((*poll)["canVote"].get<bool>());
  EXPECT_FALSE((*poll)["closed"].get<bool>());
  std::vector<std::string> keys;
  for (const auto& [key, value] : poll->items()) keys.push_back(key);
  // Compared in sequence, not as a set. A sorted object would begin with "anonymous", so the
  // answer has to keep the order in which its keys were inserted.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "chatId", "messageId", "question", "multiple",
                                            "anonymous", "resultsVisible", "canVote", "canClose",
                                            "closed", "expiresAt", "options"}));
  // The seventh character is the quote that opens the value: it shows that an option's id comes
  // first and is a string, where a number would put a digit there.
  EXPECT_EQ((*poll)["options"][0].dump().substr(0, 7), R"({"id":")");

  poll = Op("VotePoll", json::array({poll_id, json::array({options[0]}), false}));
  ASSERT_TRUE(poll) << poll.error();
  EXPECT_TRUE((*poll)["resultsVisible"].get<bool>());
  EXPECT_EQ(Counts(*poll), (std::vector<int>{1, 1}));
  EXPECT_EQ(Selected(*poll), (std::vector<bool>{true, false}));
  // Protobuf's JSON writes 64-bit integers as strings, so the sent ids compare directly with the
  // option ids.
  EXPECT_EQ(Sent("PollService/Vote").back()["optionIds"], json::array({options[0]}));
  EXPECT_EQ(Calls("PollService/GetPoll"), 3u);  // NewPoll, Poll, and after the vote

  // An empty list takes every vote back.
  poll = Op("VotePoll", json::array({poll_id, json::array(), true}));
  ASSERT_TRUE(poll) << poll.error();
  // The last argument, true, is what lets an empty list through; with false the same list fails
  // with kChooseOptions, as VoteArguments shows.
  EXPECT_EQ(Calls("PollService/RemoveVotes"), 1u);
  // An empty repeated field is left out of the JSON, so the request names no options at all.
  EXPECT_FALSE(Sent("PollService/RemoveVotes").back().contains("optionIds"));
  // Bob's vote still stands, but Ada no longer has one, and visibility follows her own vote.
  EXPECT_FALSE((*poll)["resultsVisible"].get<bool>());
  EXPECT_EQ(Counts(*poll), (std::vector<int>{0, 0}));

  poll = Op("CloseDesktopPoll", json::array({poll_id}));
  ASSERT_TRUE(poll) << poll.error();
  EXPECT_TRUE((*poll)["closed"].get<bool>());
  EXPECT_TRUE((*poll)["resultsVisible"].get<bool>());
  EXPECT_FALSE((*poll)["canVote"].get<bool>());
  EXPECT_EQ(Counts(*poll), (std::vector<int>{0, 1}));
}

TEST_F(PollsTest, AnExpiredPollCountsAsClosed) {
  SignIn();
  std::vector<std::string> options;
  const std::string poll_id = std::to_string(NewPoll(&options));
  // Nobody closes this poll: the passing of time alone has to do it. The jump must reach past the
  // expiry that AddPoll gave the poll.
  service_->AdvanceClock(std::chrono::hours(25));
  auto poll = Op("Poll", json::array({poll_id}));
  ASSERT_TRUE(poll) << poll.error();
  EXPECT_TRUE((*poll)["closed"].get<bool>());
  EXPECT_TRUE((*poll)["resultsVisible"].get<bool>());
  EXPECT_FALSE((*poll)["canVote"].get<bool>());
}

TEST_F(PollsTest, VoteArguments) {
  SignIn();
  std::vector<std::string> options;
  const std::string poll_id = std::to_string(NewPoll(&options));
  json eleven = json::array();
  // Distinct, well-formed ids, so that only their number is wrong.
  for (int i = 1; i <= 11; ++i) eleven.push_back(std::to_string(i));
  struct Case {
    json args;
    std::string_view want;
  };
  // Where a list has two faults, the number format wins over the duplicate: an id next to itself
  // with a leading zero, or an empty id between two equal ones, gives kInvalidNumber. Ids are
  // compared as written only once each is in plain decimal form.
  const Case cases[] = {
      {json::array({poll_id, json::array(), false}), texts::kChooseOptions},
      {json::array({poll_id, eleven, false}), texts::kChooseOptions},
      {json::array({poll_id, eleven, true}), texts::kChooseOptions},
      {json::array({poll_id, json::array({options[0], options[0]}), false}),
       texts::kDuplicatePollOption},
      {json::array({poll_id, json::array({"0" + options[0], options[0]}), false}),
       texts::kInvalidNumber},
      {json::array({poll_id, json::array({options[1], "", options[1]}), true}),
       texts::kInvalidNumber},
      {json::array({"0", json::array({options[0]}), false}), texts::kInvalidNumber},
      {json::array({"", json::array({options[0]}), false}), texts::kInvalidNumber},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Failure(Op("VotePoll", c.args)), c.want) << c.args.dump();
  }
  // The sum is zero only if neither kind of request was sent, for any row above.
  EXPECT_EQ(Calls("PollService/Vote") + Calls("PollService/RemoveVotes"), 0u);

  api::v1::GetPollResponse empty;
  // The call itself succeeds but its answer holds no poll; that must become an error, not a poll
  // with blank fields.
  service_->RespondNext("PollService/GetPoll", 1, empty);
  EXPECT_EQ(Failure(Op("Poll", json::array({poll_id}))), texts::kPollUnavailable);
}

TEST_F(PollsTest, CreateArgumentsAndDuration) {
  SignIn();
  const json two = json::array({"Yes", "No"});
  json eleven = json::array();
  for (int i = 0; i < 11; ++i) eleven.push_back("o" + std::to_string(i));
  // Exactly 300 characters, the longest question accepted below; one more "?" makes the 301 that
  // is refused.
  const std::string q300 = std::string(299, 'q') + "?";
  struct Case {
    json args;
    std::string_view want;
  };
  // Each row breaks one rule and keeps the rest valid, so its text can be tied to that rule. The
  // limits are tried from outside: 1 and 11 options, 0 and 169 hours, a 101-character option. A
  // fraction such as 1.5 hours is refused, not rounded, and the space before the chat id is not
  // trimmed away.
  const Case cases[] = {
      {json::array({" " + chat_, "Q", two, false, false, false, 1}), texts::kSelectConversation},
      {json::array({chat_, " ", two, false, false, false, 1}), texts::kPollRange},
      {json::array({chat_, q300 + "?", two, false, false, false, 1}), texts::kPollRange},
      {json::array({chat_, "Q", json::array({"Only"}), false, false, false, 1}), texts::kPollRange},
      {json::array({chat_, "Q", eleven, false, false, false, 1}), texts::kPollRange},
      {json::array({chat_, "Q", two, false, false, false, 0}), texts::kPollRange},
      {json::array({chat_, "Q", two, false, false, false, 169}), texts::kPollRange},
      {json::array({chat_, "Q", two, false, false, false, 1.5}), texts::kPollRange},
      {json::array({chat_, "Q", json::array({"Yes", "  "}), false, false, false, 1}),
       texts::kPollOptionLength},
      {json::array(
           {chat_, "Q", json::array({std::string(101, 'o'), "No"}), false, false, false, 1}),
       texts::kPollOptionLength},
  };
  for (const Case& c : cases) {
    // Cut to 70 characters, since some rows carry a question or option of over a hundred.
    EXPECT_EQ(Failure(Op("CreateDesktopPoll", c.args)), c.want) << c.args.dump().substr(0, 70);
  }
  EXPECT_EQ(Calls("PollService/CreatePoll"), 0u);

  // The exact expiry cannot be known, as it is taken from the clock during the call. Reading the
  // clock on both sides gives a window it must fall in.
  const auto before = std::chrono::system_clock::now();
  // The largest accepted values together: 300 characters of question, a 100-character option and
  // 168 hours.
  auto poll = Op("CreateDesktopPoll",
                 json::array({chat_, q300, json::array({std::string(100, 'o'), " No "}), true, true,
                              false, 168}));
  const auto after = std::chrono::system_clock::now();
  ASSERT_TRUE(poll) << poll.error();
  EXPECT_TRUE((*poll)["multiple"].get<bool>());
  EXPECT_TRUE((*poll)["anonymous"].get<bool>());
  // Spaces around an option's text are kept, although an option of spaces alone is refused.
  EXPECT_EQ((*poll)["options"][1]["text"], " No ");
  json sent = Sent("PollService/CreatePoll").back();
  EXPECT_EQ(sent["pollType"], "POLL_TYPE_MULTIPLE");
  EXPECT_EQ(sent["isAnonymous"], true);
  // A false flag is the protobuf default and is left out of the JSON; the second creation below
  // sets it and finds it.
  EXPECT_FALSE(sent.contains("showResultsBeforeVote"));
  google::protobuf::Timestamp expires;
  ASSERT_TRUE(TimeUtil::FromString(sent["expiresAt"].get<std::string>(), &expires));
  // The cast is needed where the system clock counts in units coarser than nanoseconds, which do
  // not convert implicitly.
  const auto at = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::nanoseconds(TimeUtil::TimestampToNanoseconds(expires))));
  EXPECT_GE(at, before + std::chrono::hours(168));
  EXPECT_LE(at, after + std::chrono::hours(168));

  // The flags turned round, with the shortest duration of one hour.
  ASSERT_TRUE(Op("CreateDesktopPoll", json::array({chat_, "Q", two, false, false, true, 1})));
  sent = Sent("PollService/CreatePoll").back();
  EXPECT_EQ(sent["pollType"], "POLL_TYPE_SINGLE");
  EXPECT_EQ(sent["showResultsBeforeVote"], true);
}

// The expiry is a point in time worked out from a duration, so it has to be computed anew for each
// attempt. Computed once before the call, it would be equal in both requests.
TEST_F(PollsTest, ARetryAfterARefreshGetsAFreshExpiry) {
  SignIn();
  ls::Fault expired;
  expired.code = grpc::StatusCode::UNAUTHENTICATED;
  // Refuses the first attempt only; the refresh that follows lets the second one through.
  service_->FailNext("PollService/CreatePoll", 1, expired);
  auto poll = Op("CreateDesktopPoll",
                 json::array({chat_, "Q", json::array({"Yes", "No"}), false, false, false, 2}));
  ASSERT_TRUE(poll) << poll.error();
  auto sent = Sent("PollService/CreatePoll");
  // The refused attempt is recorded too, which is what makes the two expiries comparable.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(Calls(kRefresh), 1u);
  google::protobuf::Timestamp first, second;
  ASSERT_TRUE(TimeUtil::FromString(sent[0]["expiresAt"].get<std::string>(), &first));
  ASSERT_TRUE(TimeUtil::FromString(sent[1]["expiresAt"].get<std::string>(), &second));
  EXPECT_GT(second, first);

  // An answer without the created poll counts as a failure even though the call returned no error.
  service_->RespondNext("PollService/CreatePoll", 1, api::v1::CreatePollResponse());
  EXPECT_EQ(Failure(Op("CreateDesktopPoll", json::array({chat_, "Q", json::array({"Yes", "No"}),
                                                         false, false, false, 2}))),
            texts::kPollIncomplete);
}

}  // namespace
}  // namespace chat::testing
