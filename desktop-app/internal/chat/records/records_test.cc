/*
 * Runs the record converters and the identifier helpers on fixed inputs and compares what they
 * write with literal expected values. Most converter tests take one path: a row holds a protocol
 * record in protobuf text form, Parse turns it into a message, the converter writes the page
 * record, and ExpectJson compares the text. Tables are loops with a trace or message naming the
 * row, so one run can report several failing rows. The tests share no mutable state and read no
 * clock; where a time of day is needed they pass kNow, so they can run in any order.
 */
#include "desktop-app/internal/chat/records/records.h"

#include <google/protobuf/text_format.h>
#include <gtest/gtest.h>

#include <limits>

#include "desktop-app/internal/chat/base/ids.h"

namespace chat {
namespace {

namespace v1 = api::v1;
using std::chrono::seconds;
using std::chrono::system_clock;

// Builds a message from protobuf text. A bad text is a non-fatal failure that prints the text,
// because EXPECT can be used in a function that returns a value while ASSERT cannot. The caller
// then goes on with whatever was read, so look at this failure first when a row reports both.
template <class T>
T Parse(const std::string& text) {
  T out;
  EXPECT_TRUE(google::protobuf::TextFormat::ParseFromString(text, &out)) << text;
  return out;
}

// `base` with the fields of `extra` written over it.
template <class T>
T Parse(const std::string& base, const std::string& extra) {
  T out = Parse<T>(base);
  // MergeFromString keeps what the base set: a singular field in the extra text replaces the base
  // value, and a repeated field gains entries. Parsing the two texts joined together would not do,
  // since ParseFromString rejects a singular field given twice, as in the rows that set
  // message_type or content_type again.
  EXPECT_TRUE(google::protobuf::TextFormat::MergeFromString(extra, &out)) << extra;
  return out;
}

// Compares the whole JSON text, so key order counts.
void ExpectJson(const Json& got, const std::string& want) {
  // The wanted text is parsed and dumped again only to drop its line breaks and indentation;
  // ordered_json keeps the keys as written. Number types count too: 0.0 dumps as "0.0" and 0 as
  // "0", so a floating-point field must be written with its fraction in the wanted text. Malformed
  // wanted text throws and fails the test.
  EXPECT_EQ(got.dump(), Json::parse(want).dump());
}

// A record in protobuf text form as the user `me` sees it, and the JSON
// wanted for it.
struct ViewerCase {
  const char* name;
  int64_t me;
  const char* record;
  const char* want;
};

// The tables repeat this second as a literal inside their protobuf text, and the mute rows of
// ToChat depend on the distance to it, so it can't be moved on its own.
const system_clock::time_point kNow =
    system_clock::time_point(seconds(1714566896));  // 2024-05-01T12:34:56Z

// One message is reused with different nanos, so each expectation depends on the set_nanos call
// just before it. The two forms differ only in the fraction: 500,000,000 nanos disappear in
// Timestamp and become ".5" in ReplyTimestamp, while zero nanos leave no trailing point at all.
TEST(Timestamps, Forms) {
  google::protobuf::Timestamp half;
  half.set_seconds(1714566896);
  half.set_nanos(500'000'000);
  EXPECT_EQ(Timestamp(&half), "2024-05-01T12:34:56Z");
  EXPECT_EQ(ReplyTimestamp(&half), "2024-05-01T12:34:56.5Z");
  half.set_nanos(123'456'789);
  // All nine digits are significant here, which shows that the fraction isn't cut to milliseconds
  // or microseconds.
  EXPECT_EQ(ReplyTimestamp(&half), "2024-05-01T12:34:56.123456789Z");
  half.set_nanos(0);
  EXPECT_EQ(ReplyTimestamp(&half), "2024-05-01T12:34:56Z");
  EXPECT_EQ(Timestamp(nullptr), "");
  EXPECT_EQ(ReplyTimestamp(nullptr), "");
  // 999 ms past the second still gives :56, so the clock reading is cut down and not rounded to
  // the nearest second.
  EXPECT_EQ(TimestampAt(kNow + std::chrono::milliseconds(999)), "2024-05-01T12:34:56Z");
}

TEST(DisplayURL, Table) {
  struct Case {
    const char* url;
    const char* want;  // "" when refused
  };
  const Case cases[] = {
      {"https://example.com/a.png", "https://example.com/a.png"},
      {"https://example.com:8443/a?b=c#d", "https://example.com:8443/a?b=c#d"},
      {"HTTPS://Example.com/x", "HTTPS://Example.com/x"},
      {"https://[::1]/x", "https://[::1]/x"},
      // White space as a WHATWG URL parser reads it.
      {"https://example.com/my file.png", "https://example.com/my%20file.png"},
      {"https://example.com/a b?q=c d#e f", "https://example.com/a%20b?q=c%20d#e%20f"},
      {"https://example.com?q=a  b", "https://example.com?q=a%20%20b"},
      {"https://example.com#a b", "https://example.com#a%20b"},
      {"https://example.com/a%20b c", "https://example.com/a%20b%20c"},
      {" \thttps://example.com/x \n", "https://example.com/x"},
      {"https://exam\nple.com/a\tb\r", "https://example.com/ab"},
      {"https://exa mple.com/", ""},
      {"https://example.com :8443/", ""},
      {"https:// example.com/", ""},
      {" ", ""},
      {"http://example.com/", ""},
      {"ftp://example.com/", ""},
      {"https://user@example.com/", ""},
      {"https://user:pw@example.com/", ""},
      {"https://@example.com/", ""},
      {"https:///path", ""},
      {"https://:443/path", ""},
      {"https:example.com", ""},
      {"https:/example.com", ""},
      {"//example.com/x", ""},
      {"example.com", ""},
      {"https://example.com:port/", ""},
      {"https://example.com/a\x01"
       "b",
       ""},  // other controls stay refused
      {"", ""},
  };
  // The control character row is written as two adjacent literals because a \x escape takes in all
  // the hex digits that follow it; joined, "\x01b" would be the single character 0x1B.
  for (const Case& c : cases) {
    EXPECT_EQ(DisplayUrl(c.url), c.want) << c.url;
  }
}

TEST(ToChat, Table) {
  struct Case {
    const char* name;
    const char* chat;
    const char* want;
  };
  // The rows walk down the fallbacks. The title comes from title, then the other member's username
  // (so "bob" wins over member name "x"), then the member names joined with ", ", then
  // "Conversation". The thumbnail wins over the other member's avatar, and an http avatar passes
  // unchanged because these URLs don't go through DisplayUrl. A mute must end after now:
  // 1714566897 is one second later and gives true, 1714566896 equals now and gives false.
  const Case cases[] = {
      {"full record",
       R"pb(chat_id: "c1"
            title: "Team"
            thumbnail_url: "https://t/x.png"
            other_member_avatar_url: "https://o/y.png"
            last_message_content: "hi"
            last_message_sender_name: "Ann"
            last_message_created_at { seconds: 1714566896 nanos: 9 }
            unread_count: 3
            is_pinned: true
            muted_until { seconds: 1714566897 })pb",
       R"({"id":"c1","title":"Team","avatar":"https://t/x.png","preview":"hi",
           "previewSender":"Ann","lastAt":"2024-05-01T12:34:56Z","unread":3,"muted":true,
           "pinned":true})"},
      {"other member's name and avatar",
       R"pb(chat_id: "c2"
            other_member_username: "bob"
            member_names: "x"
            other_member_avatar_url: "http://o/y.png"
            muted_until { seconds: 1714566896 })pb",
       R"({"id":"c2","title":"bob","avatar":"http://o/y.png","preview":"","previewSender":"",
           "lastAt":"","unread":0,"muted":false,"pinned":false})"},
      {"member names and an attachment preview", R"pb(chat_id: "c3"
                                                      member_names: "Ann"
                                                      member_names: "Bob"
                                                      last_message_file_types: FILE_TYPE_IMAGE)pb",
       R"({"id":"c3","title":"Ann, Bob","avatar":"","preview":"Attachment","previewSender":"",
           "lastAt":"","unread":0,"muted":false,"pinned":false})"},
      {"nothing to name it by", R"pb(chat_id: "c4")pb",
       R"({"id":"c4","title":"Conversation","avatar":"","preview":"","previewSender":"",
           "lastAt":"","unread":0,"muted":false,"pinned":false})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectJson(ToChat(Parse<v1::Chat>(c.chat), kNow), c.want);
  }
}

