// The "managed/..." and "native/..." routes of the bots HTTPS API.
//
//   managed/list     {} -> {providers, connections}: the caller's
//                    connections in id order
//   managed/catalog  {} -> {providers}
//   managed/create   {idempotency_key, provider, name, instructions,
//                    allowed_chat_ids} -> {connection}: a new connection with
//                    a bot made for it (its id is the bot's); the same key
//                    again answers the connection it made
//   managed/update   {connection_id, expected_revision, name, instructions,
//                    allowed_chat_ids} -> {connection}
//   managed/action   {connection_id, expected_revision, action} ->
//                    {connection}; "verify" makes it ready, "pause" paused,
//                    "resume" setup_required (ready once verified),
//                    "disconnect" revoked, "delete" deleted (and gone from
//                    the list, with its bot)
//   native/connection, native/reconnect, native/rotate, native/disconnect
//                    {bot_id: "<decimal>"} -> {ok: true, result}; reconnect
//                    and rotate hand out a new transport and MCP credential
//                    (the old ones stop working, pending deliveries are
//                    dropped); rotate needs an enabled connection;
//                    disconnect drops both
//
// Errors: 400 invalid_request (a member missing or of the wrong type, a name
// of 1-64 characters, instructions up to 16000, at most 20 conversations
// that the caller is a member of); 404 bot_not_found (not the caller's);
// 409 revision_conflict (a stale expected_revision), invalid_transition,
// provider_unavailable, bot_incompatible (the native connector on a managed
// agent's bot).
#include <expected>
#include <optional>
#include <set>

#include "testing/localservice/agents_http.h"
#include "testing/localservice/bots_http.h"
#include "testing/localservice/core.h"
#include "testing/localservice/local_service.h"
#include "testing/localservice/state.h"

