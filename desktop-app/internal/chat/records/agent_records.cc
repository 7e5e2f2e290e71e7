/*
 * Checks what passes between the page and the agent service in both directions. A request's text
 * is matched against a table of operations and comes back as a parsed body or a fault. Service
 * replies go through two stages: decoders check JSON types and copy just the members they know,
 * then the validators judge ids, owner and state. The validators need decoded records, because
 * they read members with calls that throw when one is absent or has another type. The setup text
 * for the agent's side is also built here.
 */
#include "desktop-app/internal/chat/records/agent_records.h"

#include <array>
#include <cstdint>
#include <initializer_list>
#include <set>
#include <vector>

#include "desktop-app/internal/chat/base/helpers.h"

namespace chat {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// ---- The page's request ----

struct AgentOperation {
  std::string_view name;
  // Copied into AgentRequest::mutation, so the caller learns from the checked request whether the
  // operation changes something.
  bool mutation;
  // The member names, exactly; each must appear once.
  std::vector<std::string_view> members;
};

// The table is built once, on the first call, and never changes. FindOperation can therefore
// return pointers into it, and its string views refer to literals that live as long as the
// program.
const std::vector<AgentOperation>& Operations() {
  static const std::vector<AgentOperation> kOperations = {
      {"list", false, {}},
      {"catalog", false, {}},
      {"create", true, {"idempotency_key", "provider", "name", "instructions", "allowed_chat_ids"}},
      {"update",
       true,
       {"connection_id", "expected_revision", "name", "instructions", "allowed_chat_ids"}},
      {"action", true, {"connection_id", "expected_revision", "action"}},
  };
  return kOperations;
}

constexpr std::array<std::string_view, 5> kAgentActions = {"verify", "pause", "resume",
                                                           "disconnect", "delete"};

// Names match exactly, so "List" is unknown. The returned pointer stays valid for the whole run.
const AgentOperation* FindOperation(std::string_view name) {
  for (const AgentOperation& op : Operations()) {
    if (op.name == name) return &op;
  }
  return nullptr;
}

// Tests the text and drops the parsed number; callers go on using the text itself, so an id is
// forwarded exactly as it was written.
bool CanonicalId(std::string_view text) { return WorkspaceNumber(text, false).has_value(); }

// ---- The service's records ----

enum class Wire {
  kString,        // missing: ""
  kBool,          // missing: false
  kStringOrNull,  // missing or null: null
  kStringList,    // missing or null: null
};

struct WireMember {
  const char* key;
  Wire type;
};

// Decoders of one value of the service's JSON: the value as the page's
// record holds it, or nullopt when it has another type.
std::optional<ordered_json> DecodeText(const json& in) {
  // Nothing is converted: the number 5 is refused rather than read as "5".
  if (!in.is_string()) return std::nullopt;
  return in.get<std::string>();
}

std::optional<ordered_json> DecodeBool(const json& in) {
  if (!in.is_boolean()) return std::nullopt;
  return in.get<bool>();
}

// A list of values that `decode` each accepts.
template <class DecodeFn>
auto DecodeListOf(DecodeFn decode) {
  // One bad entry refuses the whole list: ["1", 2] gives nullopt, while [] gives an empty list.
  // `decode` is captured by copy, so the returned lambda does not depend on this function's frame.
  return [decode](const json& in) -> std::optional<ordered_json> {
    if (!in.is_array()) return std::nullopt;
    ordered_json out = ordered_json::array();
    for (const json& entry : in) {
      std::optional<ordered_json> value = decode(entry);
      if (!value) return std::nullopt;
      out.push_back(std::move(*value));
    }
    return out;
  };
}

// Writes out[key] from the member `key` of the object `in`: `missing` when
// the member is absent, and also when it is null if `missing` is null;
// otherwise what `decode` makes of it. False when `decode` refuses it.
template <class DecodeFn>
bool DecodeMember(const json& in, const char* key, ordered_json missing, DecodeFn decode,
                  ordered_json& out) {
  auto it = in.find(key);
  // Null counts as absent only where the default is null. So "last_verified_at": null is kept as
  // null, while "name": null reaches DecodeText and refuses the record.
  if (it == in.end() || (missing.is_null() && it->is_null())) {
    out[key] = std::move(missing);
    return true;
  }
  std::optional<ordered_json> value = decode(*it);
  // `out` has no entry for this key now; the callers drop the whole record on false, so a partly
  // filled one does not get out.
  if (!value) return false;
  out[key] = std::move(*value);
  return true;
}

// The members of the object `in` named in `members`, in that order, each
// checked against its JSON type. Nullopt when `in` is not an object, or on
// the first wrong type.
std::optional<ordered_json> DecodeMembers(const json& in,
                                          std::initializer_list<WireMember> members) {
  if (!in.is_object()) return std::nullopt;
  ordered_json out = ordered_json::object();
  for (const WireMember& member : members) {
    bool decoded = false;
    switch (member.type) {
      case Wire::kString:
        decoded = DecodeMember(in, member.key, "", DecodeText, out);
        break;
      case Wire::kBool:
        decoded = DecodeMember(in, member.key, false, DecodeBool, out);
        break;
      case Wire::kStringOrNull:
        decoded = DecodeMember(in, member.key, nullptr, DecodeText, out);
        break;
      case Wire::kStringList:
        // A null list and an empty one stay distinct: ValidManagedConnection later refuses null
        // for the allowed chats but accepts [].
        decoded = DecodeMember(in, member.key, nullptr, DecodeListOf(DecodeText), out);
        break;
    }
    if (!decoded) return std::nullopt;
  }
  return out;
}

// Checks types only. A missing id becomes "" here and is turned down later by ManagedProviderId.
std::optional<ordered_json> DecodeProvider(const json& in) {
  return DecodeMembers(in, {{"id", Wire::kString},
                            {"name", Wire::kString},
                            {"configuration_available", Wire::kBool},
                            {"connection_available", Wire::kBool},
                            {"automatic_available", Wire::kBool},
                            {"unavailable_reason", Wire::kString}});
}

// Ids, revision and generation are text on the wire, so a JSON number in their place refuses the
// connection. A missing state becomes "", which passes here but matches no state in
// ValidManagedConnection.
std::optional<ordered_json> DecodeConnection(const json& in) {
  return DecodeMembers(in, {{"id", Wire::kString},
                            {"owner_user_id", Wire::kString},
                            {"bot_id", Wire::kString},
                            {"provider", Wire::kString},
                            {"name", Wire::kString},
                            {"instructions", Wire::kString},
                            {"allowed_chat_ids", Wire::kStringList},
                            {"revision", Wire::kString},
                            {"generation", Wire::kString},
                            {"state", Wire::kString},
                            {"status_reason", Wire::kString},
                            {"last_verified_at", Wire::kStringOrNull},
                            {"updated_at", Wire::kString}});
}

bool ManagedProviderId(std::string_view id) { return id == "dots" || id == "muse"; }

// The connection states that the service may report. "ready" is checked
// apart: it needs a verification time.
constexpr std::array<std::string_view, 7> kSettledStates = {"paused",
                                                            "deleted",
                                                            "revoked",
                                                            "verifying",
                                                            "setup_required",
                                                            "action_required",
                                                            "authorization_required"};

// Throws when the key is absent or not a string, so use it on records from DecodeMembers, for
// members declared as kString. The reference points into `record` and is valid only as long as
// that member is left in place.
const std::string& Text(const ordered_json& record, const char* key) {
  return record.at(key).get_ref<const std::string&>();
}

}  // namespace