TEST(ToMessage, Table) {
  // Pairs of rows fix the distinctions that are easy to lose. A live message with id 0 has id "0",
  // but a deleted one has empty text. A live message has editRevision "0" even when never edited,
  // while a deleted one has no such key, though its record says 3. Deletion blanks sender, text
  // and reactions but keeps the thread, so replies stay reachable. The webhook's name and avatar
  // win over the sender's, and a missing name becomes "Unknown". The bot's message isn't the
  // user's own although its sender id equals me.
  const ViewerCase cases[] = {
      {"own editable text message", 7,
       R"pb(chat_id: "c"
            message_id: 11
            sender_id: 7
            content: "hello"
            sender_username: "ann"
            sender_subname: "A"
            sender_avatar_url: "https://a/p.png"
            sender_type: SENDER_TYPE_USER
            message_type: MESSAGE_TYPE_TEXT
            content_type: "TX"
            create_time { seconds: 1714566896 nanos: 5 }
            edit_revision: 2
            edited_at { seconds: 1714566900 nanos: 500000000 }
            reaction_summary { reactions { emoji: "👍" count: 2 current_user_reacted: true } }
            thread_indicator {
              reply_count: 4
              last_reply_at { seconds: 1714566896 }
              bot_status: THREAD_BOT_STATUS_UNREAD_ANSWER
            })pb",
       R"({"id":"11","chatId":"c","senderId":"7","senderKind":"user","senderName":"ann",
           "senderSubname":"A","avatar":"https://a/p.png","content":"hello","editRevision":"2",
           "editedAt":"2024-05-01T12:35:00Z","editable":true,"contentType":"TX",
           "createdAt":"2024-05-01T12:34:56Z","mine":true,"system":false,"deleted":false,
           "attachments":0,"files":[],"previews":[],
           "reactions":[{"emoji":"👍","count":2,"mine":true}],"pollId":"",
           "thread":{"replies":4,"lastReplyAt":"2024-05-01T12:34:56Z","botStatus":"answered"}})"},
      {"someone else's message: revision 0 kept, webhook name and avatar", 7,
       R"pb(chat_id: "c"
            message_id: 0
            sender_id: 0
            sender_username: "hook"
            webhook_display_name: "CI"
            webhook_avatar_url: "https://w/i.png"
            sender_avatar_url: "https://a/p.png"
            message_type: MESSAGE_TYPE_TEXT
            content_type: "TX")pb",
       R"({"id":"0","chatId":"c","senderId":"0","senderKind":"user","senderName":"CI",
           "senderSubname":"","avatar":"https://w/i.png","content":"","editRevision":"0",
           "contentType":"TX","createdAt":"","mine":false,"system":false,"deleted":false,
           "attachments":0,"files":[],"previews":[],"reactions":[],"pollId":"","thread":null})"},
      {"deleted: id, conversation and thread only", 7,
       R"pb(chat_id: "c"
            message_id: 12
            sender_id: 7
            content: "gone"
            sender_username: "ann"
            deleted: true
            edit_revision: 3
            content_type: "TX"
            message_type: MESSAGE_TYPE_TEXT
            reaction_summary { reactions { emoji: "x" count: 1 } }
            thread_indicator { reply_count: 1 })pb",
       R"({"id":"12","chatId":"c","senderId":"","senderKind":"","senderName":"",
           "senderSubname":"","avatar":"","content":"","contentType":"","createdAt":"",
           "mine":false,"system":false,"deleted":true,"attachments":0,"files":[],
           "previews":[],"reactions":[],"pollId":"",
           "thread":{"replies":1,"lastReplyAt":"","botStatus":""}})"},
      {"deleted with id 0 gives empty id", 7, R"pb(chat_id: "c" deleted: true)pb",
       R"({"id":"","chatId":"c","senderId":"","senderKind":"","senderName":"",
           "senderSubname":"","avatar":"","content":"","contentType":"","createdAt":"",
           "mine":false,"system":false,"deleted":true,"attachments":0,"files":[],
           "previews":[],"reactions":[],"pollId":"","thread":null})"},
      {"own bot message, system, poll", 7,
       R"pb(chat_id: "c"
            message_id: 13
            sender_id: 7
            sender_type: SENDER_TYPE_BOT
            message_type: MESSAGE_TYPE_SYSTEM
            content_type: "TX"
            poll { id: 99 }
            thread_indicator { bot_status: THREAD_BOT_STATUS_WORKING })pb",
       R"({"id":"13","chatId":"c","senderId":"7","senderKind":"bot","senderName":"Unknown",
           "senderSubname":"","avatar":"","content":"","editRevision":"0","contentType":"TX",
           "createdAt":"","mine":false,"system":true,"deleted":false,"attachments":0,
           "files":[],"previews":[],"reactions":[],"pollId":"99",
           "thread":{"replies":0,"lastReplyAt":"","botStatus":"working"}})"},
  };
  for (const ViewerCase& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectJson(ToMessage(Parse<v1::Message>(c.record), c.me), c.want);
  }
}