namespace corva::localservice {
namespace {

using nlohmann::json;

constexpr size_t kMaxName = 64;             // code points
constexpr size_t kMaxInstructions = 16000;  // code points
constexpr size_t kMaxChats = 20;
constexpr size_t kMaxIdempotencyKey = 128;  // bytes

// The value of canonical positive decimal text (no sign, no leading zero),
// else 0.
int64_t Canonical(const json& value) {
  if (!value.is_string()) return 0;
  const std::string& text = value.get_ref<const std::string&>();
  if (text.empty() || text.size() > 19 || text[0] == '0') return 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
  }
  try {
    return std::stoll(text);
  } catch (...) {
    return 0;
  }
}

json ProvidersJson(const AgentHosting& agents) {
  json out = json::array();
  for (const ManagedProviderRecord& p : agents.providers) {
    out.push_back({{"id", p.id},
                   {"name", p.name},
                   {"configuration_available", p.configuration_available},
                   {"connection_available", p.connection_available},
                   {"automatic_available", p.automatic_available},
                   {"unavailable_reason", p.unavailable_reason}});
  }
  return out;
}

json ConnectionJson(const ManagedAgentRecord& c) {
  return {
      {"id", std::to_string(c.bot_id)},
      {"owner_user_id", std::to_string(c.owner_id)},
      {"bot_id", std::to_string(c.bot_id)},
      {"provider", c.provider},
      {"name", c.name},
      {"instructions", c.instructions},
      {"allowed_chat_ids", c.allowed_chat_ids},
      {"revision", std::to_string(c.revision)},
      {"generation", std::to_string(c.generation)},
      {"state", c.state},
      {"status_reason", c.status_reason},
      {"last_verified_at", c.last_verified_at.empty() ? json(nullptr) : json(c.last_verified_at)},
      {"updated_at", c.updated_at}};
}

BotsReply Invalid() { return BotsError(400, "invalid_request"); }

// The editable members of create and update: name, instructions and the
// conversations, checked against the caller's memberships. Writes them into
// `record` only when all are acceptable.
bool ReadPreferences(State& state, int64_t user_id, const json& body, ManagedAgentRecord& record) {
  const std::string* name = TextMember(body, "name");
  const std::string* instructions = TextMember(body, "instructions");
  auto chats = body.find("allowed_chat_ids");
  if (name == nullptr || instructions == nullptr || chats == body.end() || !chats->is_array()) {
    return false;
  }
  const std::string trimmed = Trim(*name);
  if (trimmed.empty() || CodePoints(trimmed) > kMaxName) return false;
  if (CodePoints(*instructions) > kMaxInstructions) return false;
  if (chats->size() > kMaxChats) return false;
  std::vector<std::string> allowed;
  std::set<std::string> seen;
  for (const json& entry : *chats) {
    if (Canonical(entry) == 0) return false;
    const std::string& id = entry.get_ref<const std::string&>();
    const Chat* chat = state.FindChat(id);
    if (chat == nullptr || !chat->IsActiveMember(user_id)) return false;
    if (seen.insert(id).second) allowed.push_back(id);
  }
  record.name = trimmed;
  record.instructions = *instructions;
  record.allowed_chat_ids = std::move(allowed);
  return true;
}

// The caller's connection named by "connection_id", after the revision
// check; or the error reply.
std::expected<ManagedAgentRecord*, BotsReply> Target(AgentHosting& agents, const BotsRequest& r) {
  const int64_t id = Canonical(r.body.value("connection_id", json()));
  const int64_t revision = Canonical(r.body.value("expected_revision", json()));
  if (id == 0 || revision == 0) return std::unexpected(Invalid());
  auto it = agents.managed.find(id);
  if (it == agents.managed.end() || it->second.owner_id != r.user_id) {
    return std::unexpected(BotsError(404, "bot_not_found"));
  }
  if (it->second.revision != revision) {
    return std::unexpected(BotsError(409, "revision_conflict"));
  }
  return &it->second;
}

void Changed(State& state, ManagedAgentRecord& record) {
  ++record.revision;
  record.updated_at = BotsStamp(state.Now());
}

BotsReply Create(AgentHosting& agents, State& state, const BotsRequest& r) {
  const std::string* key = TextMember(r.body, "idempotency_key");
  const std::string* provider = TextMember(r.body, "provider");
  if (key == nullptr || key->empty() || key->size() > kMaxIdempotencyKey || provider == nullptr) {
    return Invalid();
  }
  for (const auto& [id, existing] : agents.managed) {
    if (existing.owner_id == r.user_id && existing.idempotency_key == *key) {
      return BotsOk({{"connection", ConnectionJson(existing)}});
    }
  }
  const ManagedProviderRecord* chosen = nullptr;
  for (const ManagedProviderRecord& p : agents.providers) {
    if (p.id == *provider) chosen = &p;
  }
  if (chosen == nullptr) return Invalid();
  if (!chosen->configuration_available) return BotsError(409, "provider_unavailable");

  ManagedAgentRecord record;
  if (!ReadPreferences(state, r.user_id, r.body, record)) return Invalid();
  record.owner_id = r.user_id;
  record.provider = *provider;
  record.idempotency_key = *key;
  record.updated_at = BotsStamp(state.Now());

  // The bot that the connection drives, as the user's own bot.
  StoredBot bot;
  api::v1::Bot& b = bot.base;
  b.set_id(state.NextId());
  b.set_name(record.name);
  b.set_username("agent_" + std::to_string(b.id()));
  b.set_description("Managed agent (" + chosen->name + ")");
  b.set_is_active(true);
  b.set_trigger_mode(api::v1::TRIGGER_MODE_MENTION);
  b.set_owner_user_id(r.user_id);
  SetTimestamp(b.mutable_created_at(), state.Now());
  SetTimestamp(b.mutable_updated_at(), state.Now());
  record.bot_id = b.id();
  state.community().bots.emplace(b.id(), std::move(bot));
  auto [it, inserted] = agents.managed.emplace(record.bot_id, std::move(record));
  return BotsOk({{"connection", ConnectionJson(it->second)}});
}

BotsReply Update(AgentHosting& agents, State& state, const BotsRequest& r) {
  auto target = Target(agents, r);
  if (!target) return target.error();
  ManagedAgentRecord& record = **target;
  if (record.state == "revoked") return BotsError(409, "invalid_transition");
  ManagedAgentRecord edited = record;
  if (!ReadPreferences(state, r.user_id, r.body, edited)) return Invalid();
  record = std::move(edited);
  Changed(state, record);
  auto bot = state.community().bots.find(record.bot_id);
  if (bot != state.community().bots.end()) bot->second.base.set_name(record.name);
  return BotsOk({{"connection", ConnectionJson(record)}});
}

BotsReply Act(AgentHosting& agents, State& state, const BotsRequest& r) {
  auto target = Target(agents, r);
  if (!target) return target.error();
  ManagedAgentRecord& record = **target;
  const std::string* action = TextMember(r.body, "action");
  if (action == nullptr) return Invalid();
  const bool revoked = record.state == "revoked";
  if (*action == "verify") {
    if (revoked || record.state == "paused") return BotsError(409, "invalid_transition");
    record.state = "ready";
    record.status_reason = "";
    record.last_verified_at = BotsStamp(state.Now());
  } else if (*action == "pause") {
    if (revoked || record.state == "paused") return BotsError(409, "invalid_transition");
    record.state = "paused";
    record.status_reason = "paused_by_owner";
  } else if (*action == "resume") {
    if (record.state != "paused") return BotsError(409, "invalid_transition");
    record.state = record.last_verified_at.empty() ? "setup_required" : "ready";
    record.status_reason = record.last_verified_at.empty() ? "provider_authorization_pending" : "";
  } else if (*action == "disconnect") {
    if (revoked) return BotsError(409, "invalid_transition");
    record.state = "revoked";
    record.status_reason = "disconnected_by_owner";
    record.last_verified_at.clear();
    ++record.generation;
  } else if (*action == "delete") {
    record.state = "deleted";
    record.status_reason = "deleted_by_owner";
    Changed(state, record);
    json connection = ConnectionJson(record);
    state.community().bots.erase(record.bot_id);
    agents.native.erase(record.bot_id);
    agents.managed.erase(record.bot_id);
    return BotsOk({{"connection", std::move(connection)}});
  } else {
    return Invalid();
  }
  Changed(state, record);
  return BotsOk({{"connection", ConnectionJson(record)}});
}

// The caller's own bot named by "bot_id" for the native connector, or the
// error reply.
std::expected<int64_t, BotsReply> NativeBot(AgentHosting& agents, State& state,
                                            const BotsRequest& r) {
  const int64_t id = Canonical(r.body.value("bot_id", json()));
  if (id == 0) return std::unexpected(Invalid());
  if (OwnBot(state, r.user_id, id) == nullptr) {
    return std::unexpected(BotsError(404, "bot_not_found"));
  }
  if (agents.managed.count(id) != 0) return std::unexpected(BotsError(409, "bot_incompatible"));
  return id;
}

BotsReply NativeReply(int64_t bot_id, int64_t owner_id, const NativeAgentRecord& record,
                      bool with_credentials) {
  json result = {
      {"bot_id", std::to_string(bot_id)},
      {"owner_id", std::to_string(owner_id)},
      {"enabled", record.enabled},
      {"last_seen_at", record.last_seen_at.empty() ? json(nullptr) : json(record.last_seen_at)},
      {"queue_depth", record.queue_depth},
      {"transport_token", with_credentials ? record.transport_token : ""},
      {"mcp_token", with_credentials ? record.mcp_token : ""}};
  return BotsOk({{"ok", true}, {"result", std::move(result)}});
}

// New credentials in place of the old ones; what was waiting for the agent
// is dropped with them.
void Issue(int64_t bot_id, NativeAgentRecord& record) {
  record.enabled = true;
  record.transport_token = std::to_string(bot_id) + ":" + RandomToken("");
  record.mcp_token = RandomToken("mcp_");
  record.queue_depth = 0;
  ++record.rotations;
}

}  // namespace

