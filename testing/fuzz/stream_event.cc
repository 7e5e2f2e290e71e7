// The live stream's events: the input's first byte picks who receives the
// event, the rest is parsed as one ChatEventResponse, and the dispatch's
// action is built from it. Every page event must be a JSON object with the
// keys and types the page's event handlers read, identifiers in decimal
// form, text the page can take as UTF-8 and a size bounded by the event's;
// a notification must match the page event it comes with, and only this
// device's revocation may end the session.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/v1/stream_service.pb.h"
#include "desktop-app/internal/chat/records/event_records.h"

namespace {

namespace v1 = api::v1;
using Json = nlohmann::ordered_json;

enum class Kind { kText, kId, kBool, kNumber };

// The payload of each page event the stream sends: its keys in order. "id"
// keys hold decimal text or nothing.
const std::map<std::string, std::vector<std::pair<std::string, Kind>>>& Shapes() {
  static const auto* const kShapes =
      new std::map<std::string, std::vector<std::pair<std::string, Kind>>>{
          {"chat:message",
           {{"chatId", Kind::kText},
            {"messageId", Kind::kId},
            {"threadId", Kind::kId},
            {"senderName", Kind::kText},
            {"preview", Kind::kText},
            {"mine", Kind::kBool},
            {"muted", Kind::kBool}}},
          {"chat:changed",
           {{"chatId", Kind::kText}, {"messageId", Kind::kId}, {"parentId", Kind::kId}}},
          {"chat:message-deleted", {{"chatId", Kind::kText}, {"messageId", Kind::kId}}},
          {"thread:content",
           {{"chatId", Kind::kText},
            {"parentId", Kind::kId},
            {"replyId", Kind::kId},
            {"content", Kind::kText},
            {"status", Kind::kText},
            {"sequence", Kind::kId}}},
          {"thread:reply",
           {{"chatId", Kind::kText},
            {"parentId", Kind::kId},
            {"replyId", Kind::kId},
            {"deleted", Kind::kBool},
            {"count", Kind::kNumber},
            {"senderName", Kind::kText},
            {"preview", Kind::kText},
            {"mine", Kind::kBool}}},
          {"chat:typing",
           {{"chatId", Kind::kText},
            {"userId", Kind::kId},
            {"name", Kind::kText},
            {"bot", Kind::kBool},
            {"active", Kind::kBool},
            {"status", Kind::kText}}},
      };
  return *kShapes;
}

void Check(bool ok, const char* what) {
  if (!ok) {
    fprintf(stderr, "stream_event: %s\n", what);
    abort();
  }
}

// Base-10 text of a 64-bit value ("-" allowed, no leading zeros), or empty.
bool DecimalOrEmpty(const std::string& text) {
  if (text.empty()) return true;
  std::string_view digits = text;
  if (digits.front() == '-') digits.remove_prefix(1);
  if (digits.empty() || digits.size() > 19) return false;
  if (digits.size() > 1 && digits.front() == '0') return false;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

void CheckPayload(const chat::PageEvent& page, size_t input_size) {
  auto shape = Shapes().find(page.name);
  Check(shape != Shapes().end(), "an event name the page does not listen to");
  const Json& payload = page.payload;
  Check(payload.is_object(), "payload is not an object");
  const bool access_lost = payload.contains("accessLost");
  if (access_lost) {
    Check(page.name == "chat:changed" && payload.begin().key() == "accessLost" &&
              payload["accessLost"] == true,
          "accessLost out of place");
  }
  Check(payload.size() == shape->second.size() + (access_lost ? 1 : 0), "payload keys");
  auto it = payload.begin();
  if (access_lost) ++it;
  for (const auto& [key, kind] : shape->second) {
    Check(it.key() == key, "payload key missing or out of order");
    const Json& value = it.value();
    switch (kind) {
      case Kind::kText:
        Check(value.is_string(), "text field is not a string");
        break;
      case Kind::kId:
        Check(value.is_string() && DecimalOrEmpty(value.get<std::string>()),
              "identifier is not decimal text");
        break;
      case Kind::kBool:
        Check(value.is_boolean(), "flag is not a boolean");
        break;
      case Kind::kNumber:
        Check(value.is_number_integer(), "count is not an integer");
        break;
    }
    ++it;
  }
  // What the bridge sends: a strict dump throws on text that is not UTF-8.
  const std::string text = payload.dump();
  Check(Json::parse(text) == payload, "payload does not survive its JSON form");
  // No field is copied more than once; escaping grows a byte to at most six
  // ("\u0001"), and the fixed keys and ids need a little more.
  Check(text.size() <= 6 * input_size + 512, "payload larger than the event");
}

void CheckAction(const v1::ChatEventResponse& event, const chat::StreamEventAction& action,
                 int64_t me, const std::string& device_id, size_t input_size) {
  if (action.page) {
    CheckPayload(*action.page, input_size);
    // Nobody is shown their own typing.
    const Json& p = action.page->payload;
    if (action.page->name == "chat:typing" && p["bot"] == false) {
      Check(p["userId"] != (me == 0 ? std::string() : std::to_string(me)),
            "the user's own typing shown");
    }
  }

  const bool revoked = event.event_case() == v1::ChatEventResponse::kSessionRevokedEvent;
  Check(action.ends_session == (revoked && !device_id.empty() &&
                                event.session_revoked_event().device_id() == device_id),
        "session ended by an event that is not this device's revocation");
  if (revoked) Check(!action.page && !action.notification, "a revocation shown to the page");

  if (!action.notification) return;
  Check(action.page.has_value(), "a notification without a page event");
  const chat::NewMessage& n = action.notification->message;
  const Json& p = action.page->payload;
  Check(!n.mine && !n.muted, "a notification of the user's own or a muted message");
  Check(p["chatId"] == n.chat_id && p["senderName"] == n.sender_name && p["preview"] == n.preview,
        "notification differs from its page event");
  if (action.notification->in_thread) {
    Check(action.page->name == "thread:reply" && p["deleted"] == false && p["mine"] == false,
          "thread notification for a reply that is not someone else's new one");
    Check(p["replyId"] == n.message_id && p["parentId"] == n.thread_id && !n.thread_id.empty(),
          "thread notification names another reply");
    Check(!n.sender_name.empty(), "thread notification without a sender");
  } else {
    Check(action.page->name == "chat:message" && p["mine"] == false && p["muted"] == false,
          "notification for a message that is not someone else's unmuted one");
    Check(p["messageId"] == n.message_id && n.thread_id.empty(),
          "notification names another message");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The receiver: signed in as 42 or not known (0), on device "d-1" or one
  // without an identifier.
  const int64_t me = (data[0] & 1) != 0 ? 42 : 0;
  const std::string device_id = (data[0] & 2) != 0 ? "d-1" : "";
  v1::ChatEventResponse event;
  if (!event.ParseFromArray(data + 1, static_cast<int>(size - 1))) return 0;

  const chat::StreamEventAction action = chat::StreamEventActions(event, me, device_id);
  CheckAction(event, action, me, device_id, size);
  return 0;
}
