// Personal AI bots over the local service's real HTTPS API (reached through
// the same connect-to route that a development run uses), and the faults of
// the bots API pipeline that are easier to make in a transport hook.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

#include "desktop-app/internal/chat/base/helpers.h"
#include "desktop-app/internal/chat/base/texts.h"
#include "desktop-app/internal/chat/core/bots_api.h"
#include "testing/backend/ops_fixture.h"
#include "testing/localservice/bots_http.h"

namespace chat::testing {
namespace {

using nlohmann::json;

// The service files its requests under method and path, so these keys and the literals passed to
// Bodies and Requests have to match that form exactly.
constexpr char kList[] = "POST /bots/personal/list";
constexpr char kAccess[] = "POST /bots/personal/access";

// Two observation points work together here. bots_ records what the client hands to the transport,
// even when a hook answers it, while service_ records only what arrived over the network. Tests
// therefore prove "nothing was sent" through bots_ and check bodies, headers and counts through
// service_. Operations are run by name with a JSON argument array, and Failure turns a refused
// result into the text to compare.
class PersonalBotsTest : public OpsTest {
 protected:
  void SetUp() override {
    OpsTest::SetUp();
    // A fatal assertion only leaves the function it stands in, so a failed base SetUp still
    // returns here. Without this check the lines below would use a service that may not have been
    // set up.
    if (HasFatalFailure()) return;
    // The transport of the bots API: every request goes to the local service
    // through libcurl with a connect-to route, unless the hook answers first.
    bots_ = std::make_shared<RecordingRoute>(BotsTransport(), /*keep_bodies=*/true);
    // The client is given bots_, so the route has to exist before this call.
    MakeClient(PersonalOrigin(service_->Address()));
    bot_ = service_->AddBot(ada_, {.name = "Helper", .username = "helper"});
    ASSERT_GT(bot_, 0);
  }

  void MakeClient(const std::string& origin) {
    // The old client is destroyed before its successor is built. With the assignment alone,
    // NewClient would run while the old one was still alive.
    client_.reset();
    client_ = NewClient(origin, bots_);
  }

  // Operations take identifiers as decimal strings; a JSON number in their place is refused, as
  // the argument table below shows with json(5).
  std::string Ada() const { return Decimal(ada_); }
  std::string Bot() const { return Decimal(bot_); }

  // Ada approved for `max_bots` bots, signed in.
  void Approved(int64_t max_bots = 3) {
    // The service has to know the approval before an approved listing can succeed. The session
    // belongs to the current client, so a test that calls MakeClient calls this, or SignIn,
    // afterwards.
    service_->SetPersonalAccess(ada_, "approved", "welcome", max_bots);
    SignIn();
  }

  // Ada's bot configured once with hermes; its PersonalBot record.
  json Configured() {
    // Expected revision 0 means that the bot has no configuration yet, and the first successful
    // save gives revision 1. Calling this for a bot that is already configured would therefore
    // send a stale revision.
    auto bot = Op("PersonalBotConfigure", json::array({Ada(), Bot(), 0, "hermes", "m", "Hi"}));
    EXPECT_TRUE(bot) << Failure(bot);
    // A function that returns a value can't use the fatal assertions, so a failure is recorded
    // above and a null json returned. A caller that goes on to read "revision" from it gets null,
    // which fails its own comparison.
    return bot ? json::parse(bot->dump()) : json();
  }

  // Bodies of the bots API requests that reached the service for `method`.
  std::vector<std::string> Bodies(const std::string& method) const {
    // A request that the hook answered never reaches the service and so is absent here. The text
    // is the raw body, which lets tests pin key order and escaping and not just the parsed values.
    std::vector<std::string> out;
    for (const auto& r : service_->Requests(method)) out.push_back(r.text);
    return out;
  }

  // The hook answers every request with `status` and `body` (no network).
  void Answer(int status, std::string body) {
    // Status and body are captured by value because the hook outlives this call. It stays in place
    // for every later request until another SetHook replaces it, and since it always returns a
    // response, nothing goes on to the service.
    bots_->SetHook(
        [status, body](const auto&, const net::HttpRequest&) -> std::optional<net::HttpResult> {
          net::HttpResponse response;
          response.status = status;
          response.body = body;
          return response;
        });
  }

