// Mention candidates, edits, message actions, search, pins and polishing
// against the local service.
#include <gtest/gtest.h>

#include <string>

#include "api/v1/bot_service.pb.h"
#include "api/v1/member_service.pb.h"
#include "api/v1/message_service.pb.h"
#include "desktop-app/internal/chat/base/texts.h"
#include "testing/backend/ops_fixture.h"

namespace chat::testing {
namespace {

using nlohmann::json;

// Holds what the tests below share. Each test signs in first, then drives operations by name
// through Op with a JSON array of positional arguments, and checks both the JSON that comes back
// and the requests that reached the local service.
class MessagesTest : public OpsTest {
 protected:
  // Message and user ids are passed to operations, and compared in their replies, as decimal
  // strings rather than JSON numbers.
  std::string Id(int64_t id) { return std::to_string(id); }
};

// ---- MentionCandidates ----

api::v1::BotChat Link(int64_t chat, bool link_active, int64_t bot_id, const std::string& name,
                      const std::string& username, bool bot_active, bool with_bot = true) {
  api::v1::BotChat link;
  link.set_chat_id(chat);
  link.set_is_active(link_active);
  // With with_bot false the bot field stays unset, so the link has no bot at all rather than one
  // with blank fields, and bot_id, name, username and bot_active are ignored.
  if (with_bot) {
    api::v1::Bot* bot = link.mutable_bot();
    bot->set_id(bot_id);
    bot->set_name(name);
    bot->set_username(username);
    bot->set_avatar_url("https://cdn.example/" + username + ".png");
    bot->set_is_active(bot_active);
  }
  return link;
}

// Feeds canned member and bot replies to the operation, so the filtering of bots seen here happens
// on the client and not in the service.
TEST_F(MessagesTest, MentionCandidatesAddActiveBotsOnTheFirstPageOnly) {
  SignIn();
  // Conversations that bots can join are named by number.
  const std::string chat = "4242";
  api::v1::ListChatMembersResponse members;
  auto* member = members.add_chat_members();
  member->set_user_id(bob_);
  member->set_username("bob");
  member->set_subname("design");
  member->set_role(api::v1::CHAT_MEMBER_ROLE_OWNER);
  // This token must come out as "next":"30" with hasMore true, and is then used as the cursor of
  // the later page.
  members.set_next_page_token(30);
  // Of the eight links below only bots 7 and 13 may be offered. Each of the other six breaks one
  // condition, so a dropped check shows up as one extra row. Bot 13 has no name and must take its
  // title from its user name.
  api::v1::ListChatBotsResponse bots;
  *bots.add_bots() = Link(4242, true, 7, "Helper", "helper", true);
  *bots.add_bots() = Link(4243, true, 8, "Elsewhere", "elsewhere", true);     // other chat
  *bots.add_bots() = Link(4242, false, 9, "Unlinked", "unlinked", true);      // link inactive
  *bots.add_bots() = Link(4242, true, 10, "Sleeping", "sleeping", false);     // bot inactive
  *bots.add_bots() = Link(4242, true, 0, "Nobody", "nobody", true);           // no id
  *bots.add_bots() = Link(4242, true, 11, "Nameless", "", true);              // no user name
  *bots.add_bots() = Link(4242, true, 12, "", "", true, /*with_bot=*/false);  // no bot
  *bots.add_bots() = Link(4242, true, 13, "", "terse", true);  // title from user name

  // An empty cursor and "0" both mean the first page. The canned replies are queued for one call
  // each, so they are queued again on every pass.
  for (const char* first : {"", "0"}) {
    service_->RespondNext("MemberService/ListChatMembers", 1, members);
    service_->RespondNext("BotService/ListChatBots", 1, bots);
    auto page = Op("MentionCandidates", json::array({chat, first}));
    ASSERT_TRUE(page) << page.error();
    // Member rows carry userId and leave chatId empty; bot rows do the opposite. The member's
    // detail is its subname and its owner role comes out as 3, while a bot's detail is the fixed
    // word "Bot" and its role 0.
    const json want = json::parse(R"({"rows":[
      {"id":")" + Id(bob_) + R"(","title":"bob","detail":"design","avatar":"","chatId":"",
       "messageId":"","threadId":"","userId":")" +
                                  Id(bob_) + R"(","username":"bob","url":"",
       "read":false,"following":false,"active":false,"role":3},
      {"id":"7","title":"Helper","detail":"Bot","avatar":"https://cdn.example/helper.png",
       "chatId":"4242","messageId":"","threadId":"","userId":"","username":"helper","url":"",
       "read":false,"following":false,"active":true,"role":0},
      {"id":"13","title":"terse","detail":"Bot","avatar":"https://cdn.example/terse.png",
       "chatId":"4242","messageId":"","threadId":"","userId":"","username":"terse","url":"",
       "read":false,"following":false,"active":true,"role":0}],
      "next":"30","hasMore":true})");
    // Parsing the dump again compares content only, whatever order the keys were written in.
    EXPECT_EQ(json::parse(page->dump()), want) << "cursor \"" << first << '"';
  }
  // The request already asks for active links of this chat, yet the canned answer holds others, so
  // the result must not rely on the service having filtered.
  json sent = Sent("BotService/ListChatBots").back();
  EXPECT_EQ(sent["chatId"], "4242");
  EXPECT_EQ(sent["isActive"], true);

