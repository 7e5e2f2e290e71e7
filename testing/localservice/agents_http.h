// The local service's managed agents and agent connector, on the bots HTTPS
// API (bots_http.h).
//
// Managed agents ("managed/..."): connections between a bot that the service
// creates for the user and an agent provider ("dots" or "muse"), with a
// revision that every change must name. The native connector
// ("native/..."): one of the user's own bots driven by an agent runtime that
// the user runs ("hermes"), with a transport credential and a secure-input
// credential that reconnecting and rotating hand out anew.
//
// State is plain data guarded by Core::mu, like State.
#ifndef CORVA_TESTING_LOCALSERVICE_AGENTS_HTTP_H_
#define CORVA_TESTING_LOCALSERVICE_AGENTS_HTTP_H_

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace corva::localservice {

class BotsHttp;

struct ManagedProviderRecord {
  std::string id;
  std::string name;
  bool configuration_available = true;
  bool connection_available = false;
  bool automatic_available = false;
  std::string unavailable_reason;
};

struct ManagedAgentRecord {
  int64_t bot_id = 0;  // also the connection's id
  int64_t owner_id = 0;
  std::string provider;
  std::string name;
  std::string instructions;
  std::vector<std::string> allowed_chat_ids;
  int64_t revision = 1;
  int64_t generation = 1;
  std::string state = "setup_required";
  std::string status_reason = "provider_authorization_pending";
  std::string last_verified_at;  // RFC 3339; empty: never (sent as null)
  std::string updated_at;
  std::string idempotency_key;
};

struct NativeAgentRecord {
  bool enabled = false;
  std::string transport_token;  // empty while disconnected
  std::string mcp_token;
  std::string last_seen_at;  // empty: never (sent as null)
  int64_t queue_depth = 0;
  int64_t rotations = 0;  // credentials handed out so far
};

struct AgentHosting {
  // The previews of this release: both can be configured, neither connected.
  std::vector<ManagedProviderRecord> providers = {
      {"dots", "dots", true, false, false, "provider_authorization_unavailable"},
      {"muse", "Zizi", true, false, false, "provider_authorization_unavailable"},
  };
  std::map<int64_t, ManagedAgentRecord> managed;  // by bot id; deleted ones removed
  std::map<int64_t, NativeAgentRecord> native;    // by bot id
};

// Adds the "managed/..." and "native/..." routes over `agents` (which must
// outlive `server`). See agents_http.cc for what each answers.
void RegisterAgentRoutes(BotsHttp& server, AgentHosting* agents);

}  // namespace corva::localservice

#endif  // CORVA_TESTING_LOCALSERVICE_AGENTS_HTTP_H_