  // Shared with the client, so a test can still change the hook and read the recorded requests
  // after the client has been built or replaced.
  std::shared_ptr<RecordingRoute> bots_;
  int64_t bot_ = 0;
};

// ---- The pieces of the pipeline ----

TEST(PersonalBase, AcceptsOnlyAnHttpsOriginWithoutExtras) {
  // An accepted origin comes back normalised: the scheme in lower case and a lone trailing slash
  // dropped, so that a path can be appended directly. Anything beyond scheme, host and port is
  // refused rather than cut off, even an empty path followed by a query as in "/?x".
  struct Case {
    const char* origin;
    const char* base;  // nullptr: refused
  } cases[] = {
      {"https://api.example.com", "https://api.example.com"},
      {"https://api.example.com/", "https://api.example.com"},
      {"HTTPS://api.example.com:8443", "https://api.example.com:8443"},
      {"https://127.0.0.1:9000", "https://127.0.0.1:9000"},
      {"https://[::1]:9000", "https://[::1]:9000"},
      {"", nullptr},
      {"http://api.example.com", nullptr},
      {"https://api.example.com/v1", nullptr},
      {"https://api.example.com?x=1", nullptr},
      {"https://api.example.com/?x", nullptr},
      {"https://api.example.com#top", nullptr},
      {"https://user@api.example.com", nullptr},
      {"https://user:pw@api.example.com", nullptr},
      {"https:api.example.com", nullptr},
      {"https://", nullptr},
      {"https://:443", nullptr},
  };
  for (const Case& c : cases) {
    auto base = PersonalBase(c.origin);
    if (c.base == nullptr) {
      // The streamed part is evaluated only when the assertion fails, which is just the case in
      // which base holds a value to dereference.
      ASSERT_FALSE(base) << c.origin << " gave " << *base;
      EXPECT_EQ(base.error().text(), texts::kPersonalUnavailable);
    } else {
      ASSERT_TRUE(base) << c.origin;
      EXPECT_EQ(*base, c.base) << c.origin;
    }
  }
}

TEST(PersonalFailure, KnownCodesWinOverTheStatus) {
  // The rows show the order of decisions. A known code in the reply decides first, even with
  // status 200 or 500. Next come the statuses with a text of their own, 429 and 404. After that a
  // 5xx to a mutation is unconfirmed, since the server may have made the change before failing,
  // and what remains gets the general text. A code that isn't a string, such as 42, counts as no
  // code.
  struct Case {
    int status;
    const char* reply;
    bool mutation;
    std::string_view text;
  } cases[] = {
      {401, R"({"error":"unauthorized"})", false,
       "Your session couldn't be verified. Sign in again"},
      {409, R"({"error":"revision_conflict"})", true,
       "This changed on another device. The latest version was loaded; review it and try again"},
      {500, R"({"error":"quota_exceeded"})", true, "You've reached your personal AI bot limit"},
      {200, R"({"error":"bot_not_found"})", false, "This bot isn't available for your account"},
      {403, R"({"error":"access_not_approved"})", false, texts::kPersonalAccessNotApproved},
      {503, R"({"error":"temporarily_unavailable"})", true,
       "Personal AI bots are temporarily unavailable. Try again later"},
      {400, R"({"error":"bot_incompatible"})", true,
       "This bot uses a webhook or native connection, so it can't be a personal AI bot"},
      {429, "", false, texts::kPersonalTooMany},
      {429, R"({"error":"slow_down"})", true, texts::kPersonalTooMany},
      {404, "<html>", false, texts::kPersonalNotOnServer},
      {503, "", true, texts::kPersonalUnconfirmed},
      {503, "", false, texts::kSomethingWrong},
      {500, R"({"error":42})", true, texts::kPersonalUnconfirmed},
      {401, "", false, texts::kSomethingWrong},
      {400, R"(["error","invalid_request"])", false, texts::kSomethingWrong},
      {418, R"({"message":"no"})", true, texts::kSomethingWrong},
  };
  for (const Case& c : cases) {
    // The mutation flag matters only where no known code was found: 503 with an empty reply gives
    // the unconfirmed text for a change and the general one for a read.
    EXPECT_EQ(PersonalFailure(c.status, c.reply, c.mutation), c.text)
        << c.status << " " << c.reply << " " << c.mutation;
  }
}

TEST(PersonalEncode, SortedCompactAndLiteral) {
  json body = {{"reason", "<a & b>"}, {"bot_id", 7}, {"consent", true}};
  EXPECT_EQ(PersonalEncode(body), R"({"bot_id":7,"consent":true,"reason":"<a & b>"})");
  // The byte 0xFF can't occur in UTF-8, and JSON text has to be valid UTF-8, so encoding reports a
  // failure instead of producing a body.
  EXPECT_FALSE(PersonalEncode(json{{"reason", "\xff"}}));
}

// ---- Main paths over the local service ----

TEST_F(PersonalBotsTest, AccessRequestThenApprovalThenConfiguration) {
  // Plain SignIn rather than Approved, because this test walks through the access states from the
  // very first one.
  SignIn();

  // Not yet approved: the listing is refused and the access record read.
  auto state = Op("PersonalBots", json::array({Ada()}));
  ASSERT_TRUE(state) << Failure(state);
  // Comparing the whole dump pins the order of the members as well as their values, and shows the
  // service's snake_case names turned into camelCase.
  EXPECT_EQ(state->dump(),
            R"({"access":{"status":"not_requested","revision":0,"reason":"","decisionReason":"",)"
            R"("maxBots":0,"updatedAt":""},"providers":[{"id":"hermes","name":"Hermes",)"
            R"("available":true,"unavailableReason":""},{"id":"muse","name":"Muse",)"
            R"("available":true,"unavailableReason":""},{"id":"dots","name":"Dots",)"
            R"("available":false,"unavailableReason":"not_configured"}],"bots":[]})");
  // Comparing whole vectors also fixes the number of requests: one listing and one access read,
  // each with an empty object as its body. A silent retry would fail here.
  EXPECT_EQ(Bodies(kList), std::vector<std::string>{"{}"});
  EXPECT_EQ(Bodies(kAccess), std::vector<std::string>{"{}"});
  // Asking for a particular bot has no such fallback. The refusal comes out as an error and not as
  // a state with an empty bot list.
  EXPECT_EQ(Failure(Op("PersonalBotsFor", json::array({Ada(), Bot()}))),
            texts::kPersonalAccessNotApproved);

  // The request is sent trimmed; bots in the reply are not shown.
  auto requested = Op("PersonalBotRequestAccess", json::array({Ada(), "  I write a lot  "}));
  ASSERT_TRUE(requested) << Failure(requested);
  EXPECT_EQ((*requested)["access"]["status"], "pending");
  EXPECT_EQ((*requested)["access"]["reason"], "I write a lot");
  EXPECT_EQ((*requested)["access"]["revision"], 1);
  // The time comes from the service's clock, so the test can only require that one is present.
  EXPECT_NE((*requested)["access"]["updatedAt"], "");
  EXPECT_EQ((*requested)["bots"], json::array());
  EXPECT_EQ(Bodies("POST /bots/personal/request-access"),
            std::vector<std::string>{R"({"reason":"I write a lot"})"});

  // The administrator approves; no bot has a configuration yet.
  service_->SetPersonalAccess(ada_, "approved", "welcome", 2);
  state = Op("PersonalBots", json::array({Ada()}));
  ASSERT_TRUE(state) << Failure(state);
  EXPECT_EQ((*state)["access"]["status"], "approved");
  EXPECT_EQ((*state)["access"]["decisionReason"], "welcome");
  EXPECT_EQ((*state)["access"]["maxBots"], 2);
  EXPECT_EQ((*state)["bots"], json::array());

  // Configuration from revision 0: the body in key order, the model trimmed.
  auto bot = Op("PersonalBotConfigure",
                json::array({Ada(), Bot(), 0, "muse", "  fast  ", "Be <brief> & kind"}));
  ASSERT_TRUE(bot) << Failure(bot);
  EXPECT_EQ((*bot)["botId"], Bot());
  EXPECT_EQ((*bot)["provider"], "muse");
  EXPECT_EQ((*bot)["model"], "fast");
  EXPECT_EQ((*bot)["revision"], 1);
  EXPECT_EQ((*bot)["status"], "draft");
  EXPECT_NE((*bot)["updatedAt"], "");
  // The bot id arrived as a string argument but leaves as a JSON number. The third argument, 0,
  // becomes expected_revision, and the instructions are sent unescaped.
  EXPECT_EQ(Bodies("POST /bots/personal/configure"),
            std::vector<std::string>{R"({"bot_id":)" + Bot() +
                                     R"(,"expected_revision":0,"instructions":"Be <brief> & kind",)"
                                     R"("model":"fast","provider":"muse"})"});
  EXPECT_EQ(service_->PersonalConfigOf(bot_).instructions, "Be <brief> & kind");
  state = Op("PersonalBots", json::array({Ada()}));
  ASSERT_TRUE(state) << Failure(state);
  ASSERT_EQ((*state)["bots"].size(), 1u);
  // The record returned by the save and the one in the listing must be the same text, so both
  // replies have to go through equivalent conversions.
  EXPECT_EQ((*state)["bots"][0].dump(), bot->dump());

  // Every request carries the fixed headers and the session's token.
  auto sent = service_->Requests("POST /bots/personal/configure");
  ASSERT_EQ(sent.size(), 1u);
  auto header = [&](const char* name) {
    auto it = sent[0].metadata.find(name);
    return it == sent[0].metadata.end() ? std::string("<none>") : it->second;
  };
  EXPECT_EQ(header("authorization"), "Bearer " + tokens_.access_token);
  EXPECT_EQ(header("content-type"), "application/json");
  EXPECT_EQ(header("accept"), "application/json");
  EXPECT_EQ(header("cache-control"), "no-store");
  // URL, timeout and reply limit are settings of the client's transport, so they are read from the
  // recording route instead of the service. The list is kept in a local variable because the
  // iterator and the reference taken below point into it.
  auto all = bots_->Requests();
  auto configure = std::find_if(all.begin(), all.end(), [](const net::HttpRequest& r) {
    return r.url.ends_with("/configure");
  });
  ASSERT_NE(configure, all.end());
  const net::HttpRequest& request = *configure;
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.url, PersonalOrigin(service_->Address()) + "/bots/personal/configure");
  // Ten seconds for a transfer and 1024 * 1024 = 1048576 bytes for a reply; the limit's exact edge
  // is tried in TheReplyLimitIsExactlyOneMebibyte.
  EXPECT_EQ(request.timeout, std::chrono::milliseconds(10000));
  EXPECT_EQ(request.max_response_bytes, 1048576u);
}

TEST_F(PersonalBotsTest, AStaleRevisionIsAConflict) {
  Approved();
  // The revisions in this test run 0 to 1 by this save, 1 to 2 by the other device and 2 to 3 by
  // the final resume. Any request that still names 1 after the second step is stale.
  json bot = Configured();
  ASSERT_EQ(bot["revision"], 1);

  // Another device changes the bot meanwhile.
  ASSERT_EQ(service_->ChangePersonalBot(bot_, "changed elsewhere"), 2);
  const std::string conflict =
      "This changed on another device. The latest version was loaded; review it and try again";
  EXPECT_EQ(Failure(Op("PersonalBotConfigure", json::array({Ada(), Bot(), 1, "hermes", "", "x"}))),
            conflict);
  EXPECT_EQ(Failure(Op("PersonalBotAction", json::array({Ada(), Bot(), 1, "resume"}))), conflict);
  // The refused save must leave no trace: its instructions "x" must not have replaced those of the
  // other device.
  EXPECT_EQ(service_->PersonalConfigOf(bot_).instructions, "changed elsewhere");

  // The reloaded bot carries the new revision, which then goes through.
  auto reloaded = Op("PersonalBotsFor", json::array({Ada(), Bot()}));
  ASSERT_TRUE(reloaded) << Failure(reloaded);
  ASSERT_EQ((*reloaded)["bots"].size(), 1u);
  EXPECT_EQ((*reloaded)["bots"][0]["revision"], 2);
  EXPECT_EQ((*reloaded)["bots"][0]["instructions"], "changed elsewhere");
  auto ready = Op("PersonalBotAction", json::array({Ada(), Bot(), 2, "resume"}));
  ASSERT_TRUE(ready) << Failure(ready);
  EXPECT_EQ((*ready)["status"], "ready");
  EXPECT_EQ((*ready)["revision"], 3);
}

TEST_F(PersonalBotsTest, ActionsRunsAndDeletedBots) {
  // The revision moves only with changes to the bot: the save gives 1, resume 2, pause 3.
  // Triggering a run and reading its status leave it alone, which is why the pause further down
  // still names 2.
  Approved();
  Configured();
  int64_t message = service_->AddMessage(chat_, bob_, "What is new?");
  ASSERT_GT(message, 0);
  // A draft does not run; a resumed one does.
  EXPECT_EQ(Failure(Op("PersonalBotTrigger", json::array({Ada(), Bot(), Decimal(message), 1}))),
            "This action isn't allowed in the bot's current state");
  ASSERT_TRUE(Op("PersonalBotAction", json::array({Ada(), Bot(), 1, "resume"})));

  auto run = Op("PersonalBotTrigger", json::array({Ada(), Bot(), Decimal(message), 2}));
  ASSERT_TRUE(run) << Failure(run);
  EXPECT_EQ((*run)["bot_id"], Bot());
  EXPECT_EQ((*run)["message_id"], Decimal(message));
  EXPECT_EQ((*run)["chat_id"], chat_);
  EXPECT_EQ((*run)["state"], "running");
  EXPECT_EQ((*run)["active"], true);
  // While the run has no reply the member is left out altogether, not given as an empty string.
  EXPECT_FALSE(run->contains("reply_id"));
  auto trigger = Bodies("POST /bots/personal/trigger");
  // The refused trigger also reached the service, so the successful one is the second entry. Its
  // consent member is added by the operation; the caller passes no such argument.
  ASSERT_EQ(trigger.size(), 2u);
  EXPECT_EQ(trigger[1], R"({"bot_id":)" + Bot() + R"(,"consent":true,"expected_revision":2,)" +
                            R"("message_id":)" + Decimal(message) + "}");

  const std::string run_id = (*run)["id"];
  // The local service reports the run as running on the first status request and as succeeded on
  // the second. An extra status call in this place would shift the states expected below.
  auto status = Op("PersonalBotRunStatus", json::array({Ada(), run_id}));
  ASSERT_TRUE(status) << Failure(status);
  EXPECT_EQ((*status)["state"], "running");
  status = Op("PersonalBotRunStatus", json::array({Ada(), run_id}));
  ASSERT_TRUE(status) << Failure(status);
  EXPECT_EQ((*status)["state"], "succeeded");
  EXPECT_EQ((*status)["active"], false);
  EXPECT_EQ(Bodies("POST /bots/personal/run-status").back(), R"({"run_id":)" + run_id + "}");

  // A paused bot cannot be paused again; deleting hides it from the list
  // but not from the page that asks for it.
  auto paused = Op("PersonalBotAction", json::array({Ada(), Bot(), 2, "pause"}));
  ASSERT_TRUE(paused) << Failure(paused);
  EXPECT_EQ((*paused)["status"], "paused");
  EXPECT_EQ((*paused)["statusReason"], "paused_by_owner");
  // The pause raised the revision to 3, so this request is up to date and only the paused state
  // can refuse it.
  EXPECT_EQ(Failure(Op("PersonalBotAction", json::array({Ada(), Bot(), 3, "pause"}))),
            "This action isn't allowed in the bot's current state");
  auto deleted = Op("PersonalBotAction", json::array({Ada(), Bot(), 3, "delete"}));
  ASSERT_TRUE(deleted) << Failure(deleted);
  EXPECT_EQ((*deleted)["status"], "deleted");
  auto listed = Op("PersonalBots", json::array({Ada()}));
  ASSERT_TRUE(listed) << Failure(listed);
  EXPECT_EQ((*listed)["bots"], json::array());
  auto asked = Op("PersonalBotsFor", json::array({Ada(), Bot()}));
  ASSERT_TRUE(asked) << Failure(asked);
  ASSERT_EQ((*asked)["bots"].size(), 1u);
  EXPECT_EQ((*asked)["bots"][0]["status"], "deleted");
}

TEST_F(PersonalBotsTest, ServiceRefusalsKeepTheirTexts) {
  // A limit of one bot, which Configured uses up, so that configuring the second bot exceeds it.
  Approved(1);
  int64_t other = service_->AddBot(ada_, {.name = "Second"});
  int64_t bobs = service_->AddBot(bob_, {.name = "Bob's"});
  Configured();
  EXPECT_EQ(Failure(Op("PersonalBotConfigure",
                       json::array({Ada(), Decimal(other), 0, "hermes", "", ""}))),
            "You've reached your personal AI bot limit");
  // The limit is used up here too, yet the answer concerns the bot's owner. Another user's bot is
  // refused as unavailable and not counted against the quota.
  EXPECT_EQ(
      Failure(Op("PersonalBotConfigure", json::array({Ada(), Decimal(bobs), 0, "hermes", "", ""}))),
      "This bot isn't available for your account");
  EXPECT_EQ(Failure(Op("PersonalBotsFor", json::array({Ada(), Decimal(bobs)}))),
            "This bot isn't available for your account");
  // An unavailable provider is saved as a draft that cannot be resumed.
  auto draft = Op("PersonalBotConfigure", json::array({Ada(), Bot(), 1, "dots", "", ""}));
  ASSERT_TRUE(draft) << Failure(draft);
  EXPECT_EQ((*draft)["status"], "draft");
  EXPECT_EQ(Failure(Op("PersonalBotAction", json::array({Ada(), Bot(), 2, "resume"}))),
            "This provider isn't available yet. The configuration stays a draft");
}

// ---- Arguments: checked in order, before any request ----

TEST_F(PersonalBotsTest, ArgumentsAreCheckedBeforeAnyRequest) {
  SignIn();
  const std::string spaces(3, ' ');
  std::string thousand;
  // Two bytes for each character: 1000 characters make 2000 bytes. The text is accepted later on
  // while 1001 letters "a" are refused, which shows that the limit counts characters and not
  // bytes.
  for (int i = 0; i < 1000; ++i) thousand += "\xC3\xA9";  // é
  // Several rows hold more than one bad argument, and the expected text tells which check comes
  // first. For example, action "fly" with revision 0 reports the revision, and reports the action
  // only once the revision is 1.
  struct Case {
    const char* op;
    json args;
    std::string_view text;
  } cases[] = {
      {"PersonalBots", json::array({"0"}), texts::kInvalidNumber},
      {"PersonalBots", json::array({"01"}), texts::kInvalidNumber},
      {"PersonalBots", json::array({json(5)}), texts::kInvalidNumber},
      {"PersonalBotsFor", json::array({Ada(), "-1"}), texts::kInvalidNumber},
      {"PersonalBotTrigger", json::array({Ada(), Bot(), "", 1}), texts::kInvalidNumber},
      {"PersonalBotRunStatus", json::array({Ada(), " 7"}), texts::kInvalidNumber},
      // The owner first, then the other identifiers, then the rest.
      {"PersonalBotAction", json::array({"x", "y", 0, "fly"}), texts::kInvalidNumber},
      {"PersonalBotAction", json::array({Ada(), Bot(), 0, "fly"}), texts::kPersonalInvalidRevision},
      {"PersonalBotAction", json::array({Ada(), Bot(), 1, "fly"}),
       texts::kPersonalUnsupportedAction},
      {"PersonalBotAction", json::array({Ada(), Bot(), 1.5, "pause"}),
       texts::kPersonalInvalidRevision},
      {"PersonalBotTrigger", json::array({Ada(), Bot(), "5", 0}), texts::kPersonalInvalidRevision},
      {"PersonalBotRequestAccess", json::array({Ada(), spaces}), texts::kPersonalEnterReason},
      {"PersonalBotRequestAccess", json::array({Ada(), std::string(1001, 'a')}),
       texts::kPersonalEnterReason},
      {"PersonalBotRequestAccess", json::array({Ada(), "ok \xff"}), texts::kPersonalEnterReason},
      {"PersonalBotConfigure", json::array({Ada(), Bot(), -1, "hermes", "", ""}),
       texts::kPersonalInvalidRevision},
      {"PersonalBotConfigure", json::array({Ada(), Bot(), 0, "Hermes", "", ""}),
       texts::kPersonalChooseProvider},
      {"PersonalBotConfigure", json::array({Ada(), Bot(), 0, "", "", ""}),
       texts::kPersonalChooseProvider},
      {"PersonalBotConfigure", json::array({Ada(), Bot(), 0, "hermes", std::string(129, 'm'), ""}),
       texts::kPersonalModelLength},
      {"PersonalBotConfigure",
       json::array({Ada(), Bot(), 0, "hermes", "", std::string(16001, 'i')}),
       texts::kPersonalInstructionsLength},
      {"PersonalBotConfigure", json::array({Ada(), Bot(), 0, "hermes", "", "\xC3"}),
       texts::kPersonalInstructionsLength},
      // Within the character limit, but JSON writes each control character
      // as a six-byte escape.
      {"PersonalBotConfigure",
       json::array({Ada(), Bot(), 0, "hermes", "", std::string(16000, '\x01')}),
       texts::kPersonalTooLarge},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Failure(Op(c.op, c.args)), c.text) << c.op << " " << c.args.dump().substr(0, 80);
  }
  // Checked on the recording route, so it covers every attempt to send and not just requests that
  // arrived. It has to stand before the accepted cases, which do send.
  EXPECT_TRUE(bots_->Requests().empty());