  // No bot reply is queued here: a later page must not ask for bots. The count of 2 below comes
  // from the two first-page passes above.
  service_->RespondNext("MemberService/ListChatMembers", 1, members);
  auto later = Op("MentionCandidates", json::array({chat, "30"}));
  ASSERT_TRUE(later) << later.error();
  EXPECT_EQ((*later)["rows"].size(), 1u);
  EXPECT_EQ(Calls("BotService/ListChatBots"), 2u);
  EXPECT_EQ(Sent("MemberService/ListChatMembers").back()["pageToken"], "30");

  // A chat id must be a positive decimal number without leading zeros. " 4242" with its leading
  // space fails differently, as no conversation selected.
  for (const char* bad : {"chat-1", "04242", "-1", "0"}) {
    EXPECT_EQ(Failure(Op("MentionCandidates", json::array({bad, ""}))), texts::kInvalidNumber)
        << bad;
  }
  EXPECT_EQ(Failure(Op("MentionCandidates", json::array({chat, "07"}))), texts::kInvalidNumber);
  EXPECT_EQ(Failure(Op("MentionCandidates", json::array({" 4242", ""}))),
            texts::kSelectConversation);
  // Two first pages and one later page make three; the rejected arguments added no request.
  EXPECT_EQ(Calls("MemberService/ListChatMembers"), 3u);
}

// ---- Edits ----

TEST_F(MessagesTest, EditArgumentsAndRevisions) {
  SignIn();
  // The message is Ada's own and exists, so each case below can fail only because of its
  // arguments.
  const std::string mid = Id(service_->AddMessage(chat_, ada_, "first"));
  struct Case {
    json args;
    std::string_view want;
  };
  // Arguments are chat, message, thread root, new text and base revision. An empty thread root
  // means an ordinary message, while "0" is an invalid number. Each row spoils one argument. The
  // twenty-digit revision is too large for 64 bits, 40001 characters is over the text limit, and
  // the byte FF can't occur in UTF-8.
  const Case cases[] = {
      {json::array({"", mid, "", "new", "0"}), texts::kSelectConversation},
      {json::array({chat_, "", "", "new", "0"}), texts::kInvalidNumber},
      {json::array({chat_, "0" + mid, "", "new", "0"}), texts::kInvalidNumber},
      {json::array({chat_, mid, "0", "new", "0"}), texts::kInvalidNumber},
      {json::array({chat_, mid, "", "new", ""}), texts::kInvalidRevision},
      {json::array({chat_, mid, "", "new", "01"}), texts::kInvalidRevision},
      {json::array({chat_, mid, "", "new", "+1"}), texts::kInvalidRevision},
      {json::array({chat_, mid, "", "new", "-1"}), texts::kInvalidRevision},
      {json::array({chat_, mid, "", "new", " 1"}), texts::kInvalidRevision},
      {json::array({chat_, mid, "", "new", "99999999999999999999"}), texts::kInvalidRevision},
      {json::array({chat_, mid, "", " \t", "0"}), texts::kEnterEditText},
      {json::array({chat_, mid, "", std::string(40001, 'x'), "0"}), texts::kEnterEditText},
      {json::array({chat_, mid, "", "\xFF", "0"}), texts::kEnterEditText},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Failure(Op("EditMessage", c.args)), c.want) << c.args.dump().substr(0, 60);
  }
  EXPECT_EQ(Failure(Op("MessageEdits", json::array({chat_, mid, "", "007"}))),
            texts::kInvalidRevision);
  // Bad arguments must be caught before any request is made, for saving and for reading history
  // alike.
  EXPECT_EQ(Calls("MessageService/EditMessage") + Calls("MessageService/ListMessageEdits"), 0u);
}

