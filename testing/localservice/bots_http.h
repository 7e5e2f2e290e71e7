// The local service's HTTPS JSON API of bots: POST /bots/<group>/<op> with
// a JSON object body and a bearer access token of a full session, served on
// the storage receiver's HTTPS server (same port, same test CA).
//
// The client reaches it at the origin that it derives from the gRPC address
// ("https://127.0.0.1:<grpc port>"), which a gRPC server cannot also serve:
// a program run against this service sends those connections here with the
// connect-to entry LocalService::BotsRoute() ("CORVAMESH_BOTS_CONNECT_TO").
//
// Every request:
//   - is logged in Core's request log as "POST /bots/<group>/<op>" (message
//     type "bots", text and json the raw body, http_status the answer);
//   - answers a scripted reply first when one is queued for its path
//     (ReplyNext: any status, body and headers, after an optional delay);
//   - then needs a valid access token ("Authorization: Bearer ..."), else
//     401 {"error": "unauthorized"};
//   - then a body that is a JSON object, else 400 {"error":
//     "invalid_request"};
//   - then runs the route's handler with Core::mu held; an unknown path
//     answers 404 {"error": "not_found"}.
//
// Routes are added by registration functions, one per area file:
//   RegisterPersonalBotRoutes (personal_bots_http.cc) for "personal/...".
// Handlers may be added at any time; they are looked up per request.
#ifndef CORVA_TESTING_LOCALSERVICE_BOTS_HTTP_H_
#define CORVA_TESTING_LOCALSERVICE_BOTS_HTTP_H_

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "testing/localservice/core.h"

namespace httplib {
class Server;
}

namespace corva::localservice {

// One authenticated request as a handler sees it.
struct BotsRequest {
  std::string path;     // "personal/list"
  int64_t user_id = 0;  // the caller
  nlohmann::json body;  // always an object
};

// A handler's (or a scripted) answer.
struct BotsReply {
  int status = 200;
  nlohmann::json body = nlohmann::json::object();
  // When set, sent in place of `body` as it is (a scripted reply that is no
  // JSON, or one of an exact size).
  std::optional<std::string> raw;
  std::vector<std::pair<std::string, std::string>> headers;
  // Scripted replies only: waited (without Core::mu) before answering.
  std::chrono::milliseconds delay{0};
  // Scripted replies only: called (without Core::mu) before answering, so a
  // test can hold the answer back until something it waits for happened.
  std::function<void()> hold;
};

// The error answer {"error": code} with `status`.
BotsReply BotsError(int status, const std::string& code);
// The answer 200 with `body`.
BotsReply BotsOk(nlohmann::json body);

// A time as the routes write it: "2026-01-02T03:04:05Z" (UTC, whole
// seconds).
std::string BotsStamp(std::chrono::system_clock::time_point t);
// The string member `name` of a request body; null when it is missing or not
// a string.
const std::string* TextMember(const nlohmann::json& body, const char* name);
// The caller's own bot `bot_id`; null for an unknown bot or another's.
StoredBot* OwnBot(State& state, int64_t user_id, int64_t bot_id);

class BotsHttp {
 public:
  // Runs with Core::mu held; must not call back into the LocalService.
  using Handler = std::function<BotsReply(State& state, const BotsRequest& request)>;

  explicit BotsHttp(Core* core) : core_(core) {}
  BotsHttp(const BotsHttp&) = delete;
  BotsHttp& operator=(const BotsHttp&) = delete;

  // `path` without "/bots/": "personal/list". A later route replaces an
  // earlier one of the same path.
  void AddRoute(const std::string& path, Handler handler);
  // The next `count` requests of `path` get `reply` without being served
  // (before the token is checked, as a front server would answer).
  void ReplyNext(const std::string& path, int count, BotsReply reply);
  void ClearReplies();

  // Serves POST /bots/... on `server`. Call before the server listens.
  void Mount(httplib::Server& server);

 private:
  struct Scripted {
    int remaining = 0;
    BotsReply reply;
  };
  Core* core_;
  std::map<std::string, Handler> routes_;                // guarded by core_->mu
  std::map<std::string, std::deque<Scripted>> replies_;  // guarded by core_->mu
};

// ---- Personal AI bots (personal_bots_http.cc) ----

// One user's access to personal AI bots.
struct PersonalAccess {
  std::string status = "not_requested";
  int64_t revision = 0;
  std::string reason;
  std::string decision_reason;
  int64_t max_bots = 0;
  std::string updated_at;  // RFC 3339; empty: never changed (sent as null)
};

struct PersonalProvider {
  std::string id;
  std::string name;
  bool available = true;
  std::string unavailable_reason;
};

// The personal AI configuration of one bot.
struct PersonalConfig {
  std::string provider;
  std::string model;
  std::string instructions;
  int64_t revision = 0;  // 0: never configured
  std::string status = "draft";
  std::string status_reason;
  std::string updated_at;
};

struct PersonalRun {
  int64_t id = 0;
  int64_t bot_id = 0;
  int64_t owner_id = 0;
  std::string chat_id;
  int64_t message_id = 0;
  std::string state = "running";
  int64_t reply_id = 0;
  int polls = 0;  // run-status reads so far
};

// Guarded by Core::mu, like State.
struct PersonalBots {
  std::map<int64_t, PersonalAccess> access;  // by user id
  std::vector<PersonalProvider> providers = {
      {"hermes", "Hermes", true, ""},
      {"muse", "Muse", true, ""},
      {"dots", "Dots", false, "not_configured"},
  };
  std::map<int64_t, PersonalConfig> configs;  // by bot id
  std::map<int64_t, PersonalRun> runs;        // by run id
};

// Adds the "personal/..." routes over `bots` (the state lives as long as
// `server`). See personal_bots_http.cc for what each answers.
void RegisterPersonalBotRoutes(BotsHttp& server, PersonalBots* bots);

}  // namespace corva::localservice

#endif  // CORVA_TESTING_LOCALSERVICE_BOTS_HTTP_H_