  // The edges that are accepted.
  auto requested = Op("PersonalBotRequestAccess", json::array({Ada(), "  " + thousand + "\n"}));
  // Length is measured after trimming: 1003 characters go in with the spaces and the newline, and
  // exactly 1000 are sent.
  ASSERT_TRUE(requested) << Failure(requested);
  EXPECT_EQ(Bodies("POST /bots/personal/request-access"),
            std::vector<std::string>{R"({"reason":")" + thousand + R"("})"});
  service_->SetPersonalAccess(ada_, "approved", "", 1);
  std::string emoji;
  // Four bytes each, so 16000 characters make 64000 bytes and still fit in a request. The same
  // number of control characters, at six bytes each, makes 96000 and was refused above as too
  // large.
  for (int i = 0; i < 16000; ++i) emoji += "\xF0\x9F\x98\x80";
  auto big = Op("PersonalBotConfigure",
                json::array({Ada(), Bot(), 0, "hermes", " " + std::string(128, 'm') + " ", emoji}));
  ASSERT_TRUE(big) << Failure(big);
  EXPECT_EQ((*big)["model"], std::string(128, 'm'));
  EXPECT_EQ((*big)["instructions"], emoji);
}

// ---- Sessions, owners and origins ----

TEST_F(PersonalBotsTest, OnlyTheSignedInOwnerWithAUsableOrigin) {
  // No SignIn has been called yet, so even a correct owner is turned away.
  EXPECT_EQ(Failure(Op("PersonalBots", json::array({Ada()}))), texts::kSignIn);
  SignIn();
  // The owner argument has to be the signed-in user. A valid identifier of somebody else gets the
  // same text as having no session, and nothing is sent.
  EXPECT_EQ(Failure(Op("PersonalBots", json::array({Decimal(bob_)}))), texts::kSignIn);
  EXPECT_TRUE(bots_->Requests().empty());

  for (const char* origin :
       {"", "http://127.0.0.1:1", "https://127.0.0.1:1/api", "https://127.0.0.1:1?x=1"}) {
    MakeClient(origin);
    // The new client needs a session of its own, so that the unusable origin is the only reason
    // left for a refusal.
    SignIn();
    EXPECT_EQ(Failure(Op("PersonalBots", json::array({Ada()}))), texts::kPersonalUnavailable)
        << origin;
    EXPECT_EQ(Failure(Op("PersonalBotAction", json::array({Ada(), Bot(), 1, "pause"}))),
              texts::kPersonalUnavailable)
        << origin;
  }
  // Every client made in the loop shares this one route, so a single check covers all the origins.
  EXPECT_TRUE(bots_->Requests().empty());

  // The origin with "/" is accepted, and its host and port are used.
  MakeClient(PersonalOrigin(service_->Address()) + "/");
  Approved();
  EXPECT_TRUE(Op("PersonalBots", json::array({Ada()})));
  EXPECT_EQ(service_->Requests(kList).size(), 1u);
}