// Walks one message through revisions 0, 1 and 2. Each save names the revision it was based on,
// and is accepted only while that is still the current one.
TEST_F(MessagesTest, EditConflictsAndHistory) {
  SignIn();
  const std::string mid = Id(service_->AddMessage(chat_, ada_, "first"));
  // The surrounding spaces must survive: blank text is rejected, but other text is saved
  // untrimmed.
  auto saved = Op("EditMessage", json::array({chat_, mid, "", " second ", "0"}));
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ((*saved)["id"], mid);
  EXPECT_EQ((*saved)["content"], " second ");
  EXPECT_EQ((*saved)["editRevision"], "1");
  json sent = Sent("MessageService/EditMessage").back();
  EXPECT_EQ(sent["content"], " second ");
  EXPECT_FALSE(sent.contains("expectedRevision"));  // 0, sent as the default

  // Someone saved meanwhile: the base revision 0 is no longer current.
  EXPECT_EQ(Failure(Op("EditMessage", json::array({chat_, mid, "", "third", "0"}))),
            texts::kMessageChanged);
  // Not editable by Ada, and not there at all.
  const std::string bobs = Id(service_->AddMessage(chat_, bob_, "bob's"));
  // Another user's message and a missing one give the same text, so the caller can't tell the two
  // apart from it.
  EXPECT_EQ(Failure(Op("EditMessage", json::array({chat_, bobs, "", "mine now", "0"}))),
            texts::kNoLongerEditable);
  EXPECT_EQ(Failure(Op("EditMessage", json::array({chat_, "987654", "", "x", "0"}))),
            texts::kNoLongerEditable);
  EXPECT_EQ(Failure(Op("MessageEdits", json::array({chat_, "987654", "", "0"}))),
            texts::kNoLongerEditable);

  // Revision 1 is the one the first save returned, so this save is accepted and makes revision 2.
  ASSERT_TRUE(Op("EditMessage", json::array({chat_, mid, "", "third", "1"})));
  // A cursor of "0" starts at the newest version and is left out of the request, as the check on
  // beforeRevision shows. Two saves give three entries, because the original text counts as
  // revision 0.
  auto history = Op("MessageEdits", json::array({chat_, mid, "", "0"}));
  ASSERT_TRUE(history) << history.error();
  // Newest first, headed by the current version.
  ASSERT_EQ((*history)["edits"].size(), 3u);
  EXPECT_EQ((*history)["edits"][0]["revision"], "2");
  EXPECT_EQ((*history)["edits"][0]["content"], "third");
  EXPECT_EQ((*history)["edits"][1]["revision"], "1");
  EXPECT_EQ((*history)["edits"][1]["content"], " second ");
  EXPECT_EQ((*history)["edits"][2]["revision"], "0");
  EXPECT_EQ((*history)["edits"][2]["content"], "first");
  EXPECT_FALSE((*history)["hasMore"].get<bool>());
  sent = Sent("MessageService/ListMessageEdits").back();
  EXPECT_EQ(sent["limit"], 20);
  EXPECT_FALSE(sent.contains("beforeRevision"));

  // A service that saves but answers for another message.
  service_->ReplyNext("MessageService/EditMessage", 1, [](google::protobuf::Message& m) {
    // The cast holds because this handler is registered for EditMessage alone, whose reply has
    // this type. Raising the id by one makes the answer name a message that was not edited.
    auto& r = static_cast<api::v1::EditMessageResponse&>(m);
    r.mutable_message()->set_message_id(r.message().message_id() + 1);
  });
  // Base revision 2 is current here, so the failure comes from the mismatched id and not from a
  // conflict.
  EXPECT_EQ(Failure(Op("EditMessage", json::array({chat_, mid, "", "fourth", "2"}))),
            texts::kSaveUnconfirmed);
}

