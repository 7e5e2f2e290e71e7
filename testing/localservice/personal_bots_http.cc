// The "personal/..." routes of the bots HTTPS API: access requests decided
// by an administrator (SetPersonalAccess, or the control endpoint), personal
// AI configurations of the user's own bots with revisions, and runs.
//
//   personal/access          {} -> {access, providers, bots: []}
//   personal/list            {bot_id?} -> {access, providers, bots}: the
//                            caller's bots that have a personal
//                            configuration; 403 access_not_approved unless
//                            approved; with a bot id only that bot (404
//                            bot_not_found when it is not the caller's)
//   personal/request-access  {reason} -> as personal/access; the access
//                            becomes "pending" (409 invalid_transition when
//                            already approved)
//   personal/configure       {bot_id, expected_revision, provider, model,
//                            instructions} -> {bot}: saved as a draft (from
//                            a new, draft, failed, paused or blocked bot)
//   personal/action          {bot_id, expected_revision, action} -> {bot}:
//                            "resume" makes a draft, failed or paused bot
//                            ready (409 provider_unavailable when its
//                            provider is not), "pause" a ready one paused,
//                            "delete" any but a deleted one deleted
//   personal/trigger         {bot_id, message_id, expected_revision, consent}
//                            -> {run}
//   personal/run-status      {run_id} -> {run}; a run succeeds on its second
//                            status read
// A stale expected_revision answers 409 revision_conflict.
#include <optional>

#include "testing/localservice/bots_http.h"
#include "testing/localservice/local_service.h"

