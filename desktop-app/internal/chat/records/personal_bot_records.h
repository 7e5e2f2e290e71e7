// The personal AI bots' records: what the bots HTTPS API answers, as read
// (the areas' strict readers fill these in), and the page's records written
// from them, with only known statuses, providers and reasons passed on.
#ifndef CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_RECORDS_PERSONAL_BOT_RECORDS_H_
#define CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_RECORDS_PERSONAL_BOT_RECORDS_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace chat {

// The providers a personal bot may use; a provider the API names beyond
// these is not shown.
inline const std::set<std::string, std::less<>> kPersonalProviders = {"hermes", "muse", "dots"};

// The API's records, member by member as it writes them.
struct PersonalAccessWire {
  std::string status, reason, decision_reason, updated_at;
  int64_t revision = 0, max_bots = 0;
};

struct PersonalProviderWire {
  std::string id, name, unavailable_reason;
  bool available = false;
};

struct PersonalBotWire {
  int64_t bot_id = 0, revision = 0;
  std::string name, provider, model, instructions, status, status_reason, updated_at;
};

struct PersonalEnvelope {
  std::optional<PersonalAccessWire> access;
  std::vector<PersonalProviderWire> providers;
  std::vector<PersonalBotWire> bots;
};

struct PersonalRunWire {
  std::string id, bot_id, chat_id, message_id, state, reply_id;
  bool active = false;
};

// A machine-readable reason (^[a-z0-9_]{1,64}$), or empty text when it is
// not one.
std::string PersonalReason(const std::string& reason);

// PersonalBotAccess {"status" (an unknown one as "unknown"), "revision",
// "reason", "decisionReason", "maxBots" (at least 0), "updatedAt"}.
nlohmann::ordered_json ToPersonalBotAccess(const PersonalAccessWire& access);
// PersonalBotProvider {"id", "name" (the id when blank), "available",
// "unavailableReason"}.
nlohmann::ordered_json ToPersonalBotProvider(const PersonalProviderWire& provider);
// PersonalBot {"botId" (decimal, empty for 0), "name", "provider", "model",
// "instructions", "revision", "status" (an unknown one as "unknown"),
// "statusReason", "updatedAt"}.
nlohmann::ordered_json ToPersonalBot(const PersonalBotWire& bot);
// PersonalBotState {"access", "providers", "bots"} of an envelope with its
// access record: the known providers, each once; the bots with an id, a
// deleted one only when it is `asked` (0 for none), and none without
// `with_bots`.
nlohmann::ordered_json ToPersonalBotState(const PersonalEnvelope& envelope, int64_t asked,
                                          bool with_bots);
// PersonalBotRun {"id", "bot_id", "chat_id", "message_id", "state",
// "active", and "reply_id" once there is one}: the API's own keys.
nlohmann::ordered_json ToPersonalBotRun(const PersonalRunWire& run);

}  // namespace chat

#endif  // CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_RECORDS_PERSONAL_BOT_RECORDS_H_
