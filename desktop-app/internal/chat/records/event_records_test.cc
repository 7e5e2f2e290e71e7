/*
 * Runs the event step over a table of live-stream events and compares its whole answer with the
 * expected action. A row holds an event in protobuf text form; the loop parses it, calls
 * StreamEventActions as user 42 on device "d-1", then checks the page event, the notification and
 * the session flag. Payloads are compared as serialized JSON, so key order is part of what is
 * tested. A second test covers a device with an empty identifier, which the table's fixed device
 * cannot express.
 */
#include "desktop-app/internal/chat/records/event_records.h"

#include <google/protobuf/text_format.h>
#include <gtest/gtest.h>

namespace chat {
namespace {

// Rows use 42 for the user's own events and 9 for someone else's, so another value here would turn
// own messages, own typing and lost access into other people's.
constexpr int64_t kMe = 42;
// Tells two rows apart: a revocation of "d-1" ends the session, one of "d-2" does not.
const std::string kDevice = "d-1";

// What one event makes the dispatch do, in a compact form: the page event's
// name and payload (both empty for none), the notification (empty for
// none: "chat" or "thread", then the message, thread and sender), and
// whether the session ends.
struct Case {
  // Printed with a failed check through SCOPED_TRACE; it plays no part in the comparison.
  const char* what;
  const char* event;  // a ChatEventResponse in protobuf text form
  const char* name;
  // May span lines and hold extra white space, since the loop parses and serializes it again; the
  // order of its keys does count.
  const char* payload;
  const char* notification;
  // The default lets a row stop after the notification; only the row that revokes this device sets
  // it.
  bool ends_session = false;
};

// Flattens a notification to one line so that a single string comparison covers its kind, ids,
// sender and preview. Reply 16 under root 11 gives "thread c-1/16/11 Someone: ok"; a conversation
// message has an empty thread id, hence the trailing slash in "chat c-1/11/ Bo: Hi".
std::string Describe(const StreamEventAction& action) {
  // Empty text cannot be mistaken for a notification, because the others start with "chat " or
  // "thread " even when their fields are empty.
  if (!action.notification) return "";
  const EventNotification& n = *action.notification;
  return std::string(n.in_thread ? "thread " : "chat ") + n.message.chat_id + "/" +
         n.message.message_id + "/" + n.message.thread_id + " " + n.message.sender_name + ": " +
         n.message.preview;
}

// Neighbouring rows differ in little, to pin down which field decides. The two ban rows swap
// user_id and banned_user_id, so access is lost only when the banned id is the user's; the reply
// rows under id 42 differ in sender type, so a bot's reply is notified and the user's own is not.
TEST(StreamEventActions, Table) {
  // In the row for a reply being written, the chunk is "lo" and the full text "Hello": the payload
  // must carry the full text, and its sequence comes from the outer event.
  const Case cases[] = {
      {"someone's message", R"(new_message_event { chat_id: "c-1" message_id: 11 sender_id: 9
         sender_name: "Bo" content_preview: "Hi" })",
       "chat:message",
       R"({"chatId":"c-1","messageId":"11","threadId":"","senderName":"Bo","preview":"Hi",
           "mine":false,"muted":false})",
       "chat c-1/11/ Bo: Hi"},
      {"own message: shown, not notified",
       R"(new_message_event { chat_id: "c-1" message_id: 12 sender_id: 42 })", "chat:message",
       R"({"chatId":"c-1","messageId":"12","threadId":"","senderName":"","preview":"",
           "mine":true,"muted":false})",
       ""},
      {"muted conversation: shown, not notified",
       R"(new_message_event { chat_id: "c-2" message_id: 0 sender_id: 9 is_muted: true })",
       "chat:message",
       R"({"chatId":"c-2","messageId":"0","threadId":"","senderName":"","preview":"",
           "mine":false,"muted":true})",
       ""},
      {"edited message", R"(message_edited_event { chat_id: "c-1" message_id: 11 })",
       "chat:changed", R"({"chatId":"c-1","messageId":"11","parentId":""})", ""},
      {"edited thread reply names its root",
       R"(message_edited_event { chat_id: "c-1" message_id: 11 reply_id: 14 })", "chat:changed",
       R"({"chatId":"c-1","messageId":"14","parentId":"11"})", ""},
      {"reaction", R"(reaction_event { chat_id: "c-1" user_id: 9 })", "chat:changed",
       R"({"chatId":"c-1","messageId":"","parentId":""})", ""},
      {"the user left", R"(user_left_event { chat_id: "c-1" user_id: 42 })", "chat:changed",
       R"({"accessLost":true,"chatId":"c-1","messageId":"","parentId":""})", ""},
      {"someone else left", R"(user_left_event { chat_id: "c-1" user_id: 9 })", "", "", ""},
      {"the user was banned",
       R"(user_banned_event { chat_id: "c-1" user_id: 9 banned_user_id: 42 })", "chat:changed",
       R"({"accessLost":true,"chatId":"c-1","messageId":"","parentId":""})", ""},
      {"someone else was banned",
       R"(user_banned_event { chat_id: "c-1" user_id: 42 banned_user_id: 9 })", "", "", ""},
      {"deleted message", R"(message_deleted_event { chat_id: "c-1" message_id: 11 })",
       "chat:message-deleted", R"({"chatId":"c-1","messageId":"11"})", ""},
      {"reply being written", R"(sequence_id: 77 thread_reply_content_event { chat_id: "c-1"
         parent_message_id: 11 reply_id: 15 content_chunk: "lo" full_content: "Hello"
         status: "streaming" })",
       "thread:content",
       R"({"chatId":"c-1","parentId":"11","replyId":"15","content":"Hello","status":"streaming",
           "sequence":"77"})",
       ""},
      {"someone's reply, anonymous sender", R"(thread_reply_event { type: THREAD_REPLY_CREATED
         parent_message_id: 11 chat_id: "c-1" reply_id: 16 user_id: 9 content: "ok"
         thread_reply_count: 3 sender_type: SENDER_TYPE_USER notify_on_reply: true })",
       "thread:reply",
       R"({"chatId":"c-1","parentId":"11","replyId":"16","deleted":false,"count":3,
           "senderName":"Someone","preview":"ok","mine":false})",
       "thread c-1/16/11 Someone: ok"},
      {"reply the service does not notify", R"(thread_reply_event { type: THREAD_REPLY_CREATED
         parent_message_id: 11 chat_id: "c-1" reply_id: 16 user_id: 9 sender_username: "bo" })",
       "thread:reply",
       R"({"chatId":"c-1","parentId":"11","replyId":"16","deleted":false,"count":0,
           "senderName":"bo","preview":"","mine":false})",
       ""},
      {"own reply", R"(thread_reply_event { type: THREAD_REPLY_CREATED parent_message_id: 11
         chat_id: "c-1" reply_id: 17 user_id: 42 sender_username: "me"
         sender_type: SENDER_TYPE_USER notify_on_reply: true })",
       "thread:reply",
       R"({"chatId":"c-1","parentId":"11","replyId":"17","deleted":false,"count":0,
           "senderName":"me","preview":"","mine":true})",
       ""},
      {"a bot's reply under the user's id is not the user's",
       R"(thread_reply_event { type: THREAD_REPLY_CREATED parent_message_id: 11 chat_id: "c-1"
         reply_id: 18 user_id: 42 sender_username: "helper" sender_type: SENDER_TYPE_BOT
         notify_on_reply: true })",
       "thread:reply",
       R"({"chatId":"c-1","parentId":"11","replyId":"18","deleted":false,"count":0,
           "senderName":"helper","preview":"","mine":false})",
       "thread c-1/18/11 helper: "},
      {"deleted reply", R"(thread_reply_event { type: THREAD_REPLY_DELETED parent_message_id: 11
         chat_id: "c-1" reply_id: 16 user_id: 9 thread_reply_count: 2 notify_on_reply: true })",
       "thread:reply",
       R"({"chatId":"c-1","parentId":"11","replyId":"16","deleted":true,"count":2,
           "senderName":"Someone","preview":"","mine":false})",
       ""},
      {"reaction on a reply", R"(thread_reply_event { type: THREAD_REPLY_REACTION_REMOVED
         parent_message_id: 11 chat_id: "c-1" reply_id: 16 })",
       "chat:changed", R"({"chatId":"c-1","messageId":"16","parentId":"11"})", ""},
      {"thread event of no known type",
       R"(thread_reply_event { parent_message_id: 11 chat_id: "c-1" })", "", "", ""},
      {"someone typing", R"(user_typing_event { chat_id: "c-1" user_id: 9 })", "chat:typing",
       R"({"chatId":"c-1","userId":"9","name":"","bot":false,"active":true,"status":""})", ""},
      {"own typing", R"(user_typing_event { chat_id: "c-1" user_id: 42 })", "", "", ""},
      {"bot stopped typing", R"(bot_typing_event { chat_id: "c-1" bot_id: 7
         bot_username: "helper" status_text: "Done" })",
       "chat:typing",
       R"({"chatId":"c-1","userId":"7","name":"helper","bot":true,"active":false,
           "status":"Done"})",
       ""},
      {"this device revoked", R"(session_revoked_event { device_id: "d-1" })", "", "", "", true},
      {"another device revoked", R"(session_revoked_event { device_id: "d-2" })", "", "", ""},
      {"revocation naming no device", R"(session_revoked_event { })", "", "", ""},
      {"pong", R"(pong: "pong")", "", "", ""},
  };
  // A failed EXPECT lets the remaining checks and rows run, so one run can report several broken
  // rows.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    api::v1::ChatEventResponse event;
    // A misspelled field in a row makes the parse fail, and ASSERT then leaves the whole test,
    // skipping the rows after it.
    ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(c.event, &event));
    const StreamEventAction action = StreamEventActions(event, kMe, kDevice);
    EXPECT_EQ(action.page ? action.page->name : "", c.name);
    // The expected text is parsed into an ordered object first, which drops the line breaks of the
    // raw strings but keeps key order. The test for an empty payload is needed because parsing
    // empty text would throw.
    EXPECT_EQ(action.page ? action.page->payload.dump() : "",
              *c.payload ? nlohmann::ordered_json::parse(c.payload).dump() : "");
    EXPECT_EQ(Describe(action), c.notification);
    EXPECT_EQ(action.ends_session, c.ends_session);
  }
}

// A device without an identifier is not the one an empty revocation means.
TEST(StreamEventActions, EmptyDeviceIsNeverRevoked) {
  // Both checks use one event, first without and then with a device id.
  api::v1::ChatEventResponse event;
  // Mutable access makes the revocation present while its device id stays empty; without this call
  // the event would hold no revocation.
  event.mutable_session_revoked_event();
  // Both identifiers are empty here, so a bare equality test would wrongly end the session.
  EXPECT_FALSE(StreamEventActions(event, kMe, "").ends_session);
  event.mutable_session_revoked_event()->set_device_id("d-1");
  EXPECT_FALSE(StreamEventActions(event, kMe, "").ends_session);
}

}  // namespace
}  // namespace chat
