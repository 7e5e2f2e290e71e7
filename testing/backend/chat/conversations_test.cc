// The conversation operations against the local service: paging, order,
// the message limit, read marks, the badge and one thread reply by id.
#include <gtest/gtest.h>

#include <future>
#include <limits>

#include "api/v1/chat_service.pb.h"
#include "api/v1/message_service.pb.h"
#include "testing/backend/live_fixture.h"

namespace chat::testing {
namespace {

namespace v1 = api::v1;
using Json = nlohmann::ordered_json;

constexpr char kSendMessage[] = "MessageService/SendMessage";

// Runs each test with a signed-in client against the local service. A test calls an operation
// through Op by its method name with a JSON argument list, then compares the result or error text
// with the requests the service recorded. Clearing those records just before a call lets a later
// count or emptiness check speak for that call alone.
class ConversationsTest : public LiveTest {
 protected:
  // The base setup comes before the sign-in, so every test body starts with a session. A test that
  // needs none has to drop it itself.
  void SetUp() override {
    LiveTest::SetUp();
    SignIn();
  }
};

// Both calls carry arguments that would pass with a session, so the missing session is the one
// reason left for the error.
TEST_F(ConversationsTest, SignedOutSendsNothing) {
  client_->session().Reset();
  // Drops what was recorded up to here, so the final emptiness check covers just the two refused
  // calls.
  service_.ClearRequests();
  EXPECT_EQ(Op("Chats", {0}).error(), "Sign in to continue");
  EXPECT_EQ(Op("Send", {chat_, "hi"}).error(), "Sign in to continue");
  EXPECT_TRUE(service_.Requests().empty());
}

TEST_F(ConversationsTest, CancellingTheCallEndsTheServiceCallItWaitsOn) {
  // The delay is longer than both 10 s waits below, so a result that arrives in time can't be the
  // service's own answer.
  service_.Delay("ChatService/ListChats", std::chrono::seconds(30));
  auto ctx = net::Context::Background()->WithCancel();
  Operation chats;
  // The operation is run directly, because the test needs to pass its own cancellable context. If
  // no method matches, run stays empty and the assert below stops the test before the thread would
  // call it.
  for (Operation& op : client_->Operations()) {
    if (op.method == "Chats") chats = std::move(op);
  }
  ASSERT_TRUE(chats.run);
  // The lambda holds ctx and chats by reference. Both are declared before the future, and a future
  // from std::async waits for its task in its destructor, so they outlive the call even when an
  // assert returns early.
  auto result = std::async(std::launch::async, [&] { return chats.run(ctx, {0}); });
  // Cancelling before the request has arrived would test a call that never started. This wait
  // makes sure that the call is in flight.
  ASSERT_TRUE(service_.WaitForRequests("ChatService/ListChats", 1, std::chrono::seconds(10)));
  ctx->Cancel();
  // Without the link to the caller the call would wait out the service's 30 s.
  ASSERT_EQ(result.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_FALSE(result.get());
  // The session itself is untouched: the next call goes through.
  EXPECT_TRUE(Op("Chats", {0}));
}

// With 31 chats, offset 0 gives 30 rows and nextOffset 30, and offset 30 gives the last row and
// nextOffset 0. Zero therefore means there is no further page.
TEST_F(ConversationsTest, ChatsComeInPagesOfThirty) {
  for (int i = 0; i < 30; ++i) AddChat("Room " + std::to_string(i), ada_, {bob_});  // 31 with Team

  auto first = Op("Chats", {0});
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ((*first)["chats"].size(), 30u);
  EXPECT_EQ((*first)["nextOffset"], 30);
  auto second = Op("Chats", {30});
  ASSERT_TRUE(second) << second.error();
  ASSERT_EQ((*second)["chats"].size(), 1u);
  EXPECT_EQ((*second)["nextOffset"], 0);
  // A negative offset acts as 0. The page is the first one again, and the third request below
  // carries no offset.
  auto negative = Op("Chats", {-5});
  ASSERT_TRUE(negative);
  EXPECT_EQ((*negative)["nextOffset"], 30);

  auto requests = service_.Requests("ChatService/ListChats");
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(Field(requests[0], "limit"), 30);
  // The offset is compared as a string and the limit as a number, because protobuf's JSON form
  // writes 64-bit integers as strings.
  EXPECT_EQ(Field(requests[1], "offset"), "30");
  EXPECT_TRUE(Field(requests[2], "offset").is_null());  // 0
}

// A full page normally moves the offset on by 30. Here that would be max - 10 + 30, which is 20
// past the largest int64_t, so the operation reports 0, the same as at the end of the list.
TEST_F(ConversationsTest, ChatsEndAtTheLargestOffsetInsteadOfWrapping) {
  v1::ListChatsResponse full;
  for (int i = 0; i < 30; ++i) full.add_chats()->set_chat_id("chat-x" + std::to_string(i));
  const int64_t near_max = std::numeric_limits<int64_t>::max() - 10;
  // A prepared answer stands in for the service's own, since no real list could fill a page at
  // this offset.
  service_.RespondNext("ChatService/ListChats", 1, full);
  auto page = Op("Chats", {near_max});
  ASSERT_TRUE(page) << page.error();
  EXPECT_EQ((*page)["chats"].size(), 30u);
  EXPECT_EQ((*page)["nextOffset"], 0);
}

// Offsets count back from the newest message while each page reads oldest first. Of m0 to m30,
// offset 0 gives m1 to m30 and offset 30 leaves m0.
TEST_F(ConversationsTest, MessagesComeOldestFirstInPagesOfThirty) {
  std::vector<int64_t> ids;
  for (int i = 0; i < 31; ++i) {
    ids.push_back(service_.AddMessage(chat_, i % 2 ? ada_ : bob_, "m" + std::to_string(i)));
  }
  auto newest = Op("Messages", {chat_, 0});
  ASSERT_TRUE(newest) << newest.error();
  const Json& page = (*newest)["messages"];
  ASSERT_EQ(page.size(), 30u);
  EXPECT_TRUE((*newest)["hasMore"].get<bool>());
  // The page skips the oldest message, so row i is ids[i + 1]. Odd numbers are Ada's: row 0 is m1
  // and hers, row 1 is m2 and Bob's.
  for (size_t i = 0; i < 30; ++i) EXPECT_EQ(page[i]["id"], std::to_string(ids[i + 1]));
  EXPECT_EQ(page[0]["content"], "m1");
  EXPECT_EQ(page[0]["senderId"], std::to_string(ada_));
  EXPECT_TRUE(page[0]["mine"].get<bool>()) << page[0].dump();
  EXPECT_FALSE(page[1]["mine"].get<bool>());

  auto older = Op("Messages", {chat_, 30});
  ASSERT_TRUE(older);
  ASSERT_EQ((*older)["messages"].size(), 1u);
  EXPECT_EQ((*older)["messages"][0]["id"], std::to_string(ids[0]));
  EXPECT_FALSE((*older)["hasMore"].get<bool>());

  auto requests = service_.Requests("MessageService/ListMessages");
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(Field(requests[0], "limit"), 30);
  EXPECT_EQ(Field(requests[1], "offset"), "30");

  service_.ClearRequests();
  // A chat id of white space alone counts as no chat and is refused before any call.
  EXPECT_EQ(Op("Messages", {" \t", 0}).error(), "Select a conversation");
  EXPECT_TRUE(service_.Requests().empty());
}

// The optional third argument is a row count. Absent, null, zero and negative all mean 30, and
// anything above 100 is cut to 100.
TEST_F(ConversationsTest, MessagesTakeARowCountWithinTheServicesPage) {
  for (int i = 0; i < 150; ++i) service_.AddMessage(chat_, ada_, "m" + std::to_string(i));
  struct Case {
    const char* name;
    nlohmann::json args;
    int64_t asked;  // the limit sent to the service
    // Differs from asked just when the history runs out: at offset 100 of 150 messages a request
    // for 60 finds 50, and hasMore turns false.
    size_t rows;
    bool has_more;
  };
  // The 1 << 40 case guards the order of clamping and narrowing. Its low 32 bits are all zero, so
  // narrowing first would turn it into 0 and ask for 30 rows instead of 100.
  const Case cases[] = {
      {"absent: the page it always was", {chat_, 0}, 30, 30, true},
      {"null", {chat_, 0, nullptr}, 30, 30, true},
      {"zero", {chat_, 0, 0}, 30, 30, true},
      {"negative", {chat_, 0, -5}, 30, 30, true},
      {"one", {chat_, 0, 1}, 1, 1, true},
      {"the service's largest page", {chat_, 0, 100}, 100, 100, true},
      {"over it: cut to it, and still a full page", {chat_, 0, 5000}, 100, 100, true},
      {"past the 32-bit range", {chat_, 0, int64_t{1} << 40}, 100, 100, true},
      {"a page that reaches the oldest", {chat_, 100, 60}, 60, 50, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    service_.ClearRequests();
    auto page = Op("Messages", c.args);
    ASSERT_TRUE(page) << page.error();
    EXPECT_EQ((*page)["messages"].size(), c.rows);
    EXPECT_EQ((*page)["hasMore"].get<bool>(), c.has_more);
    auto requests = service_.Requests("MessageService/ListMessages");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(Field(requests[0], "limit"), c.asked);
  }
  // A count that is not a whole number is refused before any call.
  service_.ClearRequests();
  EXPECT_EQ(Op("Messages", {chat_, 0, "many"}).error(), "Something went wrong. Try again");
  EXPECT_EQ(Op("Messages", {chat_, 0, 2.5}).error(), "Something went wrong. Try again");
  EXPECT_TRUE(service_.Requests().empty());
}

// The limit counts UTF-8 bytes, not characters. A euro sign takes three bytes, so 13333 of them
// make 39999: one more "a" reaches 40000 and passes, one more euro sign makes 40002 and fails.
TEST_F(ConversationsTest, SendChecksTheTextBeforeAnyCall) {
  std::string euros;
  for (int i = 0; i < 13333; ++i) euros += "\xE2\x82\xAC";
  struct Case {
    std::string chat;
    std::string text;
    bool sent;
  };
  // In the malformed text, C3 opens a two-byte sequence that 28 can't continue. E3 80 80 is the
  // ideographic space U+3000, so the blank check has to know more than ASCII white space. A blank
  // chat gets the same error as a bad text.
  const Case cases[] = {
      {chat_, std::string(40000, 'a'), true},
      {chat_, euros + "a", true},  // 40000 bytes, 13334 characters
      {chat_, std::string(40001, 'a'), false},
      {chat_, euros + "\xE2\x82\xAC", false},  // 40002 bytes
      {chat_, "bad \xC3\x28 bytes", false},
      {chat_, " \n\xE3\x80\x80", false},
      {"  ", "hello", false},
      {"", "hello", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 20) + " in '" + c.chat + "'");
    service_.ClearRequests();
    auto result = Op("Send", {c.chat, c.text});
    if (c.sent) {
      ASSERT_TRUE(result) << result.error();
      EXPECT_EQ((*result)["content"], c.text);
      EXPECT_TRUE((*result)["mine"].get<bool>());
      auto sent = service_.Requests(kSendMessage);
      ASSERT_EQ(sent.size(), 1u);
      EXPECT_EQ(Field(sent[0], "senderId"), std::to_string(ada_));
    } else {
      EXPECT_EQ(result.error(), "Enter a message (up to 40000 UTF-8 bytes)");
      EXPECT_TRUE(service_.Requests(kSendMessage).empty());
    }
  }
}

// With just an id in the reply, the chat and the text come from the request, outer spaces
// included. The sender stays empty although mine is true, so mine can't be worked out from
// senderId.
TEST_F(ConversationsTest, SendBuildsTheMessageWhenTheServiceReturnsOnlyItsId) {
  v1::SendMessageResponse bare;
  bare.set_message_id(42);
  service_.RespondNext(kSendMessage, 1, bare);
  auto result = Op("Send", {chat_, "  hi  "});
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ((*result)["id"], "42");
  EXPECT_EQ((*result)["chatId"], chat_);
  EXPECT_EQ((*result)["content"], "  hi  ");
  EXPECT_EQ((*result)["senderId"], "");
  EXPECT_FALSE(result->contains("editRevision"));
  EXPECT_TRUE((*result)["mine"].get<bool>());
  EXPECT_EQ((*result)["createdAt"].get<std::string>().size(), 20u);  // 2024-05-01T12:34:56Z
}

// The message id is read as a number, so a plus sign and leading zeros pass and the request
// carries the plain decimal form. Zero, negatives, leading spaces and non-numbers are refused, and
// a blank chat gives the same error.
TEST_F(ConversationsTest, MarkReadAcceptsLooseIdentifiers) {
  int64_t id = service_.AddMessage(chat_, bob_, "read me");
  struct Case {
    std::string chat;
    std::string message;
    bool sent;
  };
  const Case cases[] = {
      {chat_, std::to_string(id), true},
      {chat_, "+0" + std::to_string(id), true},
      {chat_, "0", false},
      {chat_, "-1", false},
      {chat_, "abc", false},
      {chat_, "", false},
      {chat_, " 5", false},
      {" ", std::to_string(id), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message + " in '" + c.chat + "'");
    service_.ClearRequests();
    auto result = Op("MarkRead", {c.chat, c.message});
    auto sent = service_.Requests("MessageService/MarkMessageAsRead");
    if (c.sent) {
      ASSERT_TRUE(result) << result.error();
      // Success has no data to return, so the value is JSON null, which is distinct from an error.
      EXPECT_TRUE(result->is_null());
      ASSERT_EQ(sent.size(), 1u);
      EXPECT_EQ(Field(sent[0], "messageId"), std::to_string(id));
    } else {
      EXPECT_EQ(result.error(), "Invalid message");
      EXPECT_TRUE(sent.empty());
    }
  }
}

TEST_F(ConversationsTest, BadgeGetsTheCountWithNegativesAsZero) {
  ASSERT_TRUE(Op("SetUnreadBadge", {-5}));
  ASSERT_TRUE(Op("SetUnreadBadge", {3}));
  // The whole list is compared, so order matters and an extra badge update from elsewhere would
  // fail the test too.
  EXPECT_EQ(recorder_.Badges(), (std::vector<int>{0, 3}));
}

// A single reply is fetched through the call that lists replies around an id, with both neighbour
// counts left at zero.
TEST_F(ConversationsTest, ThreadReplyByIdOrNullWhenGone) {
  int64_t root = service_.AddMessage(chat_, ada_, "root");
  int64_t kept = service_.AddThreadReply(chat_, root, bob_, "kept");
  const std::string r = std::to_string(root);

  auto found = Op("ThreadReply", {chat_, r, std::to_string(kept)});
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ((*found)["id"], std::to_string(kept));
  EXPECT_EQ((*found)["chatId"], chat_);
  EXPECT_EQ((*found)["content"], "kept");
  EXPECT_TRUE((*found)["thread"].is_null());
  auto around = service_.Requests("ThreadService/ListThreadRepliesAround");
  ASSERT_EQ(around.size(), 1u);
  EXPECT_TRUE(Field(around[0], "beforeCount").is_null());
  EXPECT_TRUE(Field(around[0], "afterCount").is_null());

  // An id that matches no reply is a success with a null value, so a caller can tell a missing
  // reply from a failed call.
  auto gone = Op("ThreadReply", {chat_, r, std::to_string(kept + 1000)});
  ASSERT_TRUE(gone) << gone.error();
  EXPECT_TRUE(gone->is_null());

  service_.ClearRequests();
  // Identifiers are strict here: a space before the chat id or a zero before the root id is
  // refused, whereas MarkRead accepts leading zeros.
  EXPECT_EQ(Op("ThreadReply", {" " + chat_, r, "1"}).error(), "Select a conversation");
  EXPECT_EQ(Op("ThreadReply", {chat_, "0" + r, "1"}).error(), "Invalid identifier or page cursor");
  EXPECT_EQ(Op("ThreadReply", {chat_, r, ""}).error(), "Invalid identifier or page cursor");
  EXPECT_TRUE(service_.Requests().empty());
}

}  // namespace
}  // namespace chat::testing