TEST_F(PersonalBotsTest, ASessionThatEndsDuringTheTransferGivesSignIn) {
  Approved();
  // The hook runs once the operation has passed its session check and is about to send, which is
  // the only way to end the session in the middle of a transfer. The service does answer, but its
  // reply must not be reported for a session that is gone.
  bots_->SetHook([this](const auto&, const net::HttpRequest&) -> std::optional<net::HttpResult> {
    client_->session().Reset();
    return std::nullopt;  // the request still goes out
  });
  EXPECT_EQ(Failure(Op("PersonalBotAction", json::array({Ada(), Bot(), 1, "pause"}))),
            texts::kSignIn);
}

TEST_F(PersonalBotsTest, A401RefreshesOnceAndResends) {
  Approved();
  Configured();
  // The client still holds its old access token, so the next listing gets a 401, refreshes and is
  // sent again.
  service_->ExpireAccessTokens(ada_);
  auto state = Op("PersonalBots", json::array({Ada()}));
  ASSERT_TRUE(state) << Failure(state);
  EXPECT_EQ((*state)["bots"].size(), 1u);
  auto lists = service_->Requests(kList);
  ASSERT_EQ(lists.size(), 2u);
  EXPECT_EQ(lists[0].http_status, 401);
  EXPECT_EQ(lists[1].http_status, 200);
  EXPECT_EQ(service_->Requests(kRefresh).size(), 1u);
  // The resend has to carry the new token; repeating the old one would only earn another 401.
  EXPECT_NE(lists[1].Bearer(), lists[0].Bearer());

  // A second 401 is final, with the code's text or the general one.
  ls::BotsReply refused;
  refused.status = 401;
  refused.body = {{"error", "unauthorized"}};
  // The reply is queued twice because the first 401 leads to a refresh and a resend. Queued once,
  // it would be used up by the first attempt and the resend would succeed.
  service_->bots_http().ReplyNext("personal/list", 2, refused);
  EXPECT_EQ(Failure(Op("PersonalBots", json::array({Ada()}))),
            "Your session couldn't be verified. Sign in again");
  // A raw reply is sent in place of the body set above, so the error code disappears and only the
  // status remains.
  refused.raw = "";
  service_->bots_http().ReplyNext("personal/list", 2, refused);
  EXPECT_EQ(Failure(Op("PersonalBots", json::array({Ada()}))), texts::kSomethingWrong);
  // Each of the three listings was sent twice and refreshed once: 3 * 2 = 6 list requests and 3
  // refreshes.
  EXPECT_EQ(service_->Requests(kList).size(), 6u);
  EXPECT_EQ(service_->Requests(kRefresh).size(), 3u);
}