// Faults are looked for in a fixed order: operation, size, shape of the body, the two numbers,
// then the action. The first one found is returned, so an unknown operation is reported as such
// even when its text is not JSON.
std::expected<AgentRequest, AgentRequestFault> CheckAgentRequest(std::string_view operation,
                                                                 std::string_view text) {
  const AgentOperation* op = FindOperation(operation);
  if (op == nullptr) return std::unexpected(AgentRequestFault::kUnsupportedOperation);
  // Measured in bytes and before parsing, so an oversized text costs no parse. A text of exactly
  // the limit passes.
  if (text.size() > kMaxAgentRequestBytes) {
    return std::unexpected(AgentRequestFault::kInvalidRequest);
  }

  // The parser keeps the last of two members with one name; the callback
  // notices the repeat so that such a request is not forwarded as if it
  // had one member each.
  std::set<std::string> seen;
  bool repeated = false;
  json::parser_callback_t note_keys = [&](int depth, json::parse_event_t event, json& parsed) {
    // Depth 1 means the members of the outermost object; a name repeated inside a nested object
    // does not count.
    if (event == json::parse_event_t::key && depth == 1 && parsed.is_string()) {
      if (!seen.insert(parsed.get<std::string>()).second) repeated = true;
    }
    // Returning false would make the parser drop the value, so the callback only watches.
    return true;
  };
  // With exceptions off, malformed or empty text comes back as a discarded value, which the next
  // test catches.
  json body = json::parse(text.begin(), text.end(), note_keys, /*allow_exceptions=*/false);
  // Equal counts here and the presence test below together demand exactly the listed members.
  // "action" lists three: a fourth member fails on the count, and three with one misnamed fail on
  // presence. "list" and "catalog" accept only an empty object.
  if (body.is_discarded() || !body.is_object() || repeated || body.size() != op->members.size()) {
    return std::unexpected(AgentRequestFault::kInvalidRequest);
  }
  for (std::string_view member : op->members) {
    if (!body.contains(member)) return std::unexpected(AgentRequestFault::kInvalidRequest);
  }

  AgentRequest request;
  request.mutation = op->mutation;
  if (operation == "update" || operation == "action") {
    const json& connection_id = body["connection_id"];
    const json& revision = body["expected_revision"];
    // A value of the wrong type and a bad number are separate faults: the revision 3 without
    // quotes is kUnreadable, while a string that CanonicalId refuses is kInvalidNumber.
    if (!connection_id.is_string() || !revision.is_string()) {
      return std::unexpected(AgentRequestFault::kUnreadable);
    }
    if (!CanonicalId(connection_id.get_ref<const std::string&>()) ||
        !CanonicalId(revision.get_ref<const std::string&>())) {
      return std::unexpected(AgentRequestFault::kInvalidNumber);
    }
    // A copy, so it survives the move of the body below. For operations other than update and
    // action, this field keeps its default.
    request.connection_id = connection_id.get<std::string>();
  }
  if (operation == "action") {
    const json& action = body["action"];
    bool known = false;
    // An action that is not a string skips the search and ends in the same fault as an unknown
    // name.
    if (action.is_string()) {
      for (std::string_view candidate : kAgentActions) {
        known = known || action.get_ref<const std::string&>() == candidate;
      }
    }
    if (!known) return std::unexpected(AgentRequestFault::kUnsupportedAction);
  }
  // Moved last: the references taken from `body` above must not be used after this.
  request.body = std::move(body);
  return request;
}