// A non-empty third argument sends edits and history to the thread service instead of the message
// service, with the same revision rules.
TEST_F(MessagesTest, EditingAThreadReply) {
  SignIn();
  const int64_t root = service_->AddMessage(chat_, bob_, "root");
  const int64_t reply = service_->AddThreadReply(chat_, root, ada_, "reply");
  auto saved = Op("EditMessage", json::array({chat_, Id(reply), Id(root), "edited", "0"}));
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ((*saved)["id"], Id(reply));
  EXPECT_EQ((*saved)["content"], "edited");
  json sent = Sent("ThreadService/EditThreadReply").back();
  EXPECT_EQ(sent["replyId"], Id(reply));
  EXPECT_EQ(sent["parentMessageId"], Id(root));
  EXPECT_EQ(sent["chatId"], chat_);

  // The edit above moved the reply to revision 1, so base 0 is stale.
  EXPECT_EQ(Failure(Op("EditMessage", json::array({chat_, Id(reply), Id(root), "again", "0"}))),
            texts::kMessageChanged);
  auto history = Op("MessageEdits", json::array({chat_, Id(reply), Id(root), "0"}));
  ASSERT_TRUE(history) << history.error();
  ASSERT_EQ((*history)["edits"].size(), 2u);
  EXPECT_EQ((*history)["edits"][0]["content"], "edited");
  EXPECT_EQ((*history)["edits"][1]["content"], "reply");
  EXPECT_EQ(Sent("ThreadService/ListThreadReplyEdits").back()["limit"], 20);
  // Even the conflicting edit must not fall back to the call for ordinary messages.
  EXPECT_EQ(Calls("MessageService/EditMessage"), 0u);
}

// ---- Actions ----

TEST_F(MessagesTest, ActionTable) {
  SignIn();
  const int64_t root = service_->AddMessage(chat_, ada_, "root");
  const int64_t reply = service_->AddThreadReply(chat_, root, ada_, "reply");
  // The limit is 32 code points, not bytes: the last character takes four bytes, so the longest
  // accepted value below is 35 bytes long.
  const std::string long_emoji = std::string(32, 'x') + "\xF0\x9F\x91\x8D";  // 33 code points
  const std::string longest = std::string(31, 'x') + "\xF0\x9F\x91\x8D";     // 32
  struct Case {
    std::string message;
    std::string parent;
    std::string action;
    std::string emoji;
    std::string_view want;  // empty: done
    const char* method;     // the remote call; nullptr: none
  };
  // The root plays two parts: m is the target of ordinary actions and p, the same id, is the
  // parent in the rows about the reply.
  const std::string m = Id(root), r = Id(reply), p = Id(root);
  // Rows run in order against the same two messages, so the accepted deletes must stay last.
  // Action names are case-sensitive ("Pin" fails), and a reply supports only react, unreact and
  // delete.
  const Case cases[] = {
      {m, "", "react", longest, "", "MessageService/AddReaction"},
      {m, "", "unreact", longest, "", "MessageService/RemoveReaction"},
      {m, "", "react", long_emoji, texts::kChooseReaction, nullptr},
      {m, "", "react", "  ", texts::kChooseReaction, nullptr},
      {m, "", "pin", "", "", "MessageService/PinMessage"},
      {m, "", "unpin", "", "", "MessageService/UnpinMessage"},
      {m, "", "bookmark", "", "", "BookmarkService/BookmarkMessage"},
      {m, "", "bookmark", "", "", "BookmarkService/BookmarkMessage"},  // already saved
      {m, "", "Pin", "", texts::kSomethingWrong, nullptr},
      {m, "", "share", "", texts::kSomethingWrong, nullptr},
      {r, p, "react", "\xF0\x9F\x8E\x89", "", "ThreadService/AddThreadReplyReaction"},
      {r, p, "unreact", "\xF0\x9F\x8E\x89", "", "ThreadService/RemoveThreadReplyReaction"},
      {r, p, "pin", "", texts::kSomethingWrong, nullptr},
      {r, p, "unpin", "", texts::kSomethingWrong, nullptr},
      {r, p, "bookmark", "", texts::kSomethingWrong, nullptr},
      {r, "0", "delete", "", texts::kInvalidNumber, nullptr},
      {"0", "", "delete", "", texts::kInvalidNumber, nullptr},
      {r, p, "delete", "", "", "ThreadService/DeleteThreadReply"},
      {m, "", "delete", "", "", "MessageService/DeleteMessage"},
  };
  for (const Case& c : cases) {
    // The length of the whole request log is compared before and after, so a stray call to any
    // method is noticed, not just to the expected one.
    const size_t before = Requests().size();
    auto result = Op("MessageAction", json::array({chat_, c.message, c.parent, c.action, c.emoji}));
    const std::string label = c.action + " " + c.message + "/" + c.parent;
    EXPECT_EQ(result ? "" : result.error().text(), c.want) << label;
    auto after = Requests();
    // A rejected action must leave the log unchanged; there is no request to inspect.
    if (c.method == nullptr) {
      EXPECT_EQ(after.size(), before) << label;
      continue;
    }
    ASSERT_EQ(after.size(), before + 1) << label;
    EXPECT_EQ(after.back().method, "/api.v1." + std::string(c.method)) << label;
    json sent = json::parse(after.back().json);
    // Replies are identified by replyId, ordinary messages by chatId and messageId together.
    if (!c.parent.empty()) {
      EXPECT_EQ(sent["replyId"], c.message) << label;
    } else {
      EXPECT_EQ(sent["chatId"], chat_) << label;
      EXPECT_EQ(sent["messageId"], c.message) << label;
    }
    if (!c.emoji.empty()) {
      EXPECT_EQ(sent["emoji"], c.emoji) << label;
    }
    // Leaving the field out means false, so pinning never asks the service to drop an older pin.
    if (c.action == "pin") {
      EXPECT_FALSE(sent.contains("replaceOldest")) << label;
    }
  }
}