// ---- Transfers ----

TEST_F(PersonalBotsTest, ARedirectIsNeverFollowed) {
  Approved();
  ls::BotsReply moved;
  moved.status = 302;
  // The target is a real path of the same service, so a client that followed the redirect would
  // leave a request under kAccess. The check below looks for exactly that.
  moved.headers = {{"Location", PersonalOrigin(service_->Address()) + "/bots/personal/access"}};
  service_->bots_http().ReplyNext("personal/list", 1, moved);
  service_->bots_http().ReplyNext("personal/action", 1, moved);
  EXPECT_EQ(Failure(Op("PersonalBots", json::array({Ada()}))), texts::kUnreachable);
  // A read can simply report that the server wasn't reached. For a change the client can't tell
  // whether it took effect, so the text says that it is unconfirmed.
  EXPECT_EQ(Failure(Op("PersonalBotAction", json::array({Ada(), Bot(), 1, "pause"}))),
            texts::kPersonalUnconfirmed);
  EXPECT_TRUE(service_->Requests(kAccess).empty());
  EXPECT_EQ(service_->Requests(kRefresh).size(), 0u);

  // Without a Location it redirects nowhere: an ordinary failed answer,
  // whose error code gives the text, a change included.
  service_->bots_http().ReplyNext("personal/list", 1, ls::BotsError(302, "rollout_disabled"));
  service_->bots_http().ReplyNext("personal/action", 1, ls::BotsError(307, "admin_required"));
  EXPECT_EQ(Failure(Op("PersonalBots", json::array({Ada()}))),
            "Personal AI bots aren't enabled for your account yet");
  EXPECT_EQ(Failure(Op("PersonalBotAction", json::array({Ada(), Bot(), 1, "pause"}))),
            "You don't have permission to do this");
  // Neither a Location nor an error code, so nothing is left to choose a text by but the status,
  // and that gives the general one.
  ls::BotsReply bare;
  bare.status = 303;
  bare.raw = "";
  service_->bots_http().ReplyNext("personal/list", 1, bare);
  EXPECT_EQ(Failure(Op("PersonalBots", json::array({Ada()}))), texts::kSomethingWrong);
}