TEST(ToMessage, Editable) {
  // This base has no content_type, so each row supplies it, and the first row is the one complete
  // editable message. The later rows each depart from that one in a single respect.
  const std::string base =
      R"pb(chat_id: "c"
           message_id: 1
           sender_id: 7
           sender_type: SENDER_TYPE_USER
           message_type: MESSAGE_TYPE_TEXT)pb";
  struct Case {
    std::string extra;
    int64_t me;
    bool editable;
    bool mine;
  };
  // Being the user's own and being editable are separate answers. With sender 7, me 0 and me 8
  // both lose ownership. For me 7, the "MD" type, the lower-case "tx", an attachment, an image
  // message or an unspecified sender type leave it the user's own but not editable. An empty poll
  // block is enough to block editing, because its presence counts and not its id. An AI sender
  // loses both.
  const Case cases[] = {
      {R"pb(content_type: "TX")pb", 7, true, true},
      {R"pb(content_type: "TX")pb", 0, false, false},
      {R"pb(content_type: "TX")pb", 8, false, false},
      {R"pb(content_type: "MD")pb", 7, false, true},
      {R"pb(content_type: "tx")pb", 7, false, true},
      {R"pb(content_type: "TX"
            file_attachments { id: 1 })pb",
       7, false, true},
      {R"pb(content_type: "TX"
            poll {})pb",
       7, false, true},
      {R"pb(content_type: "TX" message_type: MESSAGE_TYPE_IMAGE)pb", 7, false, true},
      {R"pb(content_type: "TX" sender_type: SENDER_TYPE_UNSPECIFIED)pb", 7, false, true},
      {R"pb(content_type: "TX" sender_type: SENDER_TYPE_AI)pb", 7, false, false},
  };
  for (const Case& c : cases) {
    // The first three rows have the same extra text, so the trace needs the user id to tell them
    // apart.
    SCOPED_TRACE(c.extra + " me=" + std::to_string(c.me));
    Json m = ToMessage(Parse<v1::Message>(base, c.extra), c.me);
    // The editable key is left out when false, so its presence is the answer. The mine key is
    // written in either case and is compared by value; were it missing, the non-const operator[]
    // would insert null, which equals neither true nor false.
    EXPECT_EQ(m.contains("editable"), c.editable);
    EXPECT_EQ(m["mine"], c.mine);
  }
}

