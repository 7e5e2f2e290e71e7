// The backend's page records against desktop-app/page_records.json, the one
// description of their keys and value types that the page's types are
// generated from and checked against too (frontend/src/lib/bridge/
// types.test.ts). Each record is built by the real writer under
// chat/records/ from sample values; a key renamed, added, dropped or moved,
// or a value of another type than described, on this side fails here; one
// changed on the page's side fails there.
#include <google/protobuf/text_format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/v1/message_service.pb.h"
#include "desktop-app/internal/chat/records/account_records.h"
#include "desktop-app/internal/chat/records/agent_records.h"
#include "desktop-app/internal/chat/records/community_records.h"
#include "desktop-app/internal/chat/records/discover_records.h"
#include "desktop-app/internal/chat/records/message_records.h"
#include "desktop-app/internal/chat/records/personal_bot_records.h"
#include "desktop-app/internal/chat/records/records.h"
#include "desktop-app/internal/chat/records/shared_records.h"
#include "desktop-app/internal/chat/records/update_records.h"
#include "desktop-app/internal/chat/records/workspace_records.h"

namespace chat::testing {
namespace {

namespace v1 = api::v1;
using Json = nlohmann::ordered_json;

// One key of a kind: "key?" in the file is optional (written only
// sometimes), "~key" one the page's type leaves undeclared, which the
// backend writes all the same; `type` is the page's type of its value.
struct PageKey {
  // The key as it appears in a record, with the file's markers taken off: "~key?" is kept here as
  // "key".
  std::string name;
  bool optional = false;
  // May be a union such as "string | null"; it is split only when a value is checked, in Typed. It
  // stays empty when the description gives no type text.
  std::string type;
};
using PageRecords = std::map<std::string, std::vector<PageKey>>;

// The kinds the page's types describe that are written inside an area's
// operation, with no writer of their own to call here. None: every kind
// has its writer under chat/records/, sampled below.
const std::set<std::string> kWrittenInsideOperations = {};

// Returns the kinds sorted by name, each with its keys in the file's order, which is the order the
// tests demand of a record. Failures are reported without stopping the test, because gtest's
// ASSERT macros cannot be used in a function that returns a value.
PageRecords ReadPageRecords() {
  const char* source = std::getenv("CORVA_SOURCE_DIR");
  // A missing variable fails the test here, but the function still goes on with "." as the root,
  // since building a std::string from a null pointer is undefined.
  EXPECT_NE(source, nullptr) << "CORVA_SOURCE_DIR names the source tree";
  std::ifstream in(std::string(source == nullptr ? "." : source) +
                   "/desktop-app/page_records.json");
  // In the file's order: the keys are written in it.
  Json file = Json::parse(in, nullptr, /*allow_exceptions=*/false);
  PageRecords out;
  // With exceptions off, a missing or malformed file parses to a discarded value, which is no
  // object. That has to be tested first, since file["records"] on a text or a list would throw; an
  // absent "records" reads as null and fails the second test.
  if (!file.is_object() || !file["records"].is_object()) {
    // The failure must be recorded here: the tests that loop over the described kinds would find
    // nothing to check in an empty map and pass.
    ADD_FAILURE() << "desktop-app/page_records.json is unreadable";
    return out;
  }
  // An entry of `out` comes into being with its first key, so a kind described with an empty
  // "keys" object does not appear in the result and counts as not described.
  for (const auto& [kind, record] : file["records"].items()) {
    if (!record.is_object() || !record["keys"].is_object()) {
      ADD_FAILURE() << kind << " has no keys";
      continue;
    }
    for (const auto& [key, value] : record["keys"].items()) {
      PageKey k{key};
      // The leading mark goes before the trailing one, so "~seen?" becomes "seen" and optional.
      // The '~' leaves no trace in PageKey: such a key is required of the backend like one without
      // the mark, unless it also ends in '?'.
      if (k.name.starts_with('~')) k.name.erase(0, 1);
      if (k.name.ends_with('?')) {
        k.name.pop_back();
        k.optional = true;
      }
      // A key's value is either the type's text itself or an object that holds it under "type".
      // Anything else is reported and stored as an empty type, which TypedPart then reports as no
      // record type wherever the key is written.
      const Json& type = value.is_object() ? value["type"] : value;
      if (!type.is_string()) ADD_FAILURE() << kind << "." << key << " has no type";
      k.type = type.is_string() ? type.get<std::string>() : "";
      out[kind].push_back(std::move(k));
    }
  }
  return out;
}

// The result is in the order of writing because ordered_json keeps insertion order. With plain
// nlohmann::json the keys would come out sorted, and the order checks built on this would mean
// nothing.
std::vector<std::string> KeysOf(const nlohmann::ordered_json& record) {
  std::vector<std::string> out;
  for (const auto& [key, value] : record.items()) out.push_back(key);
  return out;
}

// Fails unless `record` has exactly the keys described for `kind`, in their
// order; an optional key may be absent.
void ExpectDescribed(const PageRecords& records, const std::string& kind,
                     const nlohmann::ordered_json& record) {
  SCOPED_TRACE(kind);
  // The ASSERT macros leave only this function, so the calling test still goes on to its next
  // sample.
  ASSERT_TRUE(record.is_object()) << record.dump();
  auto described = records.find(kind);
  ASSERT_NE(described, records.end()) << "not in page_records.json";
  std::vector<std::string> wanted;
  // An optional key is expected just when the record has it. For the keys a, b? and c, a record
  // {a, c} gives wanted [a, c] and passes; {c, a} fails by order, and {a, c, d} fails because d
  // never gets into `wanted`.
  for (const PageKey& key : described->second) {
    if (!key.optional || record.contains(key.name)) wanted.push_back(key.name);
  }
  EXPECT_EQ(KeysOf(record), wanted);
}

std::string Trim(std::string text) {
  // Only spaces are trimmed. For "  string " first is 2 and the last non-space is at 7, so 7 - 2 +
  // 1 = 6 characters are kept. Text of spaces alone has to return early, as substr would throw on
  // npos as its start.
  const auto first = text.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// Whether `value` has the page's type `type` (page_records.json: value
// types, 'literals', kinds of the file, X[] of them and unions); the
// problems found go to `problems`, named by `where`. A record of a kind is
// checked key by key and value by value too, so a nested record holds.
bool Typed(const PageRecords& records, const std::string& type, const Json& value,
           const std::string& where, std::vector<std::string>& problems);

// The problems of `record` as a `kind`: a key missing, unknown or out of
// order, or a value of another type than described.
std::vector<std::string> TypeProblems(const PageRecords& records, const std::string& kind,
                                      const Json& record, const std::string& where = "") {
  std::vector<std::string> problems;
  // The path that names a problem. It starts as the kind and grows by key and index on the way
  // down, so a fault deep in a page reads like "ChatPage.chats[0].unread".
  const std::string at = where.empty() ? kind : where;
  auto described = records.find(kind);
  if (described == records.end()) return {at + ": no kind " + kind};
  if (!record.is_object()) return {at + ": not an object but " + record.dump()};
  std::vector<std::string> wanted;
  for (const PageKey& key : described->second) {
    if (key.optional && !record.contains(key.name)) continue;
    // A required key goes into `wanted` even when the record lacks it, so the comparison of keys
    // at the end reports it. Its value is then skipped, because indexing a const object with a
    // missing key is undefined.
    wanted.push_back(key.name);
    if (!record.contains(key.name)) continue;
    (void)Typed(records, key.type, record[key.name], at + "." + key.name, problems);
  }
  // One comparison covers missing, unknown and misplaced keys; the message shows the keys the
  // record really has.
  if (KeysOf(record) != wanted) problems.push_back(at + ": keys " + Json(KeysOf(record)).dump());
  return problems;
}

// Checks one alternative of a union. False lets Typed try the next alternative; true means this
// one has claimed the value, though `problems` may have grown by what is wrong inside it.
bool TypedPart(const PageRecords& records, const std::string& part, const Json& value,
               const std::string& where, std::vector<std::string>& problems) {
  // The suffix is looked at before the plain names and takes off one outer pair of brackets:
  // "string[][]" is a list whose elements are checked as "string[]". An empty list passes, having
  // no element to check.
  if (part.ends_with("[]")) {
    if (!value.is_array()) return false;
    const std::string element = part.substr(0, part.size() - 2);
    bool all = true;
    for (size_t i = 0; i < value.size(); ++i) {
      // &= does not short-circuit, so each bad element is reported with its index. For [1, "a"] as
      // number[], element [1] is reported first, and Typed then reports the whole list as no
      // number[].
      all &= Typed(records, element, value[i], where + "[" + std::to_string(i) + "]", problems);
    }
    return all;
  }
  if (part == "string") return value.is_string();
  // Whole and fractional numbers both count, so 30 and 1.5 pass alike.
  if (part == "number") return value.is_number();
  if (part == "boolean") return value.is_boolean();
  if (part == "null") return value.is_null();
  // A literal is a text in single quotes: for 'error', 7 characters long, the 5 between the quotes
  // are compared. The size test keeps a lone quote, which is its own front and back, from making
  // size() - 2 wrap around.
  if (part.size() >= 2 && part.front() == '\'' && part.back() == '\'') {
    return value.is_string() && value.get<std::string>() == part.substr(1, part.size() - 2);
  }
  if (records.contains(part)) {
    if (!value.is_object()) return false;
    // TypeProblems calls Typed for each key it finds, which leads back here, so records are
    // followed to whatever depth they nest. `where` is passed on so that the inner problems keep
    // the full path.
    std::vector<std::string> inner = TypeProblems(records, part, value, where);
    problems.insert(problems.end(), inner.begin(), inner.end());
    return true;  // an object of the kind; its own problems are listed
  }
  // A mistake in the description rather than in the record, such as a misspelt kind. Returning
  // true keeps Typed from adding a second complaint about the value.
  problems.push_back(where + ": the type " + part + " is no record type");
  return true;
}

bool Typed(const PageRecords& records, const std::string& type, const Json& value,
           const std::string& where, std::vector<std::string>& problems) {
  std::vector<std::string> parts;
  // Splits at each '|': "string | null" has its bar at 7, giving "string " and then " null", both
  // trimmed. The split comes before the brackets are read, so "string|null[]" means a text or a
  // list of nulls, not a list of either.
  for (size_t start = 0;;) {
    const size_t bar = type.find('|', start);
    parts.push_back(Trim(type.substr(start, bar == std::string::npos ? bar : bar - start)));
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  // The first alternative that claims the value decides. Since a record kind claims any object, an
  // object in a union of several kinds is judged by the kind written first.
  for (const std::string& part : parts) {
    if (TypedPart(records, part, value, where, problems)) return true;
  }
  problems.push_back(where + ": " + value.dump() + " is no " + type);
  return false;
}

// Text format rejects field names the message does not have, so a field renamed in the proto shows
// up here with the text that still uses the old name. The failure does not stop the test, and the
// message is returned as it stands.
template <class T>
T Parse(const std::string& text) {
  T out;
  EXPECT_TRUE(google::protobuf::TextFormat::ParseFromString(text, &out)) << text;
  return out;
}

// One record as a writer of the backend builds it.
struct Sample {
  // The kind to look up in the description; several samples may share one when different writers,
  // or different cases of one writer, build it.
  std::string kind;
  // Free text for the failure trace, nothing looks it up, so it may carry a note such as "without
  // a reply".
  std::string writer;
  Json record;
};

// Every writer of a record kind that the page reads, on values that make it
// write all it can (optional keys included), and the records nested in them.
std::vector<Sample> Samples() {
  // A fixed moment instead of the current time, so that the samples do not differ from run to run.
  const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1714566896));
  std::vector<Sample> out;
  // The record is taken by value: a variable such as chat_page is copied into the sample and can
  // still be indexed for its nested records afterwards.
  auto add = [&out](std::string kind, std::string writer, Json record) {
    out.push_back({std::move(kind), std::move(writer), std::move(record)});
  };

  // Conversations and messages.
  const auto chat = Parse<v1::Chat>(R"pb(chat_id: "c" title: "T")pb");
  add("Chat", "ToChat", ToChat(chat, now));
  // The page is given one chat so that there is a nested record to sample as well. The same
  // pattern recurs below: keep the page, add it, then add an element of each of its lists under
  // the element's own kind.
  Json chat_page = ChatPage(Json::array({ToChat(chat, now)}), 30);
  add("ChatPage", "ChatPage", chat_page);
  add("Chat", "ChatPage.chats", chat_page["chats"][0]);

  const auto message = Parse<v1::Message>(
      R"pb(chat_id: "c"
           message_id: 11
           sender_id: 7
           content: "hello"
           sender_type: SENDER_TYPE_USER
           message_type: MESSAGE_TYPE_TEXT
           content_type: "TX"
           edit_revision: 2
           edited_at { seconds: 1714566900 }
           reaction_summary { reactions { emoji: "x" count: 1 } }
           thread_indicator { reply_count: 4 })pb");
  Json own = ToMessage(message, 7);
  add("Message", "ToMessage", own);
  // The reaction and the thread indicator in the message above are there for these two samples.
  // Without them the lookups could yield null, which both writer tests reject as no object.
  add("EmojiReaction", "ToMessage.reactions", own["reactions"][0]);
  add("ThreadInfo", "ToMessage.thread", own["thread"]);
  // The message's sender_id is 7, so passing 7 above and 8 here takes ToMessage through both its
  // own and someone else's message.
  add("Message", "ToMessage, someone else's", ToMessage(message, 8));
  const auto reply = Parse<v1::ThreadReply>(
      R"pb(id: 21
           user_id: 7
           type: "text"
           sender_type: SENDER_TYPE_USER
           content_type: "TX"
           status: "OK"
           edit_revision: 1
           edited_at { seconds: 1714566899 })pb");
  add("Message", "ToReply", ToReply(reply, "c", 7));
  add("Message", "SentMessage", SentMessage(12, "c", "hi", now));
  add("MessagePage", "MessagePage", MessagePage(Json::array({own}), true));
  add("ThreadPage", "ThreadPage", ThreadPage(Json::array(), false, 3, "next"));
  const auto indicator = Parse<v1::ThreadIndicator>(R"pb(reply_count: 2)pb");
  add("ThreadInfo", "ToThreadInfo", ToThreadInfo(&indicator));
  const auto files = Parse<v1::Message>(
      R"pb(file_attachments {
             id: 1
             file_type: FILE_TYPE_IMAGE
             storage_url: "https://s/a.png"
             metadata { original_filename: "a.png" mime_type: "image/png" file_size: 1 }
           }
           link_previews { url: "https://h/" title: "T" image_ratio: 1.5 })pb");
  add("Attachment", "ToAttachments", ToAttachments(files.file_attachments())[0]);
  add("LinkPreview", "ToPreviews", ToPreviews(files.link_previews(), false)[0]);
  const auto reactions =
      Parse<v1::MessageReactionSummary>(R"pb(reactions { emoji: "x" count: 2 })pb");
  add("EmojiReaction", "ToReactions", ToReactions(&reactions)[0]);