TEST_F(PersonalBotsTest, TheReplyLimitIsExactlyOneMebibyte) {
  Approved();
  const std::string state =
      R"({"access":{"status":"approved","revision":1,"max_bots":1},"providers":[],"bots":[]})";
  ls::BotsReply full;
  // JSON allows white space after the value, so the padding brings the reply to exactly the limit
  // without changing what it means.
  full.raw = state + std::string(kPersonalReplyLimit - state.size(), ' ');
  service_->bots_http().ReplyNext("personal/list", 1, full);
  auto read = Op("PersonalBots", json::array({Ada()}));
  ASSERT_TRUE(read) << Failure(read);
  EXPECT_EQ((*read)["access"]["maxBots"], 1);

  // One byte over the limit. The transfer itself now fails, although the JSON is still valid, and
  // the result again depends on whether the request was a read or a change.
  full.raw->push_back(' ');
  service_->bots_http().ReplyNext("personal/list", 1, full);
  EXPECT_EQ(Failure(Op("PersonalBots", json::array({Ada()}))), texts::kUnreachable);
  service_->bots_http().ReplyNext("personal/configure", 1, full);
  EXPECT_EQ(Failure(Op("PersonalBotConfigure", json::array({Ada(), Bot(), 0, "hermes", "", ""}))),
            texts::kPersonalUnconfirmed);
}