class PinLimitTest : public MessagesTest {
 protected:
  void SetUp() override {
    // Set before the base SetUp runs, so the limit is in place when the fixture is prepared.
    service_options_.pin_limit = 1;
    MessagesTest::SetUp();
  }
};

TEST_F(PinLimitTest, ARefusedPinFailsAndReplacesNothing) {
  SignIn();
  const std::string first = Id(service_->AddMessage(chat_, ada_, "first"));
  const std::string second = Id(service_->AddMessage(chat_, ada_, "second"));
  // Failure gives "<ok>" for an operation that succeeded, so this asserts that the first pin went
  // through and filled the limit of one.
  ASSERT_EQ(Failure(Op("MessageAction", json::array({chat_, first, "", "pin", ""}))), "<ok>");
  EXPECT_EQ(Failure(Op("MessageAction", json::array({chat_, second, "", "pin", ""}))),
            texts::kSomethingWrong);
  auto pins = Op("PinnedMessages", json::array({chat_}));
  ASSERT_TRUE(pins) << pins.error();
  ASSERT_EQ(pins->size(), 1u);
  EXPECT_EQ((*pins)[0]["id"], first);
  EXPECT_EQ(Sent("MessageService/ListPinnedMessages").back()["limit"], 50);
}

// ---- Search, pins, polishing ----

TEST_F(MessagesTest, SearchLengthAndPages) {
  SignIn();
  // 35 matches with a page size of 30 give one full page and a second one of 5.
  for (int i = 0; i < 35; ++i) service_->AddMessage(chat_, bob_, "needle " + std::to_string(i));
  // 200 code points, counted on the untrimmed query.
  const std::string longest = "needle" + std::string(190, ' ') + "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9";
  auto first = Op("MessageSearch", json::array({chat_, "needle", ""}));
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ((*first)["messages"].size(), 30u);
  EXPECT_EQ((*first)["next"], "30");
  EXPECT_EQ(Sent("MessageService/SearchMessages").back()["limit"], 30);
  // The next value of one page is passed back unchanged as the cursor; an empty next marks the
  // last page.
  auto second = Op("MessageSearch", json::array({chat_, "needle", (*first)["next"]}));
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ((*second)["messages"].size(), 5u);
  EXPECT_EQ((*second)["next"], "");
  EXPECT_EQ(Sent("MessageService/SearchMessages").back()["pageToken"], "30");

  // 6 letters, 190 spaces and 4 two-byte characters make 200 code points in 204 bytes, so a limit
  // counted in bytes would reject this query.
  ASSERT_TRUE(Op("MessageSearch", json::array({chat_, longest, ""})));
  EXPECT_EQ(Sent("MessageService/SearchMessages").back()["query"], longest);
  const size_t calls = Calls("MessageService/SearchMessages");
  EXPECT_EQ(Failure(Op("MessageSearch", json::array({chat_, longest + "x", ""}))),
            texts::kEnterSearch);
  EXPECT_EQ(Failure(Op("MessageSearch", json::array({chat_, " \n", ""}))), texts::kEnterSearch);
  // A byte that is not valid UTF-8 counts as one, a stray continuation
  // byte included.
  EXPECT_EQ(Failure(Op("MessageSearch", json::array({chat_, "n" + std::string(200, '\x80'), ""}))),
            texts::kEnterSearch);
  EXPECT_EQ(Failure(Op("MessageSearch", json::array({"", "needle", ""}))),
            texts::kSelectConversation);
  // The four rejected searches above sent nothing.
  EXPECT_EQ(Calls("MessageService/SearchMessages"), calls);
}