TEST(ToReply, Table) {
  // Creation and edit times take different forms in one record: nanos of 500,000,000 stay as ".5"
  // in createdAt but are dropped from editedAt, so 1714566899.5 gives 12:34:59Z. The conversation
  // id comes from the argument, since the reply text doesn't carry one. The second row also shows
  // that an unset sender type reads as "user", and that suppressed previews give an empty list
  // while the attachment is still listed.
  const ViewerCase cases[] = {
      {"own reply with a half-second creation time", 7,
       R"pb(id: 21
            parent_message_id: 11
            user_id: 7
            content: "yes"
            type: "text"
            sender_username: "ann"
            sender_avatar_url: "https://a/p.png"
            sender_type: SENDER_TYPE_USER
            content_type: "TX"
            status: "OK"
            created_at { seconds: 1714566896 nanos: 500000000 }
            edit_revision: 1
            edited_at { seconds: 1714566899 nanos: 500000000 })pb",
       R"({"id":"21","chatId":"c","senderId":"7","senderKind":"user","senderName":"ann",
           "senderSubname":"","avatar":"https://a/p.png","content":"yes","editRevision":"1",
           "editedAt":"2024-05-01T12:34:59Z","editable":true,"contentType":"TX",
           "createdAt":"2024-05-01T12:34:56.5Z","mine":true,"system":false,"deleted":false,
           "attachments":0,"files":[],"previews":[],"reactions":[],"pollId":"","thread":null})"},
      {"someone's reply without a name", 7,
       R"pb(id: 0
            user_id: 0
            type: "text"
            content_type: "TX"
            status: "OK"
            file_attachments { id: 5 file_type: FILE_TYPE_DOCUMENT storage_url: "https://s/f" }
            suppress_link_previews: true
            link_previews { url: "https://l/" })pb",
       R"({"id":"0","chatId":"c","senderId":"0","senderKind":"user","senderName":"Unknown",
           "senderSubname":"","avatar":"","content":"","editRevision":"0","contentType":"TX",
           "createdAt":"","mine":false,"system":false,"deleted":false,"attachments":1,
           "files":[{"id":"5","name":"","mime":"","kind":"document","url":"https://s/f",
                     "thumbnail":"","size":"0"}],
           "previews":[],"reactions":[],"pollId":"","thread":null})"},
  };
  for (const ViewerCase& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectJson(ToReply(Parse<v1::ThreadReply>(c.record), "c", c.me), c.want);
  }
}