  // Edits, polls, account security.
  const auto edits = Parse<v1::ListMessageEditsResponse>(R"pb(edits {
                                                                revision: 1
                                                                content: "a"
                                                                edited_at { seconds: 1 }
                                                              })pb");
  Json edit_page = MessageEditPage(edits.edits(), true);
  add("MessageEditPage", "MessageEditPage", edit_page);
  add("MessageEdit", "MessageEditPage.edits", edit_page["edits"][0]);
  add("MessageEdit", "ToMessageEdit", ToMessageEdit(edits.edits(0)));
  Json poll = ToPoll(Parse<v1::Poll>(R"pb(id: 1
                                          question: "Q"
                                          options { id: 2 text: "A" })pb"));
  add("DesktopPoll", "ToPoll", poll);
  add("DesktopPollOption", "ToPoll.options", poll["options"][0]);
  // An empty message is enough where only the keys and value types matter. Should such a kind have
  // optional keys that an empty message leaves out, SomeSampleWritesEachOptionalKey names them.
  add("DesktopSession", "ToDesktopSession", ToDesktopSession(v1::Session()));
  add("DesktopLinkedAccount", "ToLinkedAccount", ToLinkedAccount(v1::LinkedAccount()));
  add("DesktopDeletion", "ToDeletion", ToDeletion(v1::GetAccountDeletionStatusResponse()));

  // The signed-in user, rows and pages.
  add("Profile", "ToProfile", ToProfile({.user_id = 7, .name = "Ann"}));
  WorkspacePage page{.rows = {WorkspaceRow{.id = "1"}}, .next = "n", .has_more = true};
  Json workspace_page = ToWorkspacePage(page);
  add("WorkspacePage", "ToWorkspacePage", workspace_page);
  add("WorkspaceRow", "ToWorkspaceRow", workspace_page["rows"][0]);
  SavedAccountPage saved;
  saved.rows.push_back(SavedAccountRow{});
  Json saved_page = ToSavedAccountPage(saved);
  add("SavedAccountPage", "ToSavedAccountPage", saved_page);
  add("SavedAccountRow", "ToSavedAccountPage.rows", saved_page["rows"][0]);
  const auto user = Parse<v1::User>(R"pb(user_id: 7 username: "ann")pb");
  Json profile = WorkspaceProfile(&user);
  add("WorkspaceProfile", "WorkspaceProfile", profile);
  add("Profile", "WorkspaceProfile.profile", profile["profile"]);
  // The case without a user must keep to the same description as the one above: required keys have
  // to be written even when there is nobody to describe.
  add("WorkspaceProfile", "WorkspaceProfile of nobody", WorkspaceProfile(nullptr));
  Json details = ToWorkspaceChatDetails(Parse<v1::GetChatResponse>(R"pb(chat { chat_id: "c" }
                                                                        capabilities {})pb"),
                                        now);
  add("WorkspaceChatDetails", "ToWorkspaceChatDetails", details);
  add("Chat", "ToWorkspaceChatDetails.chat", details["chat"]);

  // Bookmarks and discovery.
  add("DesktopBookmark", "DesktopBookmark", DesktopBookmark(v1::Bookmark()));
  add("DesktopBookmark", "DesktopWebBookmark", DesktopWebBookmark(v1::WebBookmark()));
  const auto article = Parse<v1::RecommendedArticle>(R"pb(feed_item_id: 3
                                                          canonical_url: "https://a/"
                                                          image_url: "https://a/i.png")pb");
  const auto participation = Parse<v1::ArticleParticipation>(R"pb(feed_item_id: 3)pb");
  add("DesktopArticle", "DesktopCard", DesktopCard(article, participation));
  add("DesktopArticle", "DesktopParticipation", DesktopParticipation(participation));
  add("DesktopArticleComment", "DesktopComment", DesktopComment(v1::ArticleComment()));
  Json preferences =
      ToDiscoveryPreferences(Parse<v1::GetDiscoveryPreferencesResponse>(R"pb(preferences {}
                                                                             interests {})pb"));
  add("DesktopDiscoveryPreferences", "ToDiscoveryPreferences", preferences);
  add("WorkspaceRow", "ToDiscoveryPreferences.interests", preferences["interests"][0]);
  // One card with one update with one source: each level needs an element, because the samples
  // below index [0] at every one of them.
  Json topics = ToTopicPage(Parse<v1::ListTopicDiscoveryResponse>(R"pb(enabled: true
                                                                       cards {
                                                                         key: "k"
                                                                         updates {
                                                                           id: "u"
                                                                           sources { title: "S" }
                                                                         }
                                                                       })pb"));
  add("TopicPage", "ToTopicPage", topics);
  add("TopicCard", "ToTopicPage.cards", topics["cards"][0]);
  add("TopicUpdate", "ToTopic.updates", topics["cards"][0]["updates"][0]);
  add("TopicSource", "ToTopic.updates.sources", topics["cards"][0]["updates"][0]["sources"][0]);

  // Managed agents and the agent connector.
  auto managed = DecodeManagedState(
      nlohmann::json::parse(R"({"providers": [{}], "connections": [{}], "connection": {}})"));
  // A failed decode is reported here, and the `if` then keeps the empty result from being
  // dereferenced, so the remaining samples are still built.
  EXPECT_TRUE(managed.has_value());
  if (managed) {
    add("ManagedAgentState", "DecodeManagedState", *managed);
    add("ManagedProvider", "DecodeManagedState.providers", (*managed)["providers"][0]);
    add("ManagedConnection", "DecodeManagedState.connections", (*managed)["connections"][0]);
    add("ManagedConnection", "DecodeManagedState.connection", (*managed)["connection"]);
  }
  auto connection = AgentConnectionFromReply(
      nlohmann::json::parse(R"({"ok": true, "result": {"bot_id": "5", "owner_id": "7",
          "enabled": true, "last_seen_at": null, "queue_depth": 0,
          "transport_token": "t", "mcp_token": "m"}})"),
      "5", "7", /*with_credentials=*/true, "{}");
  EXPECT_TRUE(connection.has_value());
  if (connection) add("AgentConnection", "AgentConnectionFromReply", *connection);

  // Updates.
  add("UpdateStatus", "ToUpdateStatus",
      ToUpdateStatus({.state = "error", .message = "m", .last_update = "rolled back"}));

  // Event payloads.
  add("NewMessage", "ToNewMessage", ToNewMessage({.chat_id = "c", .message_id = "1"}));
  // In the open conversation the stream's dispatch adds the record after the
  // notice's keys (chat_stream_test checks the event it emits).
  auto with_record = ToNewMessage({.chat_id = "c", .message_id = "1"});
  // Assigning a key that an ordered object lacks appends it, so the description of NewMessage has
  // to list "message" after the notice's keys.
  with_record["message"] = ToMessage(api::v1::Message(), 0);
  add("NewMessage", "ToNewMessage with the open conversation's record", with_record);
  add("ChangedNotice", "ToChangedNotice", ToChangedNotice({.access_lost = true, .chat_id = "c"}));
  add("DeletedMessage", "ToDeletedMessage", ToDeletedMessage({.chat_id = "c"}));
  add("ThreadReplyNotice", "ToThreadReplyNotice", ToThreadReplyNotice({.chat_id = "c"}));
  add("ThreadContentNotice", "ToThreadContentNotice", ToThreadContentNotice({.chat_id = "c"}));
  add("Typing", "ToTyping", ToTyping({.chat_id = "c"}));
  add("OpenTarget", "ToOpenTarget", ToOpenTarget({.chat_id = "c", .thread_id = "9"}));

  // Written for one operation each.
  add("LapsedAccount", "ToLapsedAccount",
      ToLapsedAccount({.user_id = 9, .name = "Bob", .identifier = "bob@example.com"}));
  Json search = MessageSearchPage(
      Parse<v1::SearchMessagesResponse>(R"pb(messages { chat_id: "c" message_id: 3 }
                                             next_page_token: "t")pb"),
      7);
  add("MessageSearchPage", "MessageSearchPage", search);
  add("Message", "MessageSearchPage.messages", search["messages"][0]);
  Json bookmarks = DesktopBookmarkPage(
      Json::array({DesktopBookmark(v1::Bookmark()), DesktopWebBookmark(v1::WebBookmark())}), "n");
  add("DesktopBookmarkPage", "DesktopBookmarkPage", bookmarks);
  add("DesktopArticlePage", "DesktopArticlePage",
      DesktopArticlePage(Json::array({DesktopCard(article, participation)}), "n", {"en"}, false));
  // The page's other case, empty and with the last flag set; it has to fit the same description as
  // the filled one.
  add("DesktopArticlePage", "DesktopArticlePage, to restart",
      DesktopArticlePage(Json::array(), "", {}, true));
  add("DesktopCommentPage", "DesktopCommentPage",
      DesktopCommentPage(Parse<v1::ListArticleCommentsResponse>(R"pb(comments { id: 1 }
                                                                     next_cursor: "n")pb")));
  add("TopicCheck", "ToTopicCheck",
      ToTopicCheck(Parse<v1::RefreshTopicWatchResponse>(R"pb(card { key: "k" }
                                                             queued: true)pb")));
  PersonalEnvelope envelope{
      .access = PersonalAccessWire{.status = "approved", .revision = 2, .max_bots = 3},
      .providers = {{.id = "muse", .name = " "}, {.id = "elsewhere"}},
      .bots = {{.bot_id = 5, .revision = 1, .status = "ready"}}};
  Json state = ToPersonalBotState(envelope, 0, true);
  add("PersonalBotState", "ToPersonalBotState", state);
  // `access` is dereferenced and bots[0] indexed below, so the envelope above must keep an access
  // and at least one bot.
  add("PersonalBotAccess", "ToPersonalBotAccess", ToPersonalBotAccess(*envelope.access));
  add("PersonalBotProvider", "ToPersonalBotState.providers", state["providers"][0]);
  add("PersonalBot", "ToPersonalBot", ToPersonalBot(envelope.bots[0]));
  add("PersonalBotRun", "ToPersonalBotRun",
      ToPersonalBotRun({.id = "1", .bot_id = "5", .state = "running", .reply_id = "8"}));
  // Paired with the sample above, which has a reply_id, so that the run is checked both with and
  // without one.
  add("PersonalBotRun", "ToPersonalBotRun without a reply", ToPersonalBotRun({.id = "1"}));
  return out;
}

TEST(PageRecords, EveryWriterWritesTheDescribedKeysInOrder) {
  const PageRecords records = ReadPageRecords();
  for (const Sample& sample : Samples()) {
    // The trace names the writer, which tells apart samples of one kind: "Message" alone comes
    // from ToMessage, ToReply, SentMessage and a search page.
    SCOPED_TRACE("written by " + sample.writer);
    ExpectDescribed(records, sample.kind, sample.record);
  }
}

TEST(PageRecords, EveryWriterWritesTheDescribedTypes) {
  const PageRecords records = ReadPageRecords();
  for (const Sample& sample : Samples()) {
    SCOPED_TRACE("written by " + sample.writer);
    // Comparing with an empty list, rather than asking empty(), makes gtest print the problems
    // found when it fails.
    EXPECT_EQ(TypeProblems(records, sample.kind, sample.record), std::vector<std::string>{});
  }
}

// The type check against planted records of the wrong shape: a check that
// let every value through would pass as quietly as sound writers.
TEST(PageRecords, TheTypeCheckFindsPlantedFaults) {
  const PageRecords records = ReadPageRecords();
  const Json profile = ToProfile({.user_id = 7});
  // One chat is needed here, as a case below takes chat_page["chats"][0] and spoils a value in it.
  const Json chat_page =
      ChatPage(Json::array({ToChat(Parse<v1::Chat>(R"pb(chat_id: "c")pb"), {})}), 0);
  // Works on a copy, so the cases do not affect each other. Overwriting an existing key keeps its
  // place, so only the value's type is wrong; a key the record lacks would be appended and could
  // be reported as a fault of the keys instead.
  auto with = [](Json record, const std::string& key, Json value) {
    record[key] = std::move(value);
    return record;
  };
  struct Case {
    std::string what, kind;
    Json record;
    // Whether TypeProblems should find nothing. The sound cases matter as much as the faulty ones:
    // a check that rejected everything would otherwise pass.
    bool sound;
  };
  const std::vector<Case> cases = {
      {"a sound profile", "Profile", profile, true},
      {"a number for a text", "Profile", with(profile, "userId", 7), false},
      {"null for a text", "Profile", with(profile, "name", nullptr), false},
      {"a sound page of chats", "ChatPage", chat_page, true},
      {"a text in a list of records", "ChatPage", with(chat_page, "chats", Json::array({"c"})),
       false},
      {"a nested record's wrong value", "ChatPage",
       with(chat_page, "chats", Json::array({with(chat_page["chats"][0], "unread", "1")})), false},
      {"a flag for a number", "ChatPage", with(chat_page, "nextOffset", true), false},
      {"a state of the literals", "UpdateStatus", ToUpdateStatus({.state = "ready"}), true},
      {"a state outside the literals", "UpdateStatus", ToUpdateStatus({.state = "done"}), false},
      {"null where a record or null is", "Message",
       with(ToMessage(v1::Message(), 0), "thread", nullptr), true},
      {"a list where a record or null is", "Message",
       with(ToMessage(v1::Message(), 0), "thread", Json::array()), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TypeProblems(records, c.kind, c.record).empty(), c.sound) << c.what;
  }
}

TEST(PageRecords, SomeSampleWritesEachOptionalKey) {
  // Else a key the backend stopped writing, or writes under a new name only
  // in a case no sample reaches, would pass as merely absent.
  const PageRecords records = ReadPageRecords();
  // The keys are gathered per kind over all its samples, so for an optional key b? the samples {a}
  // and {a, b} together are enough, while two samples {a} fail.
  std::map<std::string, std::set<std::string>> written;
  for (const Sample& sample : Samples()) {
    for (const std::string& key : KeysOf(sample.record)) written[sample.kind].insert(key);
  }
  for (const auto& [kind, keys] : records) {
    // A kind with no sample is left to the last test; here it would only repeat that failure for
    // each of its optional keys.
    if (!written.contains(kind)) continue;
    for (const PageKey& key : keys) {
      if (key.optional) {
        EXPECT_TRUE(written[kind].contains(key.name)) << kind << "." << key.name;
      }
    }
  }
}

// A kind added to the description has to be given a writer's sample here,
// or a place in kWrittenInsideOperations.
TEST(PageRecords, EveryDescribedKindIsSampledOrNamedAsWrittenInsideAnOperation) {
  std::set<std::string> sampled;
  for (const Sample& sample : Samples()) sampled.insert(sample.kind);
  std::set<std::string> described;
  for (const auto& [kind, keys] : ReadPageRecords()) {
    described.insert(kind);
    // Unequal flags mean exactly one of the two holds. Both true is a stale entry in the list,
    // both false a kind nobody checks, and the message tells which.
    EXPECT_NE(sampled.contains(kind), kWrittenInsideOperations.contains(kind))
        << kind
        << (sampled.contains(kind) ? " is sampled and also listed as written inside"
                                   : " has neither a sample nor a place in the list");
  }
  // The other direction: a name in the list that the description does not have would never be met
  // by the loop above. Sampled kinds need no such check, as ExpectDescribed already fails on an
  // unknown one.
  for (const std::string& kind : kWrittenInsideOperations) {
    EXPECT_TRUE(described.contains(kind)) << kind << " is not in page_records.json";
  }
}

}  // namespace
}  // namespace chat::testing