TEST_F(PersonalBotsTest, TransferErrorsAndServerFailures) {
  Approved();
  // The error is returned in place of a response, as the transport does when a transfer fails, so
  // no status or body exists to judge. Reads name the kind of failure; a change is unconfirmed
  // whatever the kind.
  bots_->SetHook([](const auto&, const net::HttpRequest&) -> std::optional<net::HttpResult> {
    return std::unexpected(net::HttpError{net::HttpErrorKind::kTimeout, "timed out"});
  });
  EXPECT_EQ(Failure(Op("PersonalBotRunStatus", json::array({Ada(), "5"}))), texts::kTimedOut);
  EXPECT_EQ(Failure(Op("PersonalBotTrigger", json::array({Ada(), Bot(), "5", 1}))),
            texts::kPersonalUnconfirmed);
  bots_->SetHook([](const auto&, const net::HttpRequest&) -> std::optional<net::HttpResult> {
    return std::unexpected(net::HttpError{net::HttpErrorKind::kNetwork, "refused"});
  });
  EXPECT_EQ(Failure(Op("PersonalBots", json::array({Ada()}))), texts::kUnreachable);
  // Only a 401 leads to a token refresh; a timeout or a network error must not.
  EXPECT_EQ(service_->Requests(kRefresh).size(), 0u);

  Answer(503, "");
  EXPECT_EQ(Failure(Op("PersonalBots", json::array({Ada()}))), texts::kSomethingWrong);
  EXPECT_EQ(Failure(Op("PersonalBotAction", json::array({Ada(), Bot(), 1, "resume"}))),
            texts::kPersonalUnconfirmed);
  // With a known code the change is definitely refused, so the precise text replaces the
  // unconfirmed one.
  Answer(409, R"({"error":"revision_conflict"})");
  EXPECT_EQ(
      Failure(Op("PersonalBotAction", json::array({Ada(), Bot(), 1, "resume"}))),
      "This changed on another device. The latest version was loaded; review it and try again");
  Answer(404, "");
  EXPECT_EQ(Failure(Op("PersonalBots", json::array({Ada()}))), texts::kPersonalNotOnServer);
}

// ---- Replies ----