TEST(ToReply, Editable) {
  // Type and status are absent from the base, and the rows add both. All rows are read as user 7,
  // who is the base's sender, so ownership by id is never what refuses an edit here.
  const std::string base =
      R"pb(id: 1 user_id: 7 sender_type: SENDER_TYPE_USER content_type: "TX")pb";
  struct Case {
    std::string extra;
    bool editable;
  };
  // A reply needs type "text" and status "OK", matched exactly: "ok" and "STREAMING" both refuse
  // editing, so a reply still being written can't be edited. The attachment row uses an empty
  // entry, because the number of entries counts and not what they contain.
  const Case cases[] = {
      {R"pb(type: "text" status: "OK")pb", true},
      {R"pb(type: "text" status: "STREAMING")pb", false},
      {R"pb(type: "text" status: "ok")pb", false},
      {R"pb(type: "bot" status: "OK")pb", false},
      {R"pb(type: "text" status: "OK" content_type: "MD")pb", false},
      {R"pb(type: "text"
            status: "OK"
            file_attachments {})pb",
       false},
      {R"pb(type: "text" status: "OK" sender_type: SENDER_TYPE_BOT)pb", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extra);
    EXPECT_EQ(ToReply(Parse<v1::ThreadReply>(base, c.extra), "c", 7).contains("editable"),
              c.editable);
  }
}

// An id of 0 is written as "0" here, not as empty text. The record is the user's own, yet senderId
// stays empty and there is neither an editRevision nor an editable key, so ownership can't be
// worked out from the sender id.
TEST(SentMessage, LocalRecord) {
  ExpectJson(SentMessage(0, "c", "hi", kNow),
             R"({"id":"0","chatId":"c","senderId":"","senderKind":"","senderName":"",
                 "senderSubname":"","avatar":"","content":"hi","contentType":"",
                 "createdAt":"2024-05-01T12:34:56Z","mine":true,"system":false,"deleted":false,
                 "attachments":0,"files":[],"previews":[],"reactions":[],"pollId":"",
                 "thread":null})");
}