std::optional<ordered_json> DecodeManagedState(const json& reply) {
  if (!reply.is_object()) return std::nullopt;
  // Each member may be missing or null, read as null.
  ordered_json state = ordered_json::object();
  // On success all three keys exist in `state`, with null for what the service left out.
  // ValidManagedState relies on that when it reads them with at(). One wrong type anywhere inside
  // a list refuses the whole reply.
  if (!DecodeMember(reply, "providers", nullptr, DecodeListOf(DecodeProvider), state) ||
      !DecodeMember(reply, "connections", nullptr, DecodeListOf(DecodeConnection), state) ||
      !DecodeMember(reply, "connection", nullptr, DecodeConnection, state)) {
    return std::nullopt;
  }
  return state;
}

// Expects a connection made by DecodeConnection; the null left by a reply without one gives false.
// The owner must be the given one, and the bot id must equal the connection's own id.
bool ValidManagedConnection(const ordered_json& connection, std::string_view owner_id) {
  if (!connection.is_object()) return false;
  const std::string& id = Text(connection, "id");
  if (Text(connection, "owner_user_id") != owner_id || Text(connection, "bot_id") != id) {
    return false;
  }
  if (!ManagedProviderId(Text(connection, "provider"))) return false;
  if (!CanonicalId(id) || !CanonicalId(Text(connection, "revision")) ||
      !CanonicalId(Text(connection, "generation"))) {
    return false;
  }
  const ordered_json& chats = connection.at("allowed_chat_ids");
  // Exactly kMaxAgentChats chats are still accepted. Null, which the decoder writes for a missing
  // list, fails the array test.
  if (!chats.is_array() || chats.size() > kMaxAgentChats) return false;
  for (const ordered_json& chat : chats) {
    // get_ref cannot meet another type here, because the decoder has let only strings into the
    // list.
    if (!CanonicalId(chat.get_ref<const std::string&>())) return false;
  }
  const std::string& state = Text(connection, "state");
  if (state == "ready") {
    const ordered_json& verified = connection.at("last_verified_at");
    // The type is tested first because the decoder leaves null for a missing time, and get_ref
    // would throw on it.
    return verified.is_string() && !verified.get_ref<const std::string&>().empty();
  }
  for (std::string_view known : kSettledStates) {
    if (state == known) return true;
  }
  return false;
}

