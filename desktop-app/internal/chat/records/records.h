// The page records of conversations, messages, thread replies, attachments,
// link previews and live events, and the converters that write them from
// the protocol records.
//
// Every record is a nlohmann::ordered_json object whose keys come in the
// order the page's types list them. Identifiers are decimal text: "decimal"
// below means the base-10 text, "0" included; "decimal or empty" means
// empty text for 0 (DecimalOrEmpty, ids.h). Lists are arrays, never null.
//
// All functions are pure and thread-safe; none blocks or takes a lock.
#ifndef CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_RECORDS_RECORDS_H_
#define CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_RECORDS_RECORDS_H_

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include <google/protobuf/repeated_ptr_field.h>
#include <nlohmann/json.hpp>

#include "api/v1/file_service.pb.h"
#include "api/v1/message_service.pb.h"
#include "api/v1/thread_service.pb.h"
#include "api/v1/types.pb.h"

namespace chat {

using Json = nlohmann::ordered_json;

// ---- Times and URLs ----

// A protocol time as RFC 3339 in UTC with whole seconds ("2024-05-01T12:34:56Z");
// the fraction is dropped. Empty text for nullptr (an absent time).
std::string Timestamp(const google::protobuf::Timestamp* ts);
// The same form for a clock reading.
std::string TimestampAt(std::chrono::system_clock::time_point time);
// The creation time of a thread reply: RFC 3339 in UTC with up to nine
// fraction digits, trailing zeros dropped ("2024-05-01T12:34:56.5Z").
// Empty text for nullptr. Replies of one thread often share a second, and
// the page orders them by this text.
std::string ReplyTimestamp(const google::protobuf::Timestamp* ts);
// `url` when it is an absolute https URL ("https://" then an authority)
// with a non-empty host and no user information; otherwise empty text. White
// space is read as a standard (WHATWG) URL parser reads it: dropped around
// the address, tabs and line breaks removed, a space after the host kept as
// "%20"; everything else is returned as given. The web view loads these URLs
// itself, so nothing else may reach it.
std::string DisplayUrl(std::string_view url);

// ---- Conversations ----

// Chat: {id, title, avatar, preview, previewSender, lastAt, unread, muted,
// pinned}. `muted` compares muted_until with `now`. URLs are kept as the
// service sent them.
Json ToChat(const api::v1::Chat& chat, std::chrono::system_clock::time_point now);
// ChatPage: {chats, nextOffset}; `chats` must be an array.
Json ChatPage(Json chats, int64_t next_offset);

// ---- Messages and replies ----

// Message: {id, chatId, senderId, senderKind, senderName, senderSubname,
// avatar, content, editRevision?, editedAt?, editable?, contentType,
// createdAt, mine, system, deleted, attachments, files, previews,
// reactions, pollId, thread}; the three keys marked "?" are left out when
// empty or false. `me` is the signed-in user's id (0: none).
Json ToMessage(const api::v1::Message& message, int64_t me);
// The same record for a thread reply of conversation `chat_id`.
Json ToReply(const api::v1::ThreadReply& reply, const std::string& chat_id, int64_t me);
// The record of a message that the service accepted without returning it:
// the id, conversation, text and time of sending; the user's own.
Json SentMessage(int64_t message_id, const std::string& chat_id, const std::string& content,
                 std::chrono::system_clock::time_point now);
// MessagePage: {messages, hasMore}; ThreadPage: {replies, hasMore, total,
// nextCursor}. The lists must be arrays.
Json MessagePage(Json messages, bool has_more);
// MessageSearchPage {messages, next}: the found messages as ToMessage
// writes them for the user `me`, and the service's cursor as it gave it (the
// page stops on an empty one).
Json MessageSearchPage(const api::v1::SearchMessagesResponse& response, int64_t me);
Json ThreadPage(Json replies, bool has_more, int32_t total, const std::string& next_cursor);

// ThreadInfo {replies, lastReplyAt, botStatus}, or null for no indicator,
// or for one without replies whose bot is not working.
Json ToThreadInfo(const api::v1::ThreadIndicator* indicator);
// Attachment {id, name, mime, kind, url, thumbnail, size} per file.
Json ToAttachments(const google::protobuf::RepeatedPtrField<api::v1::FileAttachment>& files);
// LinkPreview {url, title, description, image, siteName, imageRatio} per
// preview; none at all when the message suppresses previews. "http://"
// links are upgraded to "https://" before DisplayUrl.
Json ToPreviews(const google::protobuf::RepeatedPtrField<api::v1::LinkPreview>& previews,
                bool suppressed);
// EmojiReaction {emoji, count, mine} per entry; [] without a summary.
Json ToReactions(const api::v1::MessageReactionSummary* summary);

// The page's sender kind: "bot", "rss", "ai", or "user" for anything else.
std::string SenderKind(api::v1::SenderType type);

// ---- Event payloads ----

// "chat:changed": a message or thread reply changed, or the user lost the
// conversation.
struct ChangedNotice {
  bool access_lost = false;  // left out of the JSON when false
  std::string chat_id;
  std::string message_id;
  std::string parent_id;  // the thread root when a reply changed
};
Json ToChangedNotice(const ChangedNotice& notice);

// "chat:message-deleted".
struct DeletedMessage {
  std::string chat_id;
  std::string message_id;
};
Json ToDeletedMessage(const DeletedMessage& deleted);

// "thread:content": the whole content so far of a reply being written.
struct ThreadContentNotice {
  std::string chat_id;
  std::string parent_id;
  std::string reply_id;
  std::string content;
  std::string status;
  std::string sequence;  // the stream's sequence number, decimal or empty
};
Json ToThreadContentNotice(const ThreadContentNotice& notice);

// "thread:reply": a reply was created or deleted.
struct ThreadReplyNotice {
  std::string chat_id;
  std::string parent_id;
  std::string reply_id;
  bool deleted = false;
  int32_t count = 0;
  std::string sender_name;
  std::string preview;
  bool mine = false;
};
Json ToThreadReplyNotice(const ThreadReplyNotice& notice);

// "chat:typing".
struct Typing {
  std::string chat_id;
  std::string user_id;
  std::string name;
  bool bot = false;
  bool active = false;
  std::string status;
};
Json ToTyping(const Typing& typing);

}  // namespace chat

#endif  // CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_RECORDS_RECORDS_H_
