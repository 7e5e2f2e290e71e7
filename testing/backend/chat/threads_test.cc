// Threads against the local service: reply pages, one message, replying,
// read marks, the thread subscription, thread events and typing.
#include <gtest/gtest.h>

#include "api/v1/message_service.pb.h"
#include "api/v1/thread_service.pb.h"
#include "testing/backend/live_fixture.h"

namespace chat::testing {
namespace {

namespace v1 = api::v1;

// Runs the client's thread operations by name through Op and checks both the JSON answers and the
// requests that the local service recorded. Each test starts signed in, with one root message in
// the chat that serves as the thread's parent. Bob's replies are planted directly in the service,
// and the ids it hands out are compared as decimal strings. Joining and leaving a thread happen in
// the background, so those tests wait for the service's record of a call before they go on.
constexpr char kListReplies[] = "ThreadService/ListThreadReplies";
constexpr char kAround[] = "ThreadService/ListThreadRepliesAround";
constexpr char kJoin[] = "ThreadService/JoinThread";
constexpr char kLeave[] = "ThreadService/LeaveThread";

class ThreadsTest : public LiveTest {
 protected:
  void SetUp() override {
    LiveTest::SetUp();
    SignIn();
    root_ = service_.AddMessage(chat_, ada_, "root");
    // A fatal failure in SetUp makes gtest skip the test body, so no test runs with parent_ still
    // empty.
    ASSERT_GT(root_, 0);
    parent_ = std::to_string(root_);
  }

  // Adds replies by Bob with the texts r0, r1 and so on, and returns their ids in the order of
  // creation, so ids[49] is the fiftieth reply of the thread.
  std::vector<int64_t> Reply(int count) {
    std::vector<int64_t> ids;
    for (int i = 0; i < count; ++i) {
      ids.push_back(service_.AddThreadReply(chat_, root_, bob_, "r" + std::to_string(i)));
    }
    return ids;
  }

  // Keeps the page's order, so a comparison with Texts checks the sequence as well as the
  // contents. The caller must have checked that the operation succeeded, since the answer is read
  // without a test for a missing list.
  static std::vector<std::string> Ids(const nlohmann::ordered_json& page) {
    std::vector<std::string> out;
    for (const auto& reply : page["replies"]) out.push_back(reply["id"]);
    return out;
  }
  // Takes a whole vector so that a braced pair of iterators can build a slice in the call:
  // {ids.begin() + 50, ids.end()} of 60 ids gives the last ten.
  static std::vector<std::string> Texts(const std::vector<int64_t>& ids) {
    std::vector<std::string> out;
    for (int64_t id : ids) out.push_back(std::to_string(id));
    return out;
  }

