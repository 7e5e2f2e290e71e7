// The records and checks of managed agents and of the agent connector: the
// page's request objects, the service's replies and the setup block.
//
// Managed agents: the page hands each request as JSON text, which must hold
// exactly the members of its operation before anything is sent; the service's
// replies are decoded member by member (a member of the wrong JSON type makes
// the whole reply unreadable) and every connection in them is checked before
// the page sees it. The page receives the decoded records with the API's own
// snake_case keys, every documented key present and nothing else.
//
// Agent connector: the reply of the "native" group, matched to the request,
// and the block of transport settings that the user merges into the agent's
// configuration.
//
// All functions are pure and thread-safe; none blocks or takes a lock. None
// of them logs anything: the connector's replies carry credentials.
#ifndef CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_RECORDS_AGENT_RECORDS_H_
#define CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_RECORDS_AGENT_RECORDS_H_

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace chat {

// ---- Managed agents: the page's request ----

// The largest request text that the page may hand over, in bytes.
inline constexpr size_t kMaxAgentRequestBytes = 65536;
// The most conversations a connection may act in.
inline constexpr size_t kMaxAgentChats = 20;

// Why a request was refused, in the order the checks run; the operation maps
// each to its text.
enum class AgentRequestFault {
  kUnsupportedOperation,  // not one of list, catalog, create, update, action
  kInvalidRequest,        // too long, not a JSON object, or not exactly the members
  kUnreadable,            // "connection_id" or "expected_revision" is not a string
  kInvalidNumber,         // ... or not a canonical positive decimal
  kUnsupportedAction,     // "action" is not a string among the agent actions
};

struct AgentRequest {
  // The page's object as parsed. nlohmann::json keeps members in key order,
  // so dumping it gives the forwarded body: the same members and values,
  // no insignificant white space, members sorted.
  nlohmann::json body;
  // Whether the operation changes state on the service (create, update,
  // action).
  bool mutation = false;
  // The request's "connection_id" for update and action, else empty.
  std::string connection_id;
};

// Checks the page's request text for `operation`. A member name given twice
// counts as a member too many.
[[nodiscard]] std::expected<AgentRequest, AgentRequestFault> CheckAgentRequest(
    std::string_view operation, std::string_view text);

// ---- Managed agents: the service's reply ----

// Decodes a reply into the page's ManagedAgentState:
//   {"providers": [ManagedProvider] or null,
//    "connections": [ManagedConnection] or null,
//    "connection": ManagedConnection or null}
// Members of the wire records that are missing take their zero value
// ("" / false; null for "last_verified_at"; an absent "allowed_chat_ids" is
// kept as null so that the validity check refuses it); unknown members are
// dropped. Nothing when the reply is not an object or any known member has
// the wrong JSON type. Decoding checks types only; see ValidManagedState.
std::optional<nlohmann::ordered_json> DecodeManagedState(const nlohmann::json& reply);

// A decoded ManagedConnection is valid for the owner `owner_id` (the page's
// decimal text) when it belongs to that owner, its "id" equals its "bot_id",
// its provider is "dots" or "muse", "id", "revision" and "generation" are
// canonical positive decimals, "allowed_chat_ids" is an array of at most 20
// canonical positive decimals, and its state is a known one ("ready" only
// with a non-empty "last_verified_at").
bool ValidManagedConnection(const nlohmann::ordered_json& connection, std::string_view owner_id);

// The checks of a decoded state: provider ids are "dots" or "muse" and
// unique; every entry of "connections" is valid and their ids unique; with
// `list`, "providers" and "connections" are both arrays (empty is fine,
// null is not). The changed "connection" is left to the caller, whose
// failure differs for reads and changes.
bool ValidManagedState(const nlohmann::ordered_json& state, std::string_view owner_id, bool list);

// ---- Agent connector ----

// The AgentConnection for the page from the reply of /bots/native/{action},
// or nothing when the reply does not answer the request: it must be an
// object with "ok" true and a "result" object whose "bot_id" and
// "owner_id" equal the requested texts and whose "enabled" is true or
// false; "last_seen_at" is a string or null, "queue_depth" an integer,
// the two tokens strings (any other type: nothing). The tokens are copied
// into the result only with `with_credentials` (reconnect and rotate).
// `setup` becomes the record's setup block.
std::optional<nlohmann::ordered_json> AgentConnectionFromReply(const nlohmann::json& reply,
                                                               std::string_view bot_id,
                                                               std::string_view owner_id,
                                                               bool with_credentials,
                                                               std::string setup);

// The setup block for the agent's configuration: JSON indented by two
// spaces, members in key order, no final line break. `origin` is the API
// origin without a final slash ("https://host" or "https://host:port").
// It holds no credential.
std::string AgentSetupBlock(std::string_view origin, std::string_view owner_id);

}  // namespace chat

#endif  // CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_RECORDS_AGENT_RECORDS_H_