TEST_F(PersonalBotsTest, ListingRepliesAreFilteredAndConverted) {
  Approved();
  // Each entry tries one rule. An unknown status becomes "unknown", the negative limit 0 and the
  // null time "". A blank provider name falls back to the id, while a repeated or unknown provider
  // is dropped. Bot id 0 is dropped. A reason not written as a lower-case code, such as "Not
  // Ready" or "bad-reason", is emptied, while "owner_paused" stays.
  Answer(200, R"({"access":{"status":"weird","revision":4,"reason":"r","decision_reason":"d",)"
              R"("max_bots":-2,"updated_at":null},)"
              R"("providers":[{"id":"muse","name":"  "},{"id":"muse","name":"Again"},)"
              R"({"id":"gpt","name":"Other"},{"id":"hermes","name":" Hermes ","available":true,)"
              R"("unavailable_reason":"Not Ready"}],)"
              R"("bots":[{"bot_id":0,"name":"zero"},{"bot_id":5,"status":"paused",)"
              R"("status_reason":"owner_paused","revision":3},{"bot_id":6,"status":"zombie",)"
              R"("status_reason":"bad-reason"},{"bot_id":7,"status":"deleted"}],"extra":1})");
  auto state = Op("PersonalBots", json::array({Ada()}));
  ASSERT_TRUE(state) << Failure(state);
  EXPECT_EQ((*state)["access"].dump(),
            R"({"status":"unknown","revision":4,"reason":"r","decisionReason":"d","maxBots":0,)"
            R"("updatedAt":""})");
  EXPECT_EQ((*state)["providers"].dump(),
            R"([{"id":"muse","name":"muse","available":false,"unavailableReason":""},)"
            R"({"id":"hermes","name":"Hermes","available":true,"unavailableReason":""}])");
  // Four bots came in: 0 is invalid and 7 is deleted, which leaves 5 and 6.
  ASSERT_EQ((*state)["bots"].size(), 2u);
  EXPECT_EQ((*state)["bots"][0]["botId"], "5");
  EXPECT_EQ((*state)["bots"][0]["statusReason"], "owner_paused");
  EXPECT_EQ((*state)["bots"][1]["status"], "unknown");
  EXPECT_EQ((*state)["bots"][1]["statusReason"], "");
  auto asked = Op("PersonalBotsFor", json::array({Ada(), "7"}));
  ASSERT_TRUE(asked) << Failure(asked);
  // Asking for bot 7 keeps it although it is deleted, and the others aren't filtered out: 5, 6 and
  // 7 remain.
  EXPECT_EQ((*asked)["bots"].size(), 3u);

  // Unreadable replies: a member of the wrong type, no access, no JSON.
  for (const char* reply :
       {R"({"access":{"status":1},"providers":[],"bots":[]})",
        R"({"access":{},"providers":{},"bots":[]})", R"({"access":{},"bots":[{"bot_id":"5"}]})",
        R"({"access":{"revision":1.5}})", R"({"providers":[]})", R"({"access":null})", "[]",
        "not json"}) {
    Answer(200, reply);
    EXPECT_EQ(Failure(Op("PersonalBots", json::array({Ada()}))), texts::kPersonalUnreadable)
        << reply;
    // The same bad replies to a change. Status 200 alone doesn't confirm it; without a readable
    // state the user is told that the outcome is uncertain.
    EXPECT_EQ(Failure(Op("PersonalBotRequestAccess", json::array({Ada(), "why"}))),
              texts::kPersonalUnconfirmed)
        << reply;
  }
}

TEST_F(PersonalBotsTest, ChangesMustBeConfirmedByTheBotAsked) {
  Approved();
  const std::string bot = Bot();
  Answer(200, R"({"bot":{"bot_id":)" + bot + R"(,"status":"ready","revision":2}})");
  auto confirmed = Op("PersonalBotAction", json::array({Ada(), bot, 1, "resume"}));
  ASSERT_TRUE(confirmed) << Failure(confirmed);
  EXPECT_EQ((*confirmed)["revision"], 2);
  // A reply about another bot, a null or missing bot, or an id given as a string doesn't confirm
  // the change. The std::string wrappers are needed because all elements of the braced list must
  // have one type for the loop to deduce it.
  for (const std::string& reply :
       {std::string(R"({"bot":{"bot_id":999,"status":"ready"}})"), std::string(R"({"bot":null})"),
        std::string(R"({})"), R"({"bot":{"bot_id":")" + bot + R"("}})"}) {
    Answer(200, reply);
    EXPECT_EQ(Failure(Op("PersonalBotAction", json::array({Ada(), bot, 1, "resume"}))),
              texts::kPersonalUnconfirmed)
        << reply;
  }
}

TEST_F(PersonalBotsTest, RunsMustMatchTheRequest) {
  Approved();
  const std::string bot = Bot();
  // Identifiers are inserted as given, so the caller supplies the quotes and can also produce a
  // bare number. The state is always quoted.
  auto run = [&](const std::string& id, const std::string& bot_id, const std::string& message,
                 const std::string& state) {
    return R"({"run":{"id":)" + id + R"(,"bot_id":)" + bot_id + R"(,"chat_id":"12","message_id":)" +
           message + R"(,"state":")" + state + R"(","active":true,"reply_id":""}})";
  };
  Answer(200, run("\"40\"", "\"" + bot + "\"", "\"5\"", "running"));
  auto ok = Op("PersonalBotTrigger", json::array({Ada(), bot, "5", 1}));
  ASSERT_TRUE(ok) << Failure(ok);
  // The empty reply_id is left out of the result, and the remaining members keep this order.
  EXPECT_EQ(ok->dump(),
            R"({"id":"40","bot_id":")" + bot +
                R"(","chat_id":"12","message_id":"5","state":"running","active":true})");

  // One fault in each reply: the bot id as a number, another message, an unknown state, a run id
  // with a leading zero, and no run at all. Runs carry their identifiers as strings, unlike the
  // bot records above, where bot_id has to be a number.
  for (const std::string& reply :
       {run("\"40\"", bot, "\"5\"", "running"),
        run("\"40\"", "\"" + bot + "\"", "\"6\"", "running"),
        run("\"40\"", "\"" + bot + "\"", "\"5\"", "queued"),
        run("\"040\"", "\"" + bot + "\"", "\"5\"", "running"), std::string(R"({"run":null})")}) {
    Answer(200, reply);
    EXPECT_EQ(Failure(Op("PersonalBotTrigger", json::array({Ada(), bot, "5", 1}))),
              texts::kPersonalUnconfirmed)
        << reply;
  }
  Answer(200, run("\"41\"", "\"" + bot + "\"", "\"5\"", "succeeded"));
  // Run 41 was answered when 40 was asked for. Reading a status changes nothing, so the mismatch
  // counts as an unreadable reply and not as an unconfirmed change.
  EXPECT_EQ(Failure(Op("PersonalBotRunStatus", json::array({Ada(), "40"}))),
            texts::kPersonalUnreadable);
  // The same answer is accepted once the run id matches; the request names only the run, so that
  // is the identifier to compare.
  auto status = Op("PersonalBotRunStatus", json::array({Ada(), "41"}));
  ASSERT_TRUE(status) << Failure(status);
  EXPECT_EQ((*status)["state"], "succeeded");
}

}  // namespace
}  // namespace chat::testing
