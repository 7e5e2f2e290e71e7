/*
 * Checks arguments that arrive from the page and reshapes protocol messages into rows or JSON. The
 * checks either answer yes or no, or return the cleaned list or the error text to show, stopping
 * at the first bad entry. Row builders start from an empty WorkspaceRow and set what their message
 * offers; ToWorkspaceRow later gives such a row its JSON form, as the discovery interests show.
 * Topic cards are built from the inside out, sources into updates into a card, and both the page
 * and the check answer reuse ToTopic. Nothing is kept between calls.
 */
#include "desktop-app/internal/chat/records/workspace_records.h"

#include <limits>
#include <unordered_set>

#include "desktop-app/internal/chat/base/helpers.h"
#include "desktop-app/internal/chat/base/ids.h"
#include "desktop-app/internal/chat/base/texts.h"
#include "desktop-app/internal/chat/records/records.h"
#include "internal/messagecontent/messagecontent.h"

namespace chat {
namespace {

namespace v1 = api::v1;

constexpr size_t kMaxNewChatMembers = 49;
constexpr size_t kMaxFeedLanguages = 10;
// Compared with size(), so in bytes, while the report limit below counts code points: non-ASCII
// text uses up this one faster.
constexpr size_t kMaxLanguageBytes = 35;
constexpr size_t kInviteCodeLength = 12;
constexpr size_t kMaxReportDetails = 2000;

// The first non-empty text, or empty text.
std::string FirstOf(std::initializer_list<std::string_view> texts) {
  // Only zero length counts as empty here; a text of spaces is still chosen.
  for (std::string_view text : texts) {
    if (!text.empty()) return std::string(text);
  }
  return "";
}

// A missing key and a key stored with empty text look the same to the caller, which lets FirstOf
// skip both.
std::string Reference(const v1::InAppNotification& n, const std::string& key) {
  auto it = n.reference_data().find(key);
  return it == n.reference_data().end() ? "" : it->second;
}

}  // namespace

std::optional<int64_t> NextOffset(int64_t cursor, int64_t count) {
  int64_t next = 0;
  // The builtin reports overflow instead of wrapping: 40 and 20 give 60, while the largest int64_t
  // and 1 give nullopt.
  if (__builtin_add_overflow(cursor, count, &next)) return std::nullopt;
  return next;
}

bool ConversationArg(std::string_view chat_id) { return messagecontent::Trimmed(chat_id); }

Result<std::vector<int64_t>> NewChatMembers(std::string_view title,
                                            const std::vector<std::string>& member_ids) {
  // The count is taken before repeats are dropped, so 50 copies of one id are refused although
  // they would leave a single member. An empty list passes and yields an empty result.
  if (messagecontent::Blank(title) || member_ids.size() > kMaxNewChatMembers) {
    return std::unexpected(Error::Text(texts::kEnterTitleAndPeople));
  }
  std::vector<int64_t> out;
  std::unordered_set<int64_t> seen;
  for (const std::string& text : member_ids) {
    auto id = WorkspaceNumber(text, false);
    if (!id) return std::unexpected(id.error());
    // The set only remembers what was seen and the vector keeps the order: "7", "3", "7" becomes
    // 7, 3.
    if (seen.insert(*id).second) out.push_back(*id);
  }
  return out;
}

Result<std::vector<std::string>> FeedLanguages(const std::vector<std::string>& languages) {
  // An empty list passes, and repeated languages are kept and each count towards the limit.
  if (languages.size() > kMaxFeedLanguages) {
    return std::unexpected(Error::Text(texts::kChooseLanguages));
  }
  std::vector<std::string> out;
  for (const std::string& language : languages) {
    std::string_view trimmed = messagecontent::TrimSpace(language);
    // The length is measured after trimming, so " en " is stored as "en" and outer spaces never
    // push a language over the limit. One bad entry fails the whole call.
    if (trimmed.empty() || trimmed.size() > kMaxLanguageBytes) {
      return std::unexpected(Error::Text(texts::kInvalidLanguage));
    }
    out.emplace_back(trimmed);
  }
  return out;
}

bool InviteCodeArg(std::string_view code) {
  if (code.size() != kInviteCodeLength) return false;
  for (char c : code) {
    // Explicit ranges keep the test independent of the locale and avoid passing a negative char to
    // isalnum, which is undefined.
    bool alnum = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (!alnum) return false;
  }
  return true;
}

bool ReportArgs(int64_t reason, std::string_view details) {
  // The reason is compared as a 64-bit number, before any narrowing to the enum, so a huge value
  // cannot wrap into the valid range. Details may be empty, and "é" counts as one although it
  // takes two bytes.
  return reason >= v1::REPORT_REASON_SPAM && reason <= v1::REPORT_REASON_OTHER &&
         CodePoints(details) <= kMaxReportDetails;
}

WorkspaceRow WorkspaceUser(const v1::User* user) {
  WorkspaceRow row;
  if (user == nullptr) return row;
  row.id = row.user_id = DecimalOrEmpty(user->user_id());
  row.title = FirstOf({user->name(), user->username()});
  row.username = user->username();
  row.detail = user->bio();
  row.avatar = user->profile_image_url();
  return row;
}

nlohmann::ordered_json WorkspaceProfile(const v1::User* user) {
  // default_instance() is an immutable message that lives as long as the program, so the reference
  // stays valid and one path serves both cases without copying the user.
  const v1::User& u = user == nullptr ? v1::User::default_instance() : *user;
  // Not ToProfile: here a user id of 0 is written as empty text.
  nlohmann::ordered_json profile = {{"userId", DecimalOrEmpty(u.user_id())},
                                    {"name", u.name()},
                                    {"username", u.username()},
                                    {"email", u.email()},
                                    {"avatar", u.profile_image_url()}};
  return {{"profile", std::move(profile)}, {"bio", u.bio()}, {"discoverable", u.discoverable()}};
}

WorkspaceRow NotificationRow(const v1::InAppNotification& n) {
  WorkspaceRow row;
  row.id = DecimalOrEmpty(n.id());
  // Both parts are joined unconditionally: "ana" and "mention" give "ana · mention", and an empty
  // name leaves the separator in front.
  row.title = n.actor_username() + " \u00B7 " + n.type();
  // The strings Reference returns are temporaries that live until the end of this statement, and
  // FirstOf copies the chosen one, so no view outlives its text.
  row.detail = FirstOf(
      {Reference(n, "content"), Reference(n, "message_preview"), Reference(n, "chat_title")});
  row.avatar = n.actor_profile_image_url();
  // Reference values are already text and are copied as they stand: a "0" here stays "0", unlike
  // the numeric ids that pass through DecimalOrEmpty.
  row.chat_id = Reference(n, "chat_id");
  row.message_id = Reference(n, "message_id");
  row.thread_id = Reference(n, "parent_message_id");
  row.user_id = DecimalOrEmpty(n.actor_id());
  row.username = n.actor_username();
  row.read = n.is_read();
  return row;
}

WorkspaceRow ThreadRow(const v1::ThreadSummary& t) {
  WorkspaceRow row;
  // The parent id is joined to the conversation id, so chat "c1" with parent 42 gives "c1:42";
  // with parent 0 the colon remains, as "c1:".
  row.id = t.chat_id() + ":" + DecimalOrEmpty(t.parent_message_id());
  row.title = FirstOf({t.chat_title(), "Thread"});
  row.detail = t.parent_message_preview();
  row.chat_id = t.chat_id();
  row.message_id = row.thread_id = DecimalOrEmpty(t.parent_message_id());
  row.read = t.unread_count() == 0;
  return row;
}

WorkspaceRow MentionRow(const v1::MentionEntry& m) {
  WorkspaceRow row;
  // Reading an unset submessage gives its default instance, so an entry without a message, chat or
  // mentioner yields empty text and the fallbacks below rather than a null access.
  row.id = row.message_id = DecimalOrEmpty(m.message().message_id());
  row.title = FirstOf({m.chat().title(), "Mention"});
  row.detail = m.message().content();
  row.avatar = m.mentioner().profile_image_url();
  row.chat_id = FirstOf({m.message().chat_id(), m.chat().chat_id()});
  row.thread_id = DecimalOrEmpty(m.parent_message_id());
  row.user_id = DecimalOrEmpty(m.mentioner().user_id());
  row.read = m.is_read();
  return row;
}

WorkspaceRow SharedRow(const v1::SharedMediaItem& item) {
  WorkspaceRow row;
  row.id = item.item_key();
  row.title = FirstOf({item.title(), item.chat_title(), "Shared resource"});
  row.detail = FirstOf({item.message_content(), item.sender_name()});
  row.chat_id = item.chat_id();
  row.message_id = DecimalOrEmpty(item.message_id());
  // The reply id only decides whether the item belongs to a thread; the thread itself is named by
  // message_id. With message 10 and reply 12, both message_id and thread_id are "10"; with reply
  // 0, thread_id stays empty.
  if (item.thread_reply_id() > 0) row.thread_id = DecimalOrEmpty(item.message_id());
  row.url = item.url();
  return row;
}

nlohmann::ordered_json ToWorkspaceChatDetails(const v1::GetChatResponse& answer,
                                              std::chrono::system_clock::time_point now) {
  const v1::ChatSettingsCapabilities& caps = answer.capabilities();
  // The time is handed on to ToChat rather than read from the clock, so equal arguments give equal
  // records.
  return {{"chat", ToChat(answer.chat(), now)},
          {"description", answer.chat().description()},
          {"editMetadata", caps.edit_metadata()},
          {"manageIntegrations", caps.manage_integrations()},
          {"manageInvites", caps.manage_invites()},
          {"manageRoles", caps.manage_roles()},
          {"moderateMembers", caps.moderate_members()},
          {"deleteChat", caps.delete_chat()}};
}

WorkspaceRow MemberRow(const v1::ChatMember& member) {
  WorkspaceRow row;
  row.id = row.user_id = DecimalOrEmpty(member.user_id());
  row.title = row.username = member.username();
  row.detail = FirstOf({member.subname(), member.bio()});
  row.avatar = member.profile_image_url();
  row.role = member.role();
  return row;
}

WorkspaceRow BotRow(const v1::Bot& bot) {
  WorkspaceRow row;
  // Unlike in MemberRow, the id is not copied to user_id, which stays empty for a bot.
  row.id = DecimalOrEmpty(bot.id());
  row.title = bot.name();
  row.username = bot.username();
  row.detail = bot.description();
  row.avatar = bot.avatar_url();
  row.active = bot.is_active();
  return row;
}

nlohmann::ordered_json ToDiscoveryPreferences(const v1::GetDiscoveryPreferencesResponse& answer) {
  const v1::DiscoveryPreferences& p = answer.preferences();
  // Each list here starts as an explicit array, because one that its loop never fills would
  // otherwise be written as null.
  nlohmann::ordered_json categories = nlohmann::ordered_json::array();
  for (int64_t id : p.category_ids()) categories.push_back(DecimalOrEmpty(id));
  nlohmann::ordered_json languages = nlohmann::ordered_json::array();
  for (const std::string& language : p.languages()) languages.push_back(language);
  nlohmann::ordered_json hidden = nlohmann::ordered_json::array();
  for (const std::string& source : p.hidden_sources()) hidden.push_back(source);
  nlohmann::ordered_json interests = nlohmann::ordered_json::array();
  for (const v1::DiscoveryInterest& interest : answer.interests()) {
    // Interests take the full row shape, so their objects carry all the row keys with only id and
    // title filled.
    WorkspaceRow row;
    row.id = DecimalOrEmpty(interest.id());
    row.title = interest.name();
    interests.push_back(ToWorkspaceRow(row));
  }
  return {{"categories", std::move(categories)},
          {"languages", std::move(languages)},
          {"hiddenSources", std::move(hidden)},
          {"interests", std::move(interests)},
          {"completed", p.completed()}};
}

nlohmann::ordered_json ToTopic(const v1::TopicDiscoveryCard& card) {
  nlohmann::ordered_json updates = nlohmann::ordered_json::array();
  for (const v1::TopicDiscoveryUpdate& update : card.updates()) {
    nlohmann::ordered_json sources = nlohmann::ordered_json::array();
    for (const v1::TopicDiscoverySource& source : update.sources()) {
      // The braces make one object, since each element is a pair that begins with a string, and
      // push_back appends it to the array.
      sources.push_back({{"itemId", Decimal(source.feed_item_id())},
                         {"title", source.title()},
                         {"url", source.url()}});
    }
    // The has_checked_at() test matters: an unset checked_at() reads as a zero timestamp, which
    // would pass for a real time in 1970.
    updates.push_back(
        {{"id", update.id()},
         {"summary", update.summary()},
         {"question", update.next_question()},
         {"checkedAt", Timestamp(update.has_checked_at() ? &update.checked_at() : nullptr)},
         {"sources", std::move(sources)}});
  }
  // A missing reply is "0" here, not empty as thread ids are in the rows, so a reader must compare
  // with "0" rather than test for empty text.
  return {{"key", card.key()},
          {"watchId", card.watch_id()},
          {"chatId", Decimal(card.source_chat_id())},
          {"rootId", Decimal(card.source_message_id())},
          {"replyId", Decimal(card.source_reply_id())},
          {"title", card.title()},
          {"summary", card.summary()},
          {"question", card.next_question()},
          {"state", card.state()},
          {"notify", card.notify_updates()},
          {"updates", std::move(updates)}};
}

nlohmann::ordered_json ToTopicPage(const v1::ListTopicDiscoveryResponse& answer) {
  nlohmann::ordered_json cards = nlohmann::ordered_json::array();
  for (const v1::TopicDiscoveryCard& card : answer.cards()) cards.push_back(ToTopic(card));
  return {{"enabled", answer.enabled()}, {"cards", std::move(cards)}};
}

nlohmann::ordered_json ToTopicCheck(const v1::RefreshTopicWatchResponse& response) {
  // If the answer holds no card, ToTopic receives the default message and still writes every key,
  // with "0" for chatId, rootId and replyId and an empty updates array.
  return {{"card", ToTopic(response.card())}, {"queued", response.queued()}};
}

}  // namespace chat