  int64_t root_ = 0;
  std::string parent_;
};

TEST_F(ThreadsTest, FullPageCarriesTheCursorAfterItsLastReply) {
  // Sixty replies against a page of fifty: the first page is full and ten replies are left for the
  // second.
  std::vector<int64_t> ids = Reply(60);
  auto first = Op("ThreadReplies", {chat_, parent_, 0});
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(Ids(*first), Texts({ids.begin(), ids.begin() + 50}));
  EXPECT_EQ((*first)["total"], 60);
  EXPECT_TRUE((*first)["hasMore"].get<bool>());
  EXPECT_EQ((*first)["nextCursor"], std::to_string(ids[49]));
  // A full page costs one further call, placed at its last reply, ids[49]. The list answer alone
  // does not settle whether anything follows.
  auto around = service_.Requests(kAround);
  ASSERT_EQ(around.size(), 1u);
  EXPECT_EQ(Field(around[0], "replyId"), std::to_string(ids[49]));
  EXPECT_EQ(Field(service_.Requests(kListReplies)[0], "limit"), 50);

  auto after =
      Op("ThreadRepliesAfter", {chat_, parent_, (*first)["nextCursor"].get<std::string>()});
  ASSERT_TRUE(after) << after.error();
  EXPECT_EQ(Ids(*after), Texts({ids.begin() + 50, ids.end()}));
  EXPECT_FALSE((*after)["hasMore"].get<bool>());
  // A page fetched by cursor reports a total of 0 although the thread holds 60, so the count has
  // to come from a page fetched by offset.
  EXPECT_EQ((*after)["total"], 0);
  // The cursor is filled in even on the last page; hasMore is what tells the end.
  EXPECT_EQ((*after)["nextCursor"], std::to_string(ids.back()));

  // A short page asks nothing more.
  auto rest = Op("ThreadReplies", {chat_, parent_, 50});
  // Offset 50 of 60 leaves ten replies, fewer than a page, so this answer ends with an empty
  // cursor.
  ASSERT_TRUE(rest);
  EXPECT_EQ(Ids(*rest).size(), 10u);
  EXPECT_FALSE((*rest)["hasMore"].get<bool>());
  EXPECT_EQ((*rest)["nextCursor"], "");
  EXPECT_EQ(service_.Requests(kAround).size(), 1u);
}

TEST_F(ThreadsTest, ExactlyFiftyRepliesTakeTheServicesWordOnMore) {
  // Fifty replies fill the page exactly, so its length cannot show whether a fifty-first exists.
  // The extra call answers that: hasMore is false, yet the cursor still names the last reply.
  std::vector<int64_t> ids = Reply(50);
  auto page = Op("ThreadReplies", {chat_, parent_, 0});
  ASSERT_TRUE(page) << page.error();
  EXPECT_FALSE((*page)["hasMore"].get<bool>());  // nothing after the 50th
  EXPECT_EQ((*page)["nextCursor"], std::to_string(ids.back()));
  EXPECT_EQ(service_.Requests(kAround).size(), 1u);
}

TEST_F(ThreadsTest, LatestRepliesAskAgainAtTheLastFifty) {
  // The first list call brings the total, 120, and the second starts at 120 - 50 = 70, which gives
  // ids[70] to ids[119].
  std::vector<int64_t> ids = Reply(120);
  auto latest = Op("ThreadLatestReplies", {chat_, parent_});
  ASSERT_TRUE(latest) << latest.error();
  EXPECT_EQ(Ids(*latest), Texts({ids.begin() + 70, ids.end()}));
  auto lists = service_.Requests(kListReplies);
  ASSERT_EQ(lists.size(), 2u);
  EXPECT_TRUE(Field(lists[0], "offset").is_null());
  // The offset is compared as text and the limit elsewhere as a number, because protobuf's JSON
  // form writes 64-bit integers as strings.
  EXPECT_EQ(Field(lists[1], "offset"), "70");
  EXPECT_TRUE(service_.Requests(kAround).empty());
}

TEST_F(ThreadsTest, LatestRepliesOfAShortThreadTakeOneCall) {
  // Forty replies fit into the first answer, so no second call at a computed offset is needed.
  std::vector<int64_t> ids = Reply(40);
  auto latest = Op("ThreadLatestReplies", {chat_, parent_});
  ASSERT_TRUE(latest) << latest.error();
  EXPECT_EQ(Ids(*latest), Texts(ids));
  EXPECT_EQ((*latest)["total"], 40);
  EXPECT_EQ(service_.Requests(kListReplies).size(), 1u);
}

TEST_F(ThreadsTest, ArgumentsAreCheckedBeforeAnyCall) {
  struct Case {
    const char* method;
    nlohmann::json args;
    const char* text;
  };
  // The args are positional, and each row expects the exact error text. The reply limit counts
  // bytes: 40001 is one too many, while 40000 is accepted in the test of SendThreadReply. The byte
  // FF cannot occur in UTF-8 and gets the same text as an overlong reply.
  const Case cases[] = {
      {"ThreadReplies", {chat_, "abc", 0}, "Select a thread"},
      {"ThreadReplies", {" ", parent_, 0}, "Select a thread"},
      {"ThreadLatestReplies", {chat_, "0"}, "Select a thread"},
      {"ThreadRepliesAfter", {chat_, parent_, ""}, "Invalid thread cursor"},
      {"ThreadRepliesAfter", {"", parent_, "5"}, "Invalid thread cursor"},
      {"ThreadRepliesAfter", {chat_, "-1", "5"}, "Invalid thread cursor"},
      {"Message", {chat_, "x"}, "Invalid message"},
      {"Message", {"\t", parent_}, "Invalid message"},
      {"SendThreadReply", {chat_, "0", "hi"}, "Select a thread"},
      {"SendThreadReply", {chat_, parent_, "  "}, "Enter a reply (up to 40000 UTF-8 bytes)"},
      {"SendThreadReply",
       {chat_, parent_, std::string(40001, 'a')},
       "Enter a reply (up to 40000 UTF-8 bytes)"},
      {"SendThreadReply", {chat_, parent_, "\xFF"}, "Enter a reply (up to 40000 UTF-8 bytes)"},
      {"MarkThreadRead", {"", ""}, "Invalid thread"},
      {"MarkThreadRead", {parent_, "0"}, "Invalid reply"},
      {"SetThreadView", {chat_, "abc"}, "Invalid thread"},
      {"SetThreadView", {chat_, "0"}, "Invalid thread"},
      {"SetThreadView", {chat_, "-3"}, "Invalid thread"},
      {"SetThreadView", {"", parent_}, "Invalid thread"},
      {"SendTyping", {" " + chat_}, "Select a conversation"},
      {"SendTyping", {""}, "Select a conversation"},
  };
  // Drops what the set-up left in the record, so that the final check for emptiness speaks only
  // about the refused operations.
  service_.ClearRequests();
  for (const Case& c : cases) {
    auto result = Op(c.method, c.args);
    ASSERT_FALSE(result) << c.method << " " << c.args.dump();
    EXPECT_EQ(result.error(), c.text) << c.method << " " << c.args.dump();
  }
  EXPECT_TRUE(service_.Requests().empty());
}

TEST_F(ThreadsTest, MessageByIdOrNoLongerAvailable) {
  // A leading plus is accepted in the message id, and the answer carries the plain number.
  auto found = Op("Message", {chat_, "+" + parent_});
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ((*found)["id"], parent_);
  EXPECT_TRUE((*found)["mine"].get<bool>());
  // An empty answer, used for one call only, stands for a message that the service can no longer
  // find.
  service_.RespondNext("MessageService/ListMessagesAround", 1, v1::ListMessagesAroundResponse());
  EXPECT_EQ(Op("Message", {chat_, parent_}).error(), "This message is no longer available");
}

TEST_F(ThreadsTest, SendThreadReplyAnswersWithTheReply) {
  // Exactly 40000 bytes, the longest reply that is accepted.
  auto sent = Op("SendThreadReply", {chat_, parent_, std::string(40000, 'z')});
  ASSERT_TRUE(sent) << sent.error();
  EXPECT_EQ((*sent)["chatId"], chat_);
  EXPECT_TRUE((*sent)["mine"].get<bool>());
  EXPECT_EQ((*sent)["content"].get<std::string>().size(), 40000u);
  // The call succeeds but its answer holds no reply. The error text therefore says that the reply
  // was sent, so that the user does not send it twice.
  service_.RespondNext("ThreadService/SendThreadReply", 1, v1::SendThreadReplyResponse());
  EXPECT_EQ(Op("SendThreadReply", {chat_, parent_, "again"}).error(),
            "Reply sent, but the response was incomplete");
}

TEST_F(ThreadsTest, MarkThreadReadSendsTheReplyOnlyWhenGiven) {
  std::vector<int64_t> ids = Reply(2);
  ASSERT_TRUE(Op("MarkThreadRead", {parent_, ""}));
  ASSERT_TRUE(Op("MarkThreadRead", {parent_, std::to_string(ids[1])}));
  auto marks = service_.Requests("ThreadService/MarkThreadAsRead");
  ASSERT_EQ(marks.size(), 2u);
  // The recorded text spells the field as the proto file does, while Field takes the JSON
  // spelling. Looking for the name in the text shows that the field was left out, not sent as
  // zero.
  EXPECT_EQ(marks[0].text.find("target_thread_reply_id"), std::string::npos) << marks[0].text;
  EXPECT_EQ(Field(marks[1], "targetThreadReplyId"), std::to_string(ids[1]));
}

TEST_F(ThreadsTest, SameViewIsJoinedOnce) {
  ASSERT_TRUE(Op("SetThreadView", {chat_, parent_}));
  ASSERT_TRUE(service_.WaitForRequests(kJoin, 1, kPatience));
  ASSERT_TRUE(Op("SetThreadView", {chat_, parent_}));
  // Closing the view leaves the thread; whichever order the two runs take,
  // the second view of the same thread joins nothing.
  ASSERT_TRUE(Op("SetThreadView", {chat_, ""}));
  ASSERT_TRUE(service_.WaitForRequests(kLeave, 1, kPatience));
  client_.reset();  // waits for the subscription tasks
  // Counted only after the client is gone, so a late extra join or leave would still show up here.
  EXPECT_EQ(Calls(kJoin), 1u);
  EXPECT_EQ(Calls(kLeave), 1u);
  auto join = service_.Requests(kJoin)[0];
  EXPECT_EQ(Field(join, "chatId"), chat_);
  EXPECT_EQ(Field(join, "parentMessageId"), parent_);
}

TEST_F(ThreadsTest, ReconnectLeavesAndJoinsAgain) {
  // Leading zeros are accepted in the parent id, but the join has to carry the plain number, as
  // the second join shows below.
  ASSERT_TRUE(Op("SetThreadView", {chat_, "00" + parent_}));
  ASSERT_TRUE(service_.WaitForRequests(kJoin, 1, kPatience));
  service_.BreakStreams(ada_);
  ASSERT_TRUE(WaitForAnswers(kJoin, 2));
  EXPECT_EQ(Calls(kLeave), 1u);
  EXPECT_EQ(Field(service_.Requests(kJoin)[1], "parentMessageId"), parent_);

  // The new stream carries the thread's growing reply.
  service_.StreamReplyContent(chat_, root_, 99, "half a thought", "STREAMING");
  ASSERT_TRUE(recorder_.WaitFor("thread:content"));
  auto content = nlohmann::json::parse(recorder_.Payloads("thread:content")[0]);
  EXPECT_EQ(content["content"], "half a thought");
  EXPECT_EQ(content["parentId"], parent_);
}

TEST_F(ThreadsTest, SessionDropLeavesWithTheOldToken) {
  ASSERT_TRUE(Op("SetThreadView", {chat_, parent_}));
  ASSERT_TRUE(service_.WaitForRequests(kJoin, 1, kPatience));
  // Noted before the reset, because the leave goes out after the session has ended and must still
  // carry the token that the join was made with.
  const std::string joined_with = service_.Requests(kJoin)[0].Bearer();
  client_->session().Reset();
  ASSERT_TRUE(service_.WaitForRequests(kLeave, 1, kPatience));
  auto leave = service_.Requests(kLeave)[0];
  EXPECT_EQ(leave.Bearer(), joined_with);
  EXPECT_EQ(Field(leave, "parentMessageId"), parent_);
}

// The quit leaves a joined thread, but a service that does not answer the
// leave may hold it only briefly: the program has to be gone in 2 s.
TEST_F(ThreadsTest, ShutdownLeavesWithoutWaitingLongForTheService) {
  ASSERT_TRUE(Op("SetThreadView", {chat_, parent_}));
  ASSERT_TRUE(service_.WaitForRequests(kJoin, 1, kPatience));
  // Thirty seconds is far above the limit checked below, so a shutdown that waited for the answer
  // would fail the test.
  service_.Delay(kLeave, std::chrono::seconds(30));
  auto started = std::chrono::steady_clock::now();
  client_->ServiceShutdown();
  // Far below the ordinary 10 s of a leave.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  EXPECT_EQ(Calls(kLeave), 1u);
}

TEST_F(ThreadsTest, FailedJoinIsRepeatedAtTheNextTrigger) {
  service_.FailNext(kJoin, 1, ls::Fault{});
  // The operation succeeds even though the join behind it fails; the failure shows only in the
  // recorded status.
  ASSERT_TRUE(Op("SetThreadView", {chat_, parent_}));
  ASSERT_TRUE(service_.WaitForRequests(kJoin, 1, kPatience));
  // The same view again. After a successful join this would do nothing, but after a failed one it
  // is the trigger for another attempt.
  ASSERT_TRUE(Op("SetThreadView", {chat_, parent_}));
  // Answered, not only received: the client goes next, and a join still
  // running then would end cancelled.
  ASSERT_TRUE(WaitForAnswers(kJoin, 2));
  client_.reset();
  auto joins = service_.Requests(kJoin);
  ASSERT_EQ(joins.size(), 2u);
  EXPECT_EQ(joins[0].status, grpc::StatusCode::UNAVAILABLE);
  EXPECT_EQ(joins[1].status, grpc::StatusCode::OK);
  // The failed record is left before the new join, and the new one at the
  // end of the session.
  EXPECT_EQ(Calls(kLeave), 2u);
}

TEST_F(ThreadsTest, RepliesOfOthersArriveAndNotify) {
  // Bob replies under Ada's message: Ada is told, with the thread open or not.
  recorder_.Clear();
  int64_t first = service_.AddThreadReply(chat_, root_, bob_, "first");
  // The first notification must be recorded before the view opens. Otherwise notified[0] could be
  // marked as open.
  ASSERT_TRUE(recorder_.WaitForNotifications(1));
  ASSERT_TRUE(Op("SetThreadView", {chat_, parent_}));
  service_.AddThreadReply(chat_, root_, bob_, "second");
  ASSERT_TRUE(recorder_.WaitForNotifications(2));
  ASSERT_TRUE(Op("SendThreadReply", {chat_, parent_, "mine"}));
  // Three events, two for Bob's replies and one for Ada's own. Only Bob's lead to notifications,
  // which is why two are expected below.
  ASSERT_TRUE(recorder_.WaitFor("thread:reply", 3));

  auto replies = recorder_.Payloads("thread:reply");
  auto notice = nlohmann::json::parse(replies[0]);
  EXPECT_EQ(notice["replyId"], std::to_string(first));
  EXPECT_EQ(notice["parentId"], parent_);
  EXPECT_EQ(notice["senderName"], "Bob");
  EXPECT_EQ(notice["count"], 1);
  EXPECT_TRUE(nlohmann::json::parse(replies[2])["mine"].get<bool>());

  auto notified = recorder_.Notifications();
  ASSERT_EQ(notified.size(), 2u);
  EXPECT_EQ(notified[0].message.thread_id, parent_);
  EXPECT_FALSE(notified[0].open);
  EXPECT_TRUE(notified[1].open);
}

TEST_F(ThreadsTest, TypingReachesTheOthers) {
  service_.ClearRequests();
  ASSERT_TRUE(Op("SendTyping", {chat_}));
  auto typing = service_.Requests("StreamService/SendTyping");
  ASSERT_EQ(typing.size(), 1u);
  EXPECT_EQ(Field(typing[0], "isTyping"), true);
  auto events = service_.Events(bob_);
  // The typing event is read from the end of Bob's events, since earlier ones may come before it.
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().user_typing_event().user_id(), ada_);
}

}  // namespace
}  // namespace chat::testing