TEST(ToThreadInfo, Table) {
  struct Case {
    const char* indicator;
    const char* want;
  };
  // No replies means null unless the bot is working, so a count of -1 with an unread answer also
  // gives null. The row with status number 9 shows that a status the converter doesn't map gives
  // empty text and doesn't hide an indicator that has replies.
  const Case cases[] = {
      {R"pb(reply_count: 0)pb", "null"},
      {R"pb(reply_count: -1 bot_status: THREAD_BOT_STATUS_UNREAD_ANSWER)pb", "null"},
      {R"pb(reply_count: 0 bot_status: THREAD_BOT_STATUS_WORKING)pb",
       R"({"replies":0,"lastReplyAt":"","botStatus":"working"})"},
      {R"pb(reply_count: 2
            bot_status: THREAD_BOT_STATUS_INTERRUPTED
            last_reply_at { seconds: 1714566896 nanos: 1 })pb",
       R"({"replies":2,"lastReplyAt":"2024-05-01T12:34:56Z","botStatus":"interrupted"})"},
      {R"pb(reply_count: 1 bot_status: 9)pb", R"({"replies":1,"lastReplyAt":"","botStatus":""})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.indicator);
    auto indicator = Parse<v1::ThreadIndicator>(c.indicator);
    ExpectJson(ToThreadInfo(&indicator), c.want);
  }
  // An absent indicator can't be written as a table row, since parsing any text yields a message,
  // so the null pointer is tested apart from the loop.
  EXPECT_TRUE(ToThreadInfo(nullptr).is_null());
}

TEST(ToAttachments, Table) {
  // An attachment id of 0 gives empty text, unlike a message id. A file type without a name is
  // written as its number, "42". An http storage URL is refused here and not upgraded as link
  // previews are, and the refused URL leaves the entry in place with empty text. Without metadata
  // the name and type are empty and the size is "0", which is text like the other decimals.
  v1::Message m = Parse<v1::Message>(
      R"pb(file_attachments {
             id: 1
             file_type: FILE_TYPE_IMAGE
             storage_url: "https://s/a.png"
             thumbnail_url: "https://s/a_t.png"
             metadata { original_filename: "a.png" mime_type: "image/png" file_size: 1234 }
           }
           file_attachments {
             id: 0
             file_type: 42
             storage_url: "http://s/b"
             thumbnail_url: "javascript:x"
           }
           file_attachments { file_type: FILE_TYPE_UNSPECIFIED storage_url: "https://u@s/c" })pb");
  ExpectJson(ToAttachments(m.file_attachments()),
             R"([{"id":"1","name":"a.png","mime":"image/png","kind":"image","url":"https://s/a.png",
                  "thumbnail":"https://s/a_t.png","size":"1234"},
                 {"id":"","name":"","mime":"","kind":"42","url":"","thumbnail":"","size":"0"},
                 {"id":"","name":"","mime":"","kind":"unspecified","url":"","thumbnail":"",
                  "size":"0"}])");
}

TEST(ToPreviews, Table) {
  v1::Message m = Parse<v1::Message>(
      R"pb(link_previews {
             url: "HTTP://Example.com/a"
             title: "T"
             description: "D"
             image_url: "http://i/x.png"
             site_name: "S"
             image_ratio: 1.5
             favicon_url: "https://f"
           }
           link_previews { url: "https://u:p@h/" image_url: "ftp://i/x" image_ratio: -1 }
           link_previews { url: "http://" image_ratio: 0 }
           link_previews { url: "https://h/" image_ratio: nan }
           link_previews { url: "https://h/" image_ratio: inf })pb");
  // Every input entry has its own output entry, even where both URLs were refused, so the
  // positions match the service's list.
  ExpectJson(ToPreviews(m.link_previews(), false),
             R"([{"url":"https://Example.com/a","title":"T","description":"D",
                  "image":"https://i/x.png","siteName":"S","imageRatio":1.5},
                 {"url":"","title":"","description":"","image":"","siteName":"","imageRatio":0.0},
                 {"url":"","title":"","description":"","image":"","siteName":"","imageRatio":0.0},
                 {"url":"https://h/","title":"","description":"","image":"","siteName":"",
                  "imageRatio":0.0},
                 {"url":"https://h/","title":"","description":"","image":"","siteName":"",
                  "imageRatio":0.0}])");
  // The same non-empty list is used, so the empty result comes from the flag alone. It must be an
  // empty array; null would compare unequal.
  EXPECT_EQ(ToPreviews(m.link_previews(), true), Json::array());
}

