/*
 * Builds the page's JSON for conversations, messages, thread replies and live events, and cleans
 * the times and addresses that go into it. Messages, replies and just-sent messages all pass
 * through one MessageFields struct and one writer, Write, so their keys and key order agree;
 * FillShared fills what the first two have in common. Addresses of attachments and link previews
 * go through DisplayUrl, which gives empty text for those it refuses. No function keeps state
 * between calls, and the clock is passed in by the caller.
 */
#include "desktop-app/internal/chat/records/records.h"

#include <curl/curl.h>
#include <google/protobuf/timestamp.pb.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "desktop-app/internal/chat/base/helpers.h"
#include "desktop-app/internal/chat/base/ids.h"

namespace chat {
namespace v1 = api::v1;

// ---- Times and URLs ----

std::string Timestamp(const google::protobuf::Timestamp* ts) {
  // Copying only the seconds leaves the fraction at 0, so 12.9 s is written as 12 s.
  if (ts == nullptr) return "";
  google::protobuf::Timestamp whole;
  whole.set_seconds(ts->seconds());
  return DesktopStamp(&whole);
}

std::string TimestampAt(std::chrono::system_clock::time_point time) {
  google::protobuf::Timestamp ts;
  // Floor rounds down on both sides of 1970: half a second before it becomes -1, where a plain
  // duration cast would give 0.
  ts.set_seconds(std::chrono::floor<std::chrono::seconds>(time.time_since_epoch()).count());
  return DesktopStamp(&ts);
}

// Keeps the fraction of a second that Timestamp drops.
std::string ReplyTimestamp(const google::protobuf::Timestamp* ts) { return DesktopStamp(ts); }

namespace {

// A CURLU handle must be released by libcurl's own cleanup call; with this deleter the early
// returns in DisplayUrl release it too.
struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
// Text returned by curl_url_get belongs to the caller and must go back through curl_free, not
// delete.
struct CurlFree {
  void operator()(char* text) const { curl_free(text); }
};

}  // namespace

// Returns the cleaned https address, or empty text when it is refused. White space goes first,
// then the scheme and authority are checked by hand, and libcurl parses the result last; each step
// relies on the one before it.
std::string DisplayUrl(std::string_view url) {
  // White space as the WHATWG URL parser treats it: C0 controls and spaces
  // around the address are dropped, tabs and line breaks inside it are
  // removed, and a space after the host becomes "%20" (in the host it is
  // refused). libcurl would refuse the space, or keep it raw when allowed to.
  while (!url.empty() && static_cast<unsigned char>(url.front()) <= 0x20) url.remove_prefix(1);
  while (!url.empty() && static_cast<unsigned char>(url.back()) <= 0x20) url.remove_suffix(1);
  // Tabs and line breaks are removed before the scheme is compared, so one inside "https" does not
  // hide the scheme.
  std::string text;
  text.reserve(url.size());
  for (char c : url) {
    if (c != '\t' && c != '\n' && c != '\r') text.push_back(c);
  }

  // The scheme must be followed by "//" and an authority: libcurl alone
  // would also read "https:host" or "https:/host" as a host.
  if (!StartsWithNoCase(text, "https://")) return "";
  const size_t authority_end = std::min(text.find_first_of("/?#", 8), text.size());
  // This view points into `text`, so it must not be used once the replacements below have changed
  // the string.
  std::string_view authority = std::string_view(text).substr(8, authority_end - 8);
  if (authority.find('@') != std::string_view::npos) return "";  // user information
  if (authority.empty() || authority[0] == ':') return "";       // no host before the port
  if (authority.find(' ') != std::string_view::npos) return "";
  for (size_t at = text.find(' ', authority_end); at != std::string::npos;
       at = text.find(' ', at + 3)) {
    text.replace(at, 1, "%20");
  }

  std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
  if (!parsed) return "";
  // Catches what the checks above leave open, such as a port that is not a number.
  if (curl_url_set(parsed.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return "";
  char* raw = nullptr;
  if (curl_url_get(parsed.get(), CURLUPART_HOST, &raw, 0) != CURLUE_OK) return "";
  std::unique_ptr<char, CurlFree> host(raw);
  if (host == nullptr || host.get()[0] == '\0') return "";
  // The result is the cleaned text itself; libcurl's parse only decides whether to accept it.
  return text;
}

// ---- Conversations ----

Json ToChat(const v1::Chat& chat, std::chrono::system_clock::time_point now) {
  // The first non-empty source wins: the chat's title, the other member's name, the member names
  // joined as "Ann, Bo", then a fixed word, so the title is never empty.
  std::string title = chat.title();
  if (title.empty()) title = chat.other_member_username();
  if (title.empty()) {
    for (int i = 0; i < chat.member_names_size(); ++i) {
      if (i > 0) title += ", ";
      title += chat.member_names(i);
    }
  }
  if (title.empty()) title = "Conversation";

  std::string preview = chat.last_message_content();
  // Stands in for the text only when the last message has files and no text.
  if (preview.empty() && chat.last_message_file_types_size() > 0) preview = "Attachment";

  // A mute counts only while its end lies after `now`; without an end time the conversation is not
  // muted.
  const bool muted = chat.has_muted_until() && TimestampAfter(chat.muted_until(), now);

  // nlohmann reads a braced list of pairs that all start with a string as an object, and
  // ordered_json keeps the pairs in this order.
  return {{"id", chat.chat_id()},
          {"title", title},
          {"avatar",
           chat.thumbnail_url().empty() ? chat.other_member_avatar_url() : chat.thumbnail_url()},
          {"preview", preview},
          {"previewSender", chat.last_message_sender_name()},
          {"lastAt", Timestamp(chat.has_last_message_created_at() ? &chat.last_message_created_at()
                                                                  : nullptr)},
          {"unread", chat.unread_count()},
          {"muted", muted},
          {"pinned", chat.is_pinned()}};
}

Json ChatPage(Json chats, int64_t next_offset) {
  return {{"chats", std::move(chats)}, {"nextOffset", next_offset}};
}

// ---- Messages and replies ----

namespace {

// The fields of a Message record, written in one place so that the three
// writers agree on the keys and their order.
struct MessageFields {
  // Members left at their defaults still reach the page as empty text, false, 0 or [], except the
  // three that Write omits.
  std::string id;
  std::string chat_id;
  std::string sender_id;
  std::string sender_kind;
  std::string sender_name;
  std::string sender_subname;
  std::string avatar;
  std::string content;
  // Empty here means that the key is left out; "0" is a real revision and is written.
  std::string edit_revision;
  std::string edited_at;
  bool editable = false;
  std::string content_type;
  std::string created_at;
  bool mine = false;
  bool system = false;
  bool deleted = false;
  int64_t attachments = 0;
  // These three start as arrays because a default Json would be written as null.
  Json files = Json::array();
  Json previews = Json::array();
  Json reactions = Json::array();
  std::string poll_id;
  // Null tells the page that there is no thread to show.
  Json thread = nullptr;
};

// Takes the fields by value so that callers can move them in and the nested lists are not copied.
Json Write(MessageFields m) {
  Json out = {{"id", m.id},
              {"chatId", m.chat_id},
              {"senderId", m.sender_id},
              {"senderKind", m.sender_kind},
              {"senderName", m.sender_name},
              {"senderSubname", m.sender_subname},
              {"avatar", m.avatar},
              {"content", m.content}};
  // These keys appear only when set, and being added at this point places them between "content"
  // and "contentType".
  if (!m.edit_revision.empty()) out["editRevision"] = m.edit_revision;
  if (!m.edited_at.empty()) out["editedAt"] = m.edited_at;
  if (m.editable) out["editable"] = true;
  out["contentType"] = m.content_type;
  out["createdAt"] = m.created_at;
  out["mine"] = m.mine;
  out["system"] = m.system;
  out["deleted"] = m.deleted;
  out["attachments"] = m.attachments;
  out["files"] = std::move(m.files);
  out["previews"] = std::move(m.previews);
  out["reactions"] = std::move(m.reactions);
  out["pollId"] = m.poll_id;
  out["thread"] = std::move(m.thread);
  return out;
}

std::string FileKind(int type) {
  // Protobuf can deliver a number that this build's enum does not name. Such a type is written as
  // its decimal number; a named one loses its prefix and is lowercased.
  if (v1::FileType_IsValid(type)) {
    std::string name = v1::FileType_Name(static_cast<v1::FileType>(type));
    constexpr std::string_view kPrefix = "FILE_TYPE_";
    if (name.starts_with(kPrefix)) name.erase(0, kPrefix.size());
    // Plain ASCII arithmetic keeps the result independent of the locale.
    for (char& c : name) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return name;
  }
  return Decimal(type);
}

// "http://" (any letter case) becomes "https://" when something follows it,
// then the display rule applies.
std::string PreviewURL(const std::string& url) {
  if (url.size() > 7 && StartsWithNoCase(url, "http://")) {
    return DisplayUrl("https://" + url.substr(7));
  }
  return DisplayUrl(url);
}

}  // namespace

std::string SenderKind(v1::SenderType type) {
  switch (type) {
    case v1::SENDER_TYPE_BOT:
      return "bot";
    case v1::SENDER_TYPE_RSS_FEED:
      return "rss";
    case v1::SENDER_TYPE_AI:
      return "ai";
    default:
      // Unset and unknown types count as a person, which also lets FillShared mark such a record
      // as the user's own.
      return "user";
  }
}

Json ToThreadInfo(const v1::ThreadIndicator* indicator) {
  if (indicator == nullptr) return nullptr;
  std::string bot_status;
  switch (indicator->bot_status()) {
    case v1::THREAD_BOT_STATUS_WORKING:
      bot_status = "working";
      break;
    case v1::THREAD_BOT_STATUS_UNREAD_ANSWER:
      bot_status = "answered";
      break;
    case v1::THREAD_BOT_STATUS_INTERRUPTED:
      bot_status = "interrupted";
      break;
    default:
      break;
  }
  // The status has to be known before this test: with 0 replies a thread is shown only while the
  // bot is working, so 0 with "working" gives a record and 0 with "answered" gives null.
  if (indicator->reply_count() <= 0 && bot_status != "working") return nullptr;
  return {{"replies", indicator->reply_count()},
          {"lastReplyAt",
           Timestamp(indicator->has_last_reply_at() ? &indicator->last_reply_at() : nullptr)},
          {"botStatus", bot_status}};
}

Json ToAttachments(const google::protobuf::RepeatedPtrField<v1::FileAttachment>& files) {
  Json out = Json::array();
  for (const v1::FileAttachment& file : files) {
    // Without metadata the name and type are empty and the size is "0", but the file is still
    // listed.
    const bool meta = file.has_metadata();
    out.push_back({{"id", DecimalOrEmpty(file.id())},
                   {"name", meta ? file.metadata().original_filename() : ""},
                   {"mime", meta ? file.metadata().mime_type() : ""},
                   {"kind", FileKind(file.file_type())},
                   {"url", DisplayUrl(file.storage_url())},
                   {"thumbnail", file.has_thumbnail_url() ? DisplayUrl(file.thumbnail_url()) : ""},
                   {"size", Decimal(meta ? file.metadata().file_size() : 0)}});
  }
  return out;
}

Json ToPreviews(const google::protobuf::RepeatedPtrField<v1::LinkPreview>& previews,
                bool suppressed) {
  Json out = Json::array();
  // Suppressed previews give an empty array, the same as a message without links.
  if (suppressed) return out;
  for (const v1::LinkPreview& preview : previews) {
    double ratio = preview.has_image_ratio() ? preview.image_ratio() : 0;
    // Not-a-number, infinity, zero and negative ratios all become 0, so the page has a single
    // value for "no usable ratio"; JSON could not carry the first two as numbers anyway.
    if (!std::isfinite(ratio) || !(ratio > 0)) ratio = 0;
    out.push_back({{"url", PreviewURL(preview.url())},
                   {"title", preview.title()},
                   {"description", preview.description()},
                   {"image", PreviewURL(preview.image_url())},
                   {"siteName", preview.site_name()},
                   {"imageRatio", ratio}});
  }
  return out;
}

Json ToReactions(const v1::MessageReactionSummary* summary) {
  Json out = Json::array();
  if (summary == nullptr) return out;
  for (const v1::ReactionSummary& r : summary->reactions()) {
    out.push_back({{"emoji", r.emoji()}, {"count", r.count()}, {"mine", r.current_user_reacted()}});
  }
  return out;
}

namespace {

// The fields that a message and a thread reply fill alike; the two
// protocol records name them the same. `own`: the signed-in user wrote it.
template <class Record>
void FillShared(const Record& record, int64_t sender_id, bool own, MessageFields& m) {
  // Depends on the order of its steps: sender_kind must be set before `mine` is worked out from
  // it.
  m.sender_id = Decimal(sender_id);
  m.sender_kind = SenderKind(record.sender_type());
  m.content = record.content();
  m.content_type = record.content_type();
  // Zero is written as "0", which is not empty, so live messages and replies always carry
  // editRevision, unlike deleted and just-sent ones.
  m.edit_revision = Decimal(record.edit_revision());
  m.edited_at = Timestamp(record.has_edited_at() ? &record.edited_at() : nullptr);
  // A bot, feed or AI record under the user's id is not the user's own, so the id match alone is
  // not enough.
  m.mine = own && m.sender_kind == "user";
  m.attachments = record.file_attachments_size();
  m.files = ToAttachments(record.file_attachments());
  m.previews = ToPreviews(record.link_previews(), record.suppress_link_previews());
  m.reactions = ToReactions(record.has_reaction_summary() ? &record.reaction_summary() : nullptr);
}

}  // namespace

Json ToMessage(const v1::Message& message, int64_t me) {
  MessageFields m;
  m.chat_id = message.chat_id();
  // Filled before the deleted branch, because a deleted message keeps its thread.
  m.thread = ToThreadInfo(message.has_thread_indicator() ? &message.thread_indicator() : nullptr);
  if (message.deleted()) {
    // A deleted message keeps only where it was and its thread; who wrote
    // it and what it said are gone.
    m.id = DecimalOrEmpty(message.message_id());
    m.deleted = true;
    return Write(std::move(m));
  }
  // An unknown user is passed as 0, and without the first test would own every message whose
  // sender id is 0.
  const bool own = me > 0 && message.sender_id() == me;
  FillShared(message, message.sender_id(), own, m);
  m.id = Decimal(message.message_id());
  // The name and avatar a webhook sets win over those of the account behind it.
  m.sender_name = !message.webhook_display_name().empty() ? message.webhook_display_name()
                  : !message.sender_username().empty()    ? message.sender_username()
                                                          : "Unknown";
  m.sender_subname = message.sender_subname();
  m.avatar = message.webhook_avatar_url().empty() ? message.sender_avatar_url()
                                                  : message.webhook_avatar_url();
  m.created_at = Timestamp(message.has_create_time() ? &message.create_time() : nullptr);
  // Stricter than `mine`: the sender type must be exactly a user, and the message plain text
  // without files or a poll. An own message with a file has mine true and no "editable" key.
  m.editable = own && message.sender_type() == v1::SENDER_TYPE_USER &&
               message.message_type() == v1::MESSAGE_TYPE_TEXT && message.content_type() == "TX" &&
               message.file_attachments_size() == 0 && !message.has_poll();
  m.system = message.message_type() == v1::MESSAGE_TYPE_SYSTEM;
  m.poll_id = message.has_poll() ? DecimalOrEmpty(message.poll().id()) : "";
  return Write(std::move(m));
}

// A reply is written with the same keys as a message; `thread` stays null and `system` false. The
// conversation id comes from the caller.
Json ToReply(const v1::ThreadReply& reply, const std::string& chat_id, int64_t me) {
  MessageFields m;
  const bool own = me > 0 && reply.user_id() == me;
  FillShared(reply, reply.user_id(), own, m);
  m.id = Decimal(reply.id());
  m.chat_id = chat_id;
  m.sender_name = reply.sender_username().empty() ? "Unknown" : reply.sender_username();
  m.avatar = reply.sender_avatar_url();
  // Here the message type and the status are compared as text, and a reply whose status is not
  // "OK" cannot be edited.
  m.editable = own && reply.sender_type() == v1::SENDER_TYPE_USER && reply.type() == "text" &&
               reply.content_type() == "TX" && reply.status() == "OK" &&
               reply.file_attachments_size() == 0;
  // Replies keep the fraction of their creation time, while messages are cut to whole seconds.
  m.created_at = ReplyTimestamp(reply.has_created_at() ? &reply.created_at() : nullptr);
  return Write(std::move(m));
}

// Builds a record for a message just sent from what the caller already knows. The sender fields
// and content type stay empty and "editable" is absent; only `mine` marks whose it is.
Json SentMessage(int64_t message_id, const std::string& chat_id, const std::string& content,
                 std::chrono::system_clock::time_point now) {
  MessageFields m;
  m.id = Decimal(message_id);
  m.chat_id = chat_id;
  m.content = content;
  m.created_at = TimestampAt(now);
  m.mine = true;
  return Write(std::move(m));
}

Json MessageSearchPage(const api::v1::SearchMessagesResponse& response, int64_t me) {
  Json messages = Json::array();
  for (const api::v1::Message& message : response.messages()) {
    messages.push_back(ToMessage(message, me));
  }
  Json out = Json::object();
  out["messages"] = std::move(messages);
  // The service's page token is passed through unchanged for the next request.
  out["next"] = response.next_page_token();
  return out;
}

Json MessagePage(Json messages, bool has_more) {
  return {{"messages", std::move(messages)}, {"hasMore", has_more}};
}

Json ThreadPage(Json replies, bool has_more, int32_t total, const std::string& next_cursor) {
  return {{"replies", std::move(replies)},
          {"hasMore", has_more},
          {"total", total},
          {"nextCursor", next_cursor}};
}

// ---- Event payloads ----

Json ToChangedNotice(const ChangedNotice& n) {
  Json out = Json::object();
  // Written first and only when true, which is the form the event test expects; other notices have
  // no such key.
  if (n.access_lost) out["accessLost"] = true;
  out["chatId"] = n.chat_id;
  out["messageId"] = n.message_id;
  out["parentId"] = n.parent_id;
  return out;
}

Json ToDeletedMessage(const DeletedMessage& d) {
  // Two pairs that start with a string still make an object here, not an array of arrays.
  return {{"chatId", d.chat_id}, {"messageId", d.message_id}};
}

Json ToThreadContentNotice(const ThreadContentNotice& n) {
  // The pairs read row by row, left to right, and that is the key order the event test compares.
  return {{"chatId", n.chat_id},  {"parentId", n.parent_id}, {"replyId", n.reply_id},
          {"content", n.content}, {"status", n.status},      {"sequence", n.sequence}};
}

Json ToThreadReplyNotice(const ThreadReplyNotice& n) {
  return {{"chatId", n.chat_id},  {"parentId", n.parent_id}, {"replyId", n.reply_id},
          {"deleted", n.deleted}, {"count", n.count},        {"senderName", n.sender_name},
          {"preview", n.preview}, {"mine", n.mine}};
}

Json ToTyping(const Typing& t) {
  return {{"chatId", t.chat_id}, {"userId", t.user_id}, {"name", t.name},
          {"bot", t.bot},        {"active", t.active},  {"status", t.status}};
}

}  // namespace chat