void RegisterAgentRoutes(BotsHttp& server, AgentHosting* agents) {
  server.AddRoute("managed/list", [agents](State&, const BotsRequest& r) {
    json connections = json::array();
    for (const auto& [id, record] : agents->managed) {
      if (record.owner_id == r.user_id) connections.push_back(ConnectionJson(record));
    }
    return BotsOk({{"providers", ProvidersJson(*agents)}, {"connections", std::move(connections)}});
  });
  server.AddRoute("managed/catalog", [agents](State&, const BotsRequest&) {
    return BotsOk({{"providers", ProvidersJson(*agents)}});
  });
  server.AddRoute("managed/create", [agents](State& state, const BotsRequest& r) {
    return Create(*agents, state, r);
  });
  server.AddRoute("managed/update", [agents](State& state, const BotsRequest& r) {
    return Update(*agents, state, r);
  });
  server.AddRoute("managed/action",
                  [agents](State& state, const BotsRequest& r) { return Act(*agents, state, r); });

  server.AddRoute("native/connection", [agents](State& state, const BotsRequest& r) {
    auto bot = NativeBot(*agents, state, r);
    if (!bot) return bot.error();
    return NativeReply(*bot, r.user_id, agents->native[*bot], false);
  });
  server.AddRoute("native/reconnect", [agents](State& state, const BotsRequest& r) {
    auto bot = NativeBot(*agents, state, r);
    if (!bot) return bot.error();
    NativeAgentRecord& record = agents->native[*bot];
    Issue(*bot, record);
    return NativeReply(*bot, r.user_id, record, true);
  });
  server.AddRoute("native/rotate", [agents](State& state, const BotsRequest& r) {
    auto bot = NativeBot(*agents, state, r);
    if (!bot) return bot.error();
    NativeAgentRecord& record = agents->native[*bot];
    if (!record.enabled) return BotsError(409, "invalid_transition");
    Issue(*bot, record);
    return NativeReply(*bot, r.user_id, record, true);
  });
  server.AddRoute("native/disconnect", [agents](State& state, const BotsRequest& r) {
    auto bot = NativeBot(*agents, state, r);
    if (!bot) return bot.error();
    NativeAgentRecord& record = agents->native[*bot];
    record.enabled = false;
    record.transport_token.clear();
    record.mcp_token.clear();
    record.queue_depth = 0;
    return NativeReply(*bot, r.user_id, record, false);
  });
}

std::optional<ManagedAgentRecord> LocalService::ManagedAgentOf(int64_t bot_id) const {
  std::lock_guard lock(core_->mu);
  auto it = agents_->managed.find(bot_id);
  if (it == agents_->managed.end()) return std::nullopt;
  return it->second;
}

std::optional<NativeAgentRecord> LocalService::NativeAgentOf(int64_t bot_id) const {
  std::lock_guard lock(core_->mu);
  auto it = agents_->native.find(bot_id);
  if (it == agents_->native.end()) return std::nullopt;
  return it->second;
}

void LocalService::SetNativeAgentActivity(int64_t bot_id, const std::string& last_seen_at,
                                          int64_t queue_depth) {
  std::lock_guard lock(core_->mu);
  NativeAgentRecord& record = agents_->native[bot_id];
  record.last_seen_at = last_seen_at;
  record.queue_depth = queue_depth;
}

}  // namespace corva::localservice