namespace corva::localservice {
namespace {

using nlohmann::json;

// The nested pairs become the members of one JSON object. An empty updated_at goes out as null
// rather than as an empty string, so a client must accept both null and text there.
json AccessJson(const PersonalAccess& a) {
  return {{"status", a.status},
          {"revision", a.revision},
          {"reason", a.reason},
          {"decision_reason", a.decision_reason},
          {"max_bots", a.max_bots},
          {"updated_at", a.updated_at.empty() ? json(nullptr) : json(a.updated_at)}};
}

json ProvidersJson(const PersonalBots& bots) {
  // Starting from json::array() gives [] when there are no providers; a default-constructed json
  // would be sent as null.
  json out = json::array();
  for (const auto& p : bots.providers) {
    out.push_back({{"id", p.id},
                   {"name", p.name},
                   {"available", p.available},
                   {"unavailable_reason", p.unavailable_reason}});
  }
  return out;
}

// Joins the id and name of the stored bot with the rest from its configuration. bot_id is a number
// here, while RunJson writes the run, bot and message ids as strings, so the two replies are not
// interchangeable for a client.
json BotJson(const StoredBot& bot, const PersonalConfig& c) {
  return {
      {"bot_id", bot.base.id()}, {"name", bot.base.name()},          {"provider", c.provider},
      {"model", c.model},        {"instructions", c.instructions},   {"revision", c.revision},
      {"status", c.status},      {"status_reason", c.status_reason}, {"updated_at", c.updated_at}};
}

json RunJson(const PersonalRun& r) {
  // "active" is worked out from the state on every call, so there is no second flag to keep in
  // step: "running" gives true, "succeeded" gives false.
  json out = {
      {"id", std::to_string(r.id)}, {"bot_id", std::to_string(r.bot_id)},
      {"chat_id", r.chat_id},       {"message_id", std::to_string(r.message_id)},
      {"state", r.state},           {"active", r.state == "intent" || r.state == "running"}};
  // A reply_id of 0 stands for no reply; the member is then left out instead of being sent as "0".
  if (r.reply_id != 0) out["reply_id"] = std::to_string(r.reply_id);
  return out;
}

// A member that must be a whole number; nullopt when missing or not one.
std::optional<int64_t> Number(const json& body, const char* name) {
  // The test is on the JSON type, so 7 is accepted while 7.0, "7" and null all give nullopt.
  // Callers turn that into a 400.
  auto it = body.find(name);
  if (it == body.end() || !it->is_number_integer()) return std::nullopt;
  return it->get<int64_t>();
}

// The lookup adds a default record for a user who has none yet, which is why `bots` cannot be
// const here. Any status other than exactly "approved" is a refusal.
bool Approved(PersonalBots& bots, int64_t user_id) {
  return bots.access[user_id].status == "approved";
}

// Bots that count against the approved limit.
int64_t InUse(State& state, PersonalBots& bots, int64_t user_id) {
  // Walks all configurations and keeps those whose bot belongs to the user. Revision 0 marks a
  // record that was created by a lookup but never saved, so it takes no place in the limit, and
  // neither does a deleted one. With revisions 0, 2 and 5, the last one deleted, the count is 1.
  int64_t n = 0;
  for (const auto& [id, c] : bots.configs) {
    StoredBot* bot = OwnBot(state, user_id, id);
    if (bot != nullptr && c.revision > 0 && c.status != "deleted") ++n;
  }
  return n;
}

// Builds the shared reply of the access and list routes. Without `with_bots` the list stays an
// empty array; `only` narrows it to one bot, and its default of 0 means no narrowing, so a caller
// must not pass 0 as a real bot id.
BotsReply Envelope(State& state, PersonalBots& bots, int64_t user_id, bool with_bots,
                   int64_t only = 0) {
  json list = json::array();
  if (with_bots) {
    for (const auto& [id, bot] : state.community().bots) {
      if (bot.base.owner_user_id() != user_id || (only != 0 && id != only)) continue;
      auto config = bots.configs.find(id);
      // Bots without a saved configuration are passed over, including those whose record
      // ChangeChecks created for a request that then failed. Deleted configurations have a
      // revision above 0 and therefore stay in the list, with status "deleted".
      if (config == bots.configs.end() || config->second.revision == 0) continue;
      list.push_back(BotJson(bot, config->second));
    }
  }
  return BotsOk({{"access", AccessJson(bots.access[user_id])},
                 {"providers", ProvidersJson(bots)},
                 {"bots", list}});
}

// The checks that every change of a bot shares. Sets *bot and *config.
std::optional<BotsReply> ChangeChecks(State& state, PersonalBots& bots, const BotsRequest& req,
                                      StoredBot** bot, PersonalConfig** config) {
  // The order decides which error a client sees when several apply: malformed body, then access,
  // then ownership, then revision. A user without approval thus gets 403 whether or not the bot
  // exists.
  auto bot_id = Number(req.body, "bot_id");
  auto expected = Number(req.body, "expected_revision");
  if (!bot_id || !expected) return BotsError(400, "invalid_request");
  if (!Approved(bots, req.user_id)) return BotsError(403, "access_not_approved");
  *bot = OwnBot(state, req.user_id, *bot_id);
  if (*bot == nullptr) return BotsError(404, "bot_not_found");
  *config = &bots.configs[*bot_id];
  // The lookup above adds a record for a bot that has none, so a first configure is compared with
  // the revision of a new record. After a save from 3 to 4, a second client still sending 3 is
  // refused here and cannot overwrite the first one's change.
  if ((*config)->revision != *expected) return BotsError(409, "revision_conflict");
  return std::nullopt;
}

// A change of `config` made: the next revision, answered as {bot}.
BotsReply Saved(State& state, const StoredBot& bot, PersonalConfig& config) {
  // The revision must go up before BotJson runs, because the reply carries the number that the
  // client has to send as expected_revision next time. Handlers set the other fields first and
  // call this last.
  ++config.revision;
  config.updated_at = BotsStamp(state.Now());
  return BotsOk({{"bot", BotJson(bot, config)}});
}

// A route that changes one of the caller's bots: `fn(state, request, bot,
// config)` runs once ChangeChecks passed.
template <class Fn>
void AddChangeRoute(BotsHttp& server, const std::string& path, PersonalBots* bots, Fn fn) {
  // The handler keeps copies of the pointer and of `fn`, so the PersonalBots object must outlive
  // the server's use of the route. `fn` is const inside this lambda and must be callable as such.
  server.AddRoute(path, [bots, fn](State& state, const BotsRequest& req) {
    StoredBot* bot = nullptr;
    PersonalConfig* config = nullptr;
    // Both pointers are set once the checks return nullopt, so `fn` may use them without a null
    // test.
    if (auto refused = ChangeChecks(state, *bots, req, &bot, &config)) return *refused;
    return fn(state, req, bot, config);
  });
}

// Returns a pointer into the provider list, to be used at once and not stored: a change to the
// list could leave it dangling. An unknown id gives nullptr.
const PersonalProvider* Provider(const PersonalBots& bots, const std::string& id) {
  for (const auto& p : bots.providers) {
    if (p.id == id) return &p;
  }
  return nullptr;
}

}  // namespace

void RegisterPersonalBotRoutes(BotsHttp& server, PersonalBots* bots) {
  server.AddRoute("personal/access", [bots](State& state, const BotsRequest& req) {
    return Envelope(state, *bots, req.user_id, false);
  });

  server.AddRoute("personal/list", [bots](State& state, const BotsRequest& req) {
    if (!Approved(*bots, req.user_id)) return BotsError(403, "access_not_approved");
    int64_t only = 0;
    if (req.body.contains("bot_id")) {
      auto id = Number(req.body, "bot_id");
      // A bot id of 0 has to be refused here, since Envelope would read it as "all bots" and
      // answer with the whole list.
      if (!id || *id <= 0) return BotsError(400, "invalid_request");
      if (OwnBot(state, req.user_id, *id) == nullptr) return BotsError(404, "bot_not_found");
      only = *id;
    }
    return Envelope(state, *bots, req.user_id, true, only);
  });

  server.AddRoute("personal/request-access", [bots](State& state, const BotsRequest& req) {
    auto reason = TextMember(req.body, "reason");
    // size() counts bytes, so text outside ASCII reaches the limit of 4000 with fewer characters.
    if (!reason || reason->empty() || reason->size() > 4000) {
      return BotsError(400, "invalid_request");
    }
    PersonalAccess& access = bots->access[req.user_id];
    if (access.status == "approved") return BotsError(409, "invalid_transition");
    // A request is also accepted while one is pending: the new reason replaces the old one and the
    // revision goes up again. The earlier decision's reason is cleared so that it does not appear
    // beside an undecided request.
    access.status = "pending";
    access.reason = *reason;
    access.decision_reason.clear();
    ++access.revision;
    access.updated_at = BotsStamp(state.Now());
    return Envelope(state, *bots, req.user_id, true);
  });

  AddChangeRoute(
      server, "personal/configure", bots,
      [bots](State& state, const BotsRequest& req, StoredBot* bot, PersonalConfig* config) {
        auto provider = TextMember(req.body, "provider");
        auto model = TextMember(req.body, "model");
        auto instructions = TextMember(req.body, "instructions");
        if (!provider || !model || !instructions) return BotsError(400, "invalid_request");
        // The provider has to be in the list but need not be available: a bot can be configured
        // while its provider is down, and "resume" is where availability counts.
        const PersonalProvider* known = Provider(*bots, *provider);
        if (known == nullptr) return BotsError(400, "invalid_request");
        if (bot->base.webhook_enabled()) return BotsError(409, "bot_incompatible");
        // `from` is a reference to the live status, not a copy, so it has to be read before the
        // status is assigned below.
        const std::string& from = config->status;
        if (from != "draft" && from != "failed" && from != "paused" && from != "blocked") {
          return BotsError(409, "invalid_transition");
        }
        // The limit applies to a first save alone. With max_bots 2 and two bots in use, a third
        // one at revision 0 gets 403, while editing either of the two still works. InUse does not
        // count the bot being configured, as its revision is still 0.
        if (config->revision == 0 &&
            InUse(state, *bots, req.user_id) >= bots->access[req.user_id].max_bots) {
          return BotsError(403, "quota_exceeded");
        }
        config->provider = *provider;
        config->model = *model;
        config->instructions = *instructions;
        // New settings turn a failed bot back into a draft, but a paused or blocked one keeps its
        // status, so editing does not lift the pause or the block.
        if (from != "paused" && from != "blocked") config->status = "draft";
        config->status_reason.clear();
        return Saved(state, *bot, *config);
      });

  AddChangeRoute(
      server, "personal/action", bots,
      [bots](State& state, const BotsRequest& req, StoredBot* bot, PersonalConfig* config) {
        auto action = TextMember(req.body, "action");
        if (!action) return BotsError(400, "invalid_request");
        std::string next;
        const std::string& from = config->status;
        // Each branch needs the right action, a fitting status and a saved configuration together;
        // if one is missing, control falls on to the last two branches, which choose the error.
        if (*action == "pause" && (from == "ready" || from == "provisioning") &&
            config->revision > 0) {
          next = "paused";
        } else if (*action == "resume" &&
                   (from == "draft" || from == "failed" || from == "paused") &&
                   config->revision > 0) {
          // The provider is looked up again because its availability may have changed since the
          // bot was configured.
          const PersonalProvider* provider = Provider(*bots, config->provider);
          if (provider == nullptr || !provider->available)
            return BotsError(409, "provider_unavailable");
          next = "ready";
        } else if (*action == "delete" && config->revision > 0 && from != "deleted") {
          // Deleting changes the status and leaves the record in the map, so its revision goes on
          // counting and configure refuses the bot from then on.
          next = "deleted";
        } else if (*action != "pause" && *action != "resume" && *action != "delete") {
          // Tells an unknown word from a known one at the wrong time: "stop" gives 400, while
          // "resume" on a ready bot gives 409.
          return BotsError(400, "invalid_request");
        } else {
          return BotsError(409, "invalid_transition");
        }
        config->status = next;
        // Replaces the reason on every change, so a resumed bot does not keep showing
        // "paused_by_owner".
        config->status_reason = next == "paused" ? "paused_by_owner" : "";
        return Saved(state, *bot, *config);
      });

  AddChangeRoute(
      server, "personal/trigger", bots,
      [bots](State& state, const BotsRequest& req, StoredBot* bot, PersonalConfig* config) {
        auto message_id = Number(req.body, "message_id");
        auto consent = req.body.find("consent");
        // The comparison is between JSON values, so only the boolean true is consent; 1 and "true"
        // are refused.
        if (!message_id || consent == req.body.end() || *consent != true) {
          return BotsError(400, "invalid_request");
        }
        StoredMessage* message = state.FindMessage(*message_id);
        Chat* chat = message != nullptr ? state.FindChat(message->base.chat_id()) : nullptr;
        // A missing message, a deleted one and one in a chat where the caller is not an active
        // member get the same answer, which does not reveal whether the message exists. The null
        // test on `chat` comes first and also covers `message`.
        if (chat == nullptr || message->base.deleted() || !chat->IsActiveMember(req.user_id)) {
          return BotsError(400, "invalid_request");
        }
        if (config->status != "ready") return BotsError(409, "invalid_transition");
        PersonalRun run;
        run.id = state.NextId();
        run.bot_id = bot->base.id();
        run.owner_id = req.user_id;
        run.chat_id = message->base.chat_id();
        run.message_id = *message_id;
        run.state = "running";
        // The run stays "running" in the map; no work is started here, and the status reads move
        // it on.
        bots->runs[run.id] = run;
        return BotsOk({{"run", RunJson(run)}});
      });

  server.AddRoute("personal/run-status", [bots](State&, const BotsRequest& req) {
    auto run_id = Number(req.body, "run_id");
    if (!run_id) return BotsError(400, "invalid_request");
    auto it = bots->runs.find(*run_id);
    // Another user's run is answered like an unknown one.
    if (it == bots->runs.end() || it->second.owner_id != req.user_id) {
      return BotsError(404, "bot_not_found");
    }
    PersonalRun& run = it->second;
    // The count goes up before the test, so the first read reports "running" and the second
    // already reports "succeeded". Later reads leave that state alone.
    if (++run.polls >= 2 && run.state == "running") run.state = "succeeded";
    return BotsOk({{"run", RunJson(run)}});
  });
}

void LocalService::SetPersonalAccess(int64_t user_id, const std::string& status,
                                     const std::string& decision_reason, int64_t max_bots) {
  // The mutex covers both the access record and the clock read from the state. The status is
  // stored as given, and the user's own request reason is kept. Lowering max_bots leaves bots
  // already configured as they are; it limits later first saves.
  std::lock_guard lock(core_->mu);
  PersonalAccess& access = personal_->access[user_id];
  access.status = status;
  access.decision_reason = decision_reason;
  access.max_bots = max_bots;
  ++access.revision;
  access.updated_at = BotsStamp(core_->state.Now());
}

PersonalAccess LocalService::PersonalAccessOf(int64_t user_id) const {
  std::lock_guard lock(core_->mu);
  // find() does not add a record for an unknown user, unlike the lookups in the routes. The result
  // is copied before the lock is released, so the caller can read it without the mutex.
  auto it = personal_->access.find(user_id);
  return it == personal_->access.end() ? PersonalAccess{} : it->second;
}

PersonalConfig LocalService::PersonalConfigOf(int64_t bot_id) const {
  std::lock_guard lock(core_->mu);
  auto it = personal_->configs.find(bot_id);
  return it == personal_->configs.end() ? PersonalConfig{} : it->second;
}

int64_t LocalService::ChangePersonalBot(int64_t bot_id, const std::string& instructions) {
  std::lock_guard lock(core_->mu);
  // Creates the record if there is none and checks neither access nor owner nor status. Because
  // the revision goes up, a client holding the previous number gets revision_conflict on its next
  // change.
  PersonalConfig& config = personal_->configs[bot_id];
  config.instructions = instructions;
  ++config.revision;
  config.updated_at = BotsStamp(core_->state.Now());
  return config.revision;
}

void LocalService::SetPersonalProvider(const std::string& id, bool available,
                                       const std::string& unavailable_reason) {
  std::lock_guard lock(core_->mu);
  // An unknown id changes nothing and adds no provider. Bots already "ready" stay so when their
  // provider becomes unavailable, since availability is tested on resume and not on trigger.
  for (auto& p : personal_->providers) {
    if (p.id == id) {
      p.available = available;
      p.unavailable_reason = unavailable_reason;
    }
  }
}

}  // namespace corva::localservice