TEST_F(MessagesTest, PinnedMessagesSkipPinsWithoutAMessage) {
  SignIn();
  api::v1::ListPinnedMessagesResponse pins;
  // The middle pin has an id of its own but no message. It must be left out without disturbing the
  // order of the other two.
  pins.add_pinned_messages()->mutable_message()->set_message_id(5);
  pins.add_pinned_messages()->set_id(99);  // no message
  pins.add_pinned_messages()->mutable_message()->set_message_id(6);
  service_->RespondNext("MessageService/ListPinnedMessages", 1, pins);
  auto listed = Op("PinnedMessages", json::array({chat_}));
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0]["id"], "5");
  EXPECT_EQ((*listed)[1]["id"], "6");
  service_->RespondNext("MessageService/ListPinnedMessages", 1,
                        api::v1::ListPinnedMessagesResponse());
  auto none = Op("PinnedMessages", json::array({chat_}));
  ASSERT_TRUE(none) << none.error();
  // No pins must give an empty array, not null.
  EXPECT_EQ(none->dump(), "[]");
}

TEST_F(MessagesTest, PolishDraft) {
  SignIn();
  struct Case {
    json args;
    bool sent;
  };
  // 3999 letters and one three-byte dash: 4002 bytes, but 4000 code points, which is the limit.
  const std::string draft4000 = std::string(3999, 'a') + "\xE2\x80\x94";  // 4000 code points
  // Arguments are draft, a number for the kind of polishing, and language. The number may be
  // written as 2.0 but must be whole and in range: 0 and 5 are refused. 4294967297 is 2^32 + 1 and
  // would turn into 1 if it were cut to 32 bits before the check. The language may be empty and up
  // to 100 characters long.
  const Case cases[] = {
      {json::array({"hello there", 1, "en"}), true},
      {json::array({draft4000, 1, std::string(100, 'l')}), true},
      {json::array({"hello", 2.0, ""}), true},
      {json::array({"hello", 0, "en"}), false},
      {json::array({"hello", 5, "en"}), false},
      {json::array({"hello", 4294967297.0, "en"}), false},
      {json::array({"hello", 1.5, "en"}), false},
      {json::array({"hello", 1, std::string(101, 'l')}), false},
      {json::array({" \t ", 1, "en"}), false},
      {json::array({draft4000 + "a", 1, "en"}), false},
  };
  for (const Case& c : cases) {
    const size_t before = Calls("MessageService/PolishMessage");
    auto result = Op("PolishDraft", c.args);
    const std::string label = c.args.dump().substr(0, 40);
    if (c.sent) {
      ASSERT_TRUE(result) << label << ": " << result.error();
      EXPECT_TRUE(result->is_string());
      json sent = Sent("MessageService/PolishMessage").back();
      // The draft goes out exactly as given.
      EXPECT_EQ(sent["message"], c.args[0]) << label;
    } else {
      EXPECT_EQ(Failure(result), texts::kChoosePolish) << label;
      EXPECT_EQ(Calls("MessageService/PolishMessage"), before) << label;
    }
  }
  // The answer is checked too: one that is blank, empty or over 4000 characters counts as no
  // suggestion. Number 3 is valid, so the request is made and the failure comes from the answer.
  for (const std::string& useless : {std::string(" \n "), std::string(4001, 'b'), std::string()}) {
    api::v1::PolishMessageResponse answer;
    answer.set_polished_message(useless);
    service_->RespondNext("MessageService/PolishMessage", 1, answer);
    EXPECT_EQ(Failure(Op("PolishDraft", json::array({"hello", 3, "en"}))), texts::kNoSuggestion);
  }
}

}  // namespace
}  // namespace chat::testing