// The notices are filled by position, so reordering the fields of a struct changes what these rows
// mean, and could still compile where neighbouring fields share a type. The first two rows show
// accessLost missing when false and standing first when true.
TEST(EventPayloads, KeysInOrder) {
  ExpectJson(ToChangedNotice({false, "c", "1", ""}),
             R"({"chatId":"c","messageId":"1","parentId":""})");
  ExpectJson(ToChangedNotice({true, "c", "", ""}),
             R"({"accessLost":true,"chatId":"c","messageId":"","parentId":""})");
  ExpectJson(ToDeletedMessage({"c", "0"}), R"({"chatId":"c","messageId":"0"})");
  ExpectJson(ToThreadContentNotice({"c", "1", "2", "so far", "STREAMING", "9"}),
             R"({"chatId":"c","parentId":"1","replyId":"2","content":"so far",
                 "status":"STREAMING","sequence":"9"})");
  ExpectJson(ToThreadReplyNotice({"c", "1", "2", true, 3, "Someone", "p", false}),
             R"({"chatId":"c","parentId":"1","replyId":"2","deleted":true,"count":3,
                 "senderName":"Someone","preview":"p","mine":false})");
  ExpectJson(ToTyping({"c", "5", "bot", true, false, "thinking"}),
             R"({"chatId":"c","userId":"5","name":"bot","bot":true,"active":false,
                 "status":"thinking"})");
  // The lists are passed as Json::array() because a default-constructed Json is null and would be
  // dumped as null instead of [].
  ExpectJson(ChatPage(Json::array(), 0), R"({"chats":[],"nextOffset":0})");
  ExpectJson(MessagePage(Json::array(), true), R"({"messages":[],"hasMore":true})");
  ExpectJson(ThreadPage(Json::array(), false, 0, ""),
             R"({"replies":[],"hasMore":false,"total":0,"nextCursor":""})");
}

TEST(ParseID, Table) {
  struct Case {
    const char* text;
    int64_t want;  // 0: rejected
  };
  // The largest int64 value is accepted and the next number is refused, not wrapped or clamped.
  // One leading plus and leading zeros are allowed, so "+0009" is 9, but spaces, a second sign, a
  // hex prefix or trailing characters refuse the whole text. Zero itself is refused, which is why
  // 0 can stand for rejection in the table.
  const Case cases[] = {
      {"1", 1},
      {"+42", 42},
      {"007", 7},
      {"+0009", 9},
      {"9223372036854775807", std::numeric_limits<int64_t>::max()},
      {"9223372036854775808", 0},
      {"0", 0},
      {"-0", 0},
      {"-5", 0},
      {"", 0},
      {"+", 0},
      {" 5", 0},
      {"5 ", 0},
      {"5a", 0},
      {"0x10", 0},
      {"++5", 0},
      {"+-5", 0},
      {"1_000", 0},
  };
  for (const Case& c : cases) {
    auto got = ParseId(c.text);
    if (c.want == 0) {
      // This must be ASSERT: error() on the next line may be read only when there is no value. A
      // failure leaves the whole test, skipping the remaining rows and the DecimalOrEmpty checks.
      ASSERT_FALSE(got.has_value()) << c.text;
      EXPECT_EQ(got.error().text(), kInvalidID);
    } else {
      // The wanted value is never 0 in this branch, so a wrongly rejected text shows up as 0
      // against it without touching a missing value.
      EXPECT_EQ(got.value_or(0), c.want) << c.text;
    }
  }
  EXPECT_EQ(DecimalOrEmpty(0), "");
  // Only 0 maps to empty text; a negative number keeps its digits and sign, although ParseId would
  // refuse that text.
  EXPECT_EQ(DecimalOrEmpty(-3), "-3");
}

}  // namespace
}  // namespace chat
