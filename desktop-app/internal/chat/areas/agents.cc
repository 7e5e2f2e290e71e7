// Managed agents and the agent connector, over the service's HTTPS JSON
// API (bots_api.h).
//
// Managed agents go through the checked pipeline BotsApi::OwnerPost; the page's
// request is forwarded only when it holds exactly its operation's members,
// and nothing the service answers reaches the page before every connection
// in it was checked against the signed-in owner.
//
// The agent connector makes exactly one transfer per call, without a token
// refresh or a resend: a reconnect or a rotation hands out new credentials,
// so repeating one would revoke what the first had handed out. Its replies
// carry those credentials; they are passed to the page in the one result
// and otherwise neither kept nor logged, and the reply buffers are wiped.
#include <openssl/crypto.h>

#include <array>
#include <string>
#include <string_view>

#include "desktop-app/internal/chat/areas/agents.h"
#include "desktop-app/internal/chat/base/helpers.h"
#include "desktop-app/internal/chat/base/texts.h"
#include "desktop-app/internal/chat/core/args.h"
#include "desktop-app/internal/chat/core/bots_api.h"
#include "desktop-app/internal/chat/core/op_helpers.h"
#include "desktop-app/internal/chat/records/agent_records.h"

namespace chat {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

using opargs::Fail;

std::string_view FaultText(AgentRequestFault fault) {
  switch (fault) {
    case AgentRequestFault::kUnsupportedOperation:
      return texts::kAgentUnsupportedOperation;
    case AgentRequestFault::kInvalidRequest:
      return texts::kAgentInvalidRequest;
    case AgentRequestFault::kUnreadable:
      return texts::kPersonalUnreadable;
    case AgentRequestFault::kInvalidNumber:
      return texts::kInvalidNumber;
    case AgentRequestFault::kUnsupportedAction:
      return texts::kAgentUnsupportedAction;
  }
  return texts::kAgentInvalidRequest;
}

constexpr std::array<std::string_view, 4> kConnectionActions = {"connection", "reconnect", "rotate",
                                                                "disconnect"};

// Overwrites a buffer that held credentials before it is released.
void Wipe(std::string& text) {
  if (!text.empty()) OPENSSL_cleanse(text.data(), text.size());
  text.clear();
}

// The same for every string of a parsed reply.
void Wipe(json& value) {
  if (value.is_string()) {
    Wipe(value.get_ref<std::string&>());
  } else if (value.is_structured()) {
    for (json& child : value) Wipe(child);
  }
}

}  // namespace

OpResult Agents::ManagedAgents(const std::string& owner_id, const std::string& operation,
                               const std::string& request) {
  auto owner = WorkspaceNumber(owner_id, false);
  if (!owner) return Fail(texts::kInvalidNumber);
  auto checked = CheckAgentRequest(operation, request);
  if (!checked) return Fail(FaultText(checked.error()));

  std::optional<ordered_json> state;
  auto posted = bots_.OwnerPost(*owner, "managed", operation, checked->body, checked->mutation,
                                [&state](const json& reply) {
                                  state = DecodeManagedState(reply);
                                  return state.has_value();
                                });
  if (!posted) return Fail(posted.error());

  // A reply that fails these checks is refused whole, for changes too: the
  // page must never show another user's connection or a malformed one.
  if (!ValidManagedState(*state, owner_id, operation == "list")) {
    return Fail(texts::kPersonalUnreadable);
  }
  const ordered_json& changed = state->at("connection");
  if (!checked->mutation) {
    // A read names no changed connection; one that it carries anyway is
    // checked like every other before the page sees it.
    if (!changed.is_null() && !ValidManagedConnection(changed, owner_id)) {
      return Fail(texts::kPersonalUnreadable);
    }
    return *state;
  }
  // A change is confirmed only by the connection it changed: present, valid
  // and, for update and action, the one that was asked for.
  if (changed.is_null() || !ValidManagedConnection(changed, owner_id) ||
      (!checked->connection_id.empty() &&
       changed.at("id").get_ref<const std::string&>() != checked->connection_id)) {
    return Fail(texts::kPersonalUnconfirmed);
  }
  return *state;
}

OpResult Agents::ConnectAgent(const std::string& owner_id, const std::string& bot_id,
                              const std::string& connector, const std::string& action) {
  auto owner = WorkspaceNumber(owner_id, false);
  if (!owner) return Fail(texts::kInvalidNumber);
  if (!WorkspaceNumber(bot_id, false)) return Fail(texts::kInvalidNumber);
  if (connector != "hermes") return Fail(texts::kAgentConnectorUnverified);
  bool known = false;
  for (std::string_view candidate : kConnectionActions) known = known || action == candidate;
  if (!known) return Fail(texts::kAgentUnsupportedConnectionAction);

  auto base = PersonalBase(core_.options().api_origin);
  if (!base) return Fail(base.error());
  auto snap = core_.TakeSnapshot();
  if (!snap) return Fail(texts::kSignIn);
  if (!bots_.Owned(snap->generation, *owner)) return Fail(texts::kSignIn);

  // The identifier travels as a JSON string, as the page gave it.
  std::optional<std::string> body = PersonalEncode(json{{"bot_id", bot_id}});
  if (!body) return Fail(texts::kPersonalPrepare);
  net::HttpResult sent =
      bots_.Send(snap->session, *base + "/bots/native/" + action, snap->access, *body);

  if (snap->session->Done() || !bots_.Owned(snap->generation, *owner)) {
    if (sent) Wipe(sent->body);
    return Fail(texts::kSignIn);
  }
  // Every answer but a plain 200 leaves the outcome open, a 401 included:
  // refreshing and sending again could rotate the credentials twice.
  if (!sent || sent->status != 200) {
    if (sent) Wipe(sent->body);
    return Fail(texts::kAgentConnectionUnconfirmed);
  }
  json reply = json::parse(sent->body, nullptr, /*allow_exceptions=*/false);
  Wipe(sent->body);
  const bool with_credentials = action == "reconnect" || action == "rotate";
  auto connection = reply.is_discarded()
                        ? std::nullopt
                        : AgentConnectionFromReply(reply, bot_id, owner_id, with_credentials,
                                                   AgentSetupBlock(*base, owner_id));
  if (!reply.is_discarded()) Wipe(reply);
  if (!connection) return Fail(texts::kAgentConnectionUnverified);
  return std::move(*connection);
}

void Agents::Register(std::vector<Operation>& ops) {
  // An argument that is not text reads as empty text, which fails its own
  // check, so the checks keep their order whatever the page sent.
  opargs::Registrar bind(this, ops);
  bind("ManagedAgents", &Agents::ManagedAgents, opargs::Rule::Or(""));
  bind("ConnectAgent", &Agents::ConnectAgent, opargs::Rule::Or(""));
}

}  // namespace chat
