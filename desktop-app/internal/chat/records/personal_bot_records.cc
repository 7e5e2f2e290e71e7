/*
 * Writes the page's records for personal bots from the records read off the bots API.
 * ToPersonalBotState assembles the whole state: it filters and deduplicates the providers, filters
 * the bots and passes the survivors to the single-record writers. Those replace statuses outside
 * the two sets below with "unknown".
 */
#include "desktop-app/internal/chat/records/personal_bot_records.h"

#include <string>
#include <utility>

#include "desktop-app/internal/chat/base/helpers.h"
#include "internal/messagecontent/messagecontent.h"

namespace chat {
namespace {

using Json = nlohmann::ordered_json;

// A new status must be added here before the page can see it by name; until then it arrives as
// "unknown".
const std::set<std::string, std::less<>> kAccessStatuses = {"not_requested", "pending", "approved",
                                                            "rejected", "revoked"};
const std::set<std::string, std::less<>> kBotStatuses = {
    "draft", "provisioning", "ready", "paused", "blocked", "deleting", "deleted", "failed"};

}  // namespace

std::string PersonalReason(const std::string& reason) {
  // The length is checked before the scan, and one bad character rejects the whole text instead of
  // being cut out: "quota_1" passes, "Quota_1" gives "".
  if (reason.empty() || reason.size() > 64) return "";
  for (char c : reason) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return "";
  }
  return reason;
}

Json ToPersonalBotAccess(const PersonalAccessWire& a) {
  Json out;
  out["status"] = kAccessStatuses.contains(a.status) ? a.status : "unknown";
  out["revision"] = a.revision;
  out["reason"] = a.reason;
  out["decisionReason"] = a.decision_reason;
  // A negative limit is raised to 0, so the page never gets one.
  out["maxBots"] = a.max_bots < 0 ? 0 : a.max_bots;
  out["updatedAt"] = a.updated_at;
  return out;
}

Json ToPersonalBotProvider(const PersonalProviderWire& p) {
  std::string name(messagecontent::TrimSpace(p.name));
  Json out;
  out["id"] = p.id;
  // The name is written trimmed: " Muse " becomes "Muse", and a name of spaces alone falls back to
  // the id.
  out["name"] = name.empty() ? p.id : name;
  out["available"] = p.available;
  out["unavailableReason"] = PersonalReason(p.unavailable_reason);
  return out;
}

Json ToPersonalBot(const PersonalBotWire& b) {
  Json out;
  out["botId"] = b.bot_id == 0 ? std::string() : Decimal(b.bot_id);
  out["name"] = b.name;
  out["provider"] = b.provider;
  out["model"] = b.model;
  out["instructions"] = b.instructions;
  out["revision"] = b.revision;
  out["status"] = kBotStatuses.contains(b.status) ? b.status : "unknown";
  out["statusReason"] = PersonalReason(b.status_reason);
  out["updatedAt"] = b.updated_at;
  return out;
}

Json ToPersonalBotState(const PersonalEnvelope& e, int64_t asked, bool with_bots) {
  Json providers = Json::array();
  std::set<std::string, std::less<>> seen;
  for (const PersonalProviderWire& p : e.providers) {
    // Insertion reports false for an id already seen, so of two records with one id the first
    // wins. Unknown ids are dropped before they enter the set.
    if (!kPersonalProviders.contains(p.id) || !seen.insert(p.id).second) continue;
    providers.push_back(ToPersonalBotProvider(p));
  }
  Json bots = Json::array();
  if (with_bots) {
    for (const PersonalBotWire& b : e.bots) {
      if (b.bot_id <= 0) continue;
      // With `asked` at 0 no deleted bot passes, because ids of 0 and below were skipped just
      // above.
      if (b.status == "deleted" && b.bot_id != asked) continue;
      bots.push_back(ToPersonalBot(b));
    }
  }
  Json out;
  // Without an access record a default one is written: its empty status becomes "unknown" and
  // maxBots is 0, so the key still holds an object.
  out["access"] = e.access ? ToPersonalBotAccess(*e.access) : ToPersonalBotAccess({});
  out["providers"] = std::move(providers);
  out["bots"] = std::move(bots);
  return out;
}

Json ToPersonalBotRun(const PersonalRunWire& r) {
  Json out;
  out["id"] = r.id;
  out["bot_id"] = r.bot_id;
  out["chat_id"] = r.chat_id;
  out["message_id"] = r.message_id;
  out["state"] = r.state;
  out["active"] = r.active;
  // The key is left out, not written empty, while there is no reply.
  if (!r.reply_id.empty()) out["reply_id"] = r.reply_id;
  return out;
}

}  // namespace chat