// With `list` both arrays must be present; without it either may be null, but an array that is
// there is still checked in full. The single "connection" member is not looked at here;
// ValidManagedConnection judges one connection on its own.
bool ValidManagedState(const ordered_json& state, std::string_view owner_id, bool list) {
  const ordered_json& providers = state.at("providers");
  const ordered_json& connections = state.at("connections");
  if (list && (!providers.is_array() || !connections.is_array())) return false;
  if (providers.is_array()) {
    std::set<std::string> ids;
    for (const ordered_json& provider : providers) {
      const std::string& id = Text(provider, "id");
      // With two accepted ids and no repeats, a valid list holds at most two providers.
      if (!ManagedProviderId(id) || !ids.insert(id).second) return false;
    }
  }
  if (connections.is_array()) {
    std::set<std::string> ids;
    for (const ordered_json& connection : connections) {
      if (!ValidManagedConnection(connection, owner_id)) return false;
      if (!ids.insert(Text(connection, "id")).second) return false;
    }
  }
  return true;
}

// Unwraps a reply of the form {"ok": true, "result": {...}} and rewrites the result under the
// page's member names. An `ok` that is missing, false or not a boolean gives nullopt, as does a
// result for another bot or owner than the ones passed in.
std::optional<ordered_json> AgentConnectionFromReply(const json& reply, std::string_view bot_id,
                                                     std::string_view owner_id,
                                                     bool with_credentials, std::string setup) {
  if (!reply.is_object()) return std::nullopt;
  auto ok = reply.find("ok");
  if (ok == reply.end() || !ok->is_boolean() || !ok->get<bool>()) return std::nullopt;
  auto found = reply.find("result");
  if (found == reply.end() || !found->is_object()) return std::nullopt;
  const json& result = *found;

  // The text members; both tokens are checked for their type whatever the
  // action, so that a reply is judged the same way for every action; they
  // are kept only for reconnect and rotate.
  std::optional<ordered_json> fields = DecodeMembers(result, {{"bot_id", Wire::kString},
                                                              {"owner_id", Wire::kString},
                                                              {"last_seen_at", Wire::kStringOrNull},
                                                              {"transport_token", Wire::kString},
                                                              {"mcp_token", Wire::kString}});
  if (!fields || Text(*fields, "bot_id") != bot_id || Text(*fields, "owner_id") != owner_id) {
    return std::nullopt;
  }
  // Read directly and not through DecodeMembers, which would take a missing flag as false; here a
  // missing flag refuses the reply.
  auto enabled = result.find("enabled");
  if (enabled == result.end() || !enabled->is_boolean()) return std::nullopt;
  int64_t queue_depth = 0;
  // A missing depth counts as 0, but null, text or a fraction is refused.
  if (auto it = result.find("queue_depth"); it != result.end()) {
    // The unsigned test has to come first, because is_number_integer is also true for unsigned
    // values. 9223372036854775807 passes and 9223372036854775808 is refused, as the cast would not
    // preserve it.
    if (it->is_number_unsigned()) {
      if (it->get<uint64_t>() > uint64_t{INT64_MAX}) return std::nullopt;
      queue_depth = static_cast<int64_t>(it->get<uint64_t>());
    } else if (it->is_number_integer()) {
      queue_depth = it->get<int64_t>();
    } else {
      return std::nullopt;
    }
  }

  ordered_json out = ordered_json::object();
  out["botId"] = Text(*fields, "bot_id");
  out["ownerId"] = Text(*fields, "owner_id");
  out["enabled"] = enabled->get<bool>();
  out["lastSeenAt"] = std::move(fields->at("last_seen_at"));
  out["queueDepth"] = queue_depth;
  // Both token keys are always written, empty when credentials are not wanted, so the record has
  // the same shape for every action.
  out["transportToken"] = with_credentials ? Text(*fields, "transport_token") : std::string();
  out["mcpToken"] = with_credentials ? Text(*fields, "mcp_token") : std::string();
  out["setup"] = std::move(setup);
  return out;
}

// The paths appended to `origin` begin with a slash, so it should not end with one. Members are
// printed in the order they are assigned, because ordered_json keeps insertion order.
std::string AgentSetupBlock(std::string_view origin, std::string_view owner_id) {
  const std::string base(origin);
  ordered_json extra = ordered_json::object();
  // A list with one entry, the owner's id as text and not as a number.
  extra["allow_from"] = ordered_json::array({std::string(owner_id)});
  extra["base_file_url"] = base + "/bots/telegram/file/bot";
  extra["base_url"] = base + "/bots/telegram/bot";
  extra["reactions"] = true;
  ordered_json telegram = ordered_json::object();
  // Always on: the block configures the agent's side, whatever the state
  // of the connection at the service.
  telegram["enabled"] = true;
  telegram["extra"] = std::move(extra);
  ordered_json block = ordered_json::object();
  block["platforms"] = ordered_json::object({{"telegram", std::move(telegram)}});
  // Indented by two spaces, so the block spans several lines.
  return block.dump(2);
}

}  // namespace chat
