// Managed agents and the agent connector against the local service's bots
// HTTPS API, reached as the program reaches it: the API origin derived from
// the gRPC address, its connections sent to the bots server by a connect-to
// entry, over TLS with the test CA.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop-app/internal/chat/base/helpers.h"
#include "desktop-app/internal/chat/records/agent_records.h"
#include "desktop-app/internal/net/https.h"
#include "testing/backend/ops_fixture.h"
#include "testing/localservice/agents_http.h"
#include "testing/localservice/bots_http.h"

namespace chat::testing {
namespace {

using nlohmann::json;

// Expected when a list or catalog reply fails its checks, when a create reply has a bad provider
// list, and when an update request gives its connection id as a number.
constexpr char kUnreadable[] = "Personal AI bot details could not be read. Try again";
// Expected when a create or update may have taken effect but the answer does not prove it: a 503,
// or a 200 whose connection is absent, unreadable or another one.
constexpr char kUnconfirmed[] =
    "Corvamesh didn't confirm this change. Refresh to check before trying again";
// Expected when a connector call ends in a status other than 200, a refusal by the service
// included.
constexpr char kNotConfirmed[] =
    "Connection was not confirmed. Refresh status before trying again; lost credentials require "
    "rotation";
// Expected when a connector call ends in 200 but its body is not JSON, is not ok, lacks a usable
// "enabled", or names another bot or owner.
constexpr char kUnverified[] = "Connection response could not be verified";

// Gives each test a client signed in as Ada whose bots calls go to the local service. Managed and
// Connect run an operation for her, Reply scripts an answer in place of the service's own, and
// BotsRequests shows what was really sent, which is how a refusal before sending is told from one
// after.
class AgentsTest : public OpsTest {
 protected:
  void SetUp() override {
    OpsTest::SetUp();
    // A fatal failure in the base SetUp returns from that function alone, so it has to be tested
    // here before service_ is used.
    if (HasFatalFailure()) return;
    // Replaced before SignIn, so that the session belongs to the client that knows the bots
    // origin.
    client_ = NewClient(PersonalOrigin(service_->Address()), BotsTransport());
    SignIn();
    owner_ = std::to_string(ada_);
  }

  // The requests that reached the bots API, in order.
  std::vector<ls::RequestRecord> BotsRequests() const {
    std::vector<ls::RequestRecord> out;
    for (auto& r : service_->Requests()) {
      // Other traffic is left out, so that the tests can count bots calls exactly.
      if (r.message_type == "bots") out.push_back(std::move(r));
    }
    return out;
  }

  // The request travels as JSON text, not as an object; an object in its place is refused as an
  // invalid request.
  OpResult Managed(const std::string& operation, const json& request) {
    return Op("ManagedAgents", {owner_, operation, request.dump()});
  }
  // The connector is fixed to "hermes"; tests of other names, or of another owner, call Op
  // directly.
  OpResult Connect(const std::string& bot_id, const std::string& action) {
    return Op("ConnectAgent", {owner_, bot_id, "hermes", action});
  }

  // A create as the page writes it.
  json NewAgent(const std::string& name, const std::string& key) {
    json body = json::object();
    body["name"] = name;
    body["instructions"] = "Answer in short sentences";
    // An explicit empty array, because a default json value would be sent as null.
    body["allowed_chat_ids"] = json::array();
    body["provider"] = "muse";
    // Two creates with the same key yield one agent, so tests that want separate agents must pass
    // different keys.
    body["idempotency_key"] = key;
    return body;
  }

  // Sets the status and body that the next request to `path` gets, where `path` is the part after
  // "/bots/", such as "managed/list".
  void Reply(const std::string& path, int status, json body) {
    ls::BotsReply reply;
    reply.status = status;
    reply.body = std::move(body);
    service_->bots_http().ReplyNext(path, 1, std::move(reply));
  }

  std::string owner_;
};

// ---------------------------------------------------------------------------
// Managed agents

TEST_F(AgentsTest, ManagedAgentLifecycle) {
  auto listed = Managed("list", json::object());
  ASSERT_TRUE(listed) << listed.error();
  // Asserted rather than expected, because the lines below index both entries.
  ASSERT_EQ(listed->at("providers").size(), 2u);
  EXPECT_EQ(listed->at("providers")[0]["id"], "dots");
  EXPECT_EQ(listed->at("providers")[1]["id"], "muse");
  EXPECT_EQ(listed->at("connections"), json::array());
  // A list is about no single connection, so "connection" is null while "connections" is an empty
  // array.
  EXPECT_TRUE(listed->at("connection").is_null());
  ASSERT_EQ(BotsRequests().size(), 1u);
  EXPECT_EQ(BotsRequests()[0].method, "POST /bots/managed/list");
  EXPECT_EQ(BotsRequests()[0].json, "{}");

  const std::string key = "5f0c6a1e-2b7d-4c3a-9e8f-1a2b3c4d5e6f";
  auto created = Managed("create", NewAgent("Helper <1> & co", key));
  ASSERT_TRUE(created) << created.error();
  const json connection = created->at("connection");
  const std::string id = connection["id"];
  EXPECT_EQ(connection["owner_user_id"], owner_);
  EXPECT_EQ(connection["bot_id"], id);
  EXPECT_EQ(connection["provider"], "muse");
  EXPECT_EQ(connection["name"], "Helper <1> & co");
  EXPECT_EQ(connection["state"], "setup_required");
  EXPECT_EQ(connection["revision"], "1");
  // The page's object, re-encoded: members sorted, nothing escaped.
  EXPECT_EQ(BotsRequests().back().json,
            R"({"allowed_chat_ids":[],"idempotency_key":")" + key +
                R"(","instructions":"Answer in short sentences","name":"Helper <1> & co",)"
                R"("provider":"muse"})");
  // A retried creation with the same key makes no second agent.
  auto again = Managed("create", NewAgent("Helper <1> & co", key));
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->at("connection")["id"], id);

  // The new agent is at revision "1", so this update is accepted and moves it to "2". The next one
  // still expects "1" and is refused as stale.
  auto updated = Managed("update", {{"name", "Researcher"},
                                    {"instructions", "Cite sources"},
                                    {"allowed_chat_ids", json::array({chat_})},
                                    {"connection_id", id},
                                    {"expected_revision", "1"}});
  ASSERT_TRUE(updated) << updated.error();
  EXPECT_EQ(updated->at("connection")["revision"], "2");
  EXPECT_EQ(updated->at("connection")["allowed_chat_ids"], json::array({chat_}));
  // Another device changed it first: the service's code gives its text.
  auto stale = Managed("update", {{"name", "Late"},
                                  {"instructions", ""},
                                  {"allowed_chat_ids", json::array()},
                                  {"connection_id", id},
                                  {"expected_revision", "1"}});
  EXPECT_EQ(Failure(stale),
            "This changed on another device. The latest version was loaded; review it and try "
            "again");
  // The name is read from the service itself, which proves that the refused update changed nothing
  // there.
  EXPECT_EQ(service_->ManagedAgentOf(std::stoll(id))->name, "Researcher");

  struct Step {
    const char* action;
    std::string want_state;  // "" : refused
  };
  // The steps depend on their order: verify is refused while paused but accepted after resume, and
  // pause is refused once the connection is revoked, which delete still accepts.
  const std::vector<Step> steps = {
      {"pause", "paused"},       {"verify", ""}, {"resume", "setup_required"}, {"verify", "ready"},
      {"disconnect", "revoked"}, {"pause", ""},  {"delete", "deleted"},
  };
  // Starts at the revision the update left and grows by one for each accepted action; a refused
  // one skips the increment. So pause sends 2, the refused verify and then resume both send 3, and
  // delete sends 6.
  int64_t revision = 2;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.action);
    auto acted = Managed("action", {{"connection_id", id},
                                    {"expected_revision", std::to_string(revision)},
                                    {"action", step.action}});
    if (step.want_state.empty()) {
      EXPECT_EQ(Failure(acted), "This action isn't allowed in the bot's current state");
      continue;
    }
    ASSERT_TRUE(acted) << acted.error();
    EXPECT_EQ(acted->at("connection")["state"], step.want_state);
    // A ready connection must say when it was verified; a reply without that time is rejected in
    // ManagedRepliesAreCheckedBeforeThePageSeesThem.
    if (step.want_state == "ready") {
      EXPECT_FALSE(acted->at("connection")["last_verified_at"].is_null());
    }
    ++revision;
  }
  auto after = Managed("list", json::object());
  ASSERT_TRUE(after) << after.error();
  EXPECT_EQ(after->at("connections"), json::array());

  auto catalog = Managed("catalog", json::object());
  ASSERT_TRUE(catalog) << catalog.error();
  EXPECT_EQ(catalog->at("providers").size(), 2u);
  // A catalog carries no connection list at all, so the member is null here and not the empty
  // array that a list gives.
  EXPECT_TRUE(catalog->at("connections").is_null());
}

TEST_F(AgentsTest, ManagedRequestsRefusedBeforeSending) {
  struct Case {
    const char* name;
    std::string owner;
    std::string operation;
    std::string request;
    std::string want;
  };
  const std::string owner = owner_;
  // Each request is meant to break one rule. "list too long" is an empty object padded to 65537
  // bytes, valid JSON, so its length is what refuses it. Bob's id is well formed but is not the
  // signed-in account. An id of the wrong type and an id with a leading zero get different texts.
  const std::vector<Case> cases = {
      {"owner not canonical", "0" + owner, "list", "{}", "Invalid identifier or page cursor"},
      {"owner empty", "", "list", "{}", "Invalid identifier or page cursor"},
      {"unknown operation", owner, "remove", "{}", "Unsupported agent operation"},
      {"list with a member", owner, "list", R"({"all":true})", "Invalid agent request"},
      {"list null", owner, "list", "null", "Invalid agent request"},
      {"list array", owner, "list", "[]", "Invalid agent request"},
      {"list too long", owner, "list", "{" + std::string(65535, ' ') + "}",
       "Invalid agent request"},
      {"create missing a member", owner, "create",
       R"({"name":"a","instructions":"","allowed_chat_ids":[],"provider":"dots"})",
       "Invalid agent request"},
      {"update id as a number", owner, "update",
       R"({"connection_id":5,"expected_revision":"1","name":"a","instructions":"",)"
       R"("allowed_chat_ids":[]})",
       kUnreadable},
      {"update id with a leading zero", owner, "update",
       R"({"connection_id":"05","expected_revision":"1","name":"a","instructions":"",)"
       R"("allowed_chat_ids":[]})",
       "Invalid identifier or page cursor"},
      {"unknown action", owner, "action",
       R"({"connection_id":"5","expected_revision":"1","action":"restart"})",
       "Unsupported agent action"},
      {"another user", std::to_string(bob_), "list", "{}", "Sign in to continue"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Calls Op directly, since Managed would put Ada's id in place of the case's owner.
    EXPECT_EQ(Failure(Op("ManagedAgents", {c.owner, c.operation, c.request})), c.want);
  }
  // Arguments of the wrong type fail like bad text, in the same order.
  EXPECT_EQ(Failure(Op("ManagedAgents", {json(ada_), "list", "{}"})),
            "Invalid identifier or page cursor");
  EXPECT_EQ(Failure(Op("ManagedAgents", {owner, "list", json::object()})), "Invalid agent request");
  // One check covers every case above: a single request sent by any of them would show here.
  EXPECT_TRUE(BotsRequests().empty());

  // The same list request is valid while signed in, so the missing session is what refuses it now.
  ASSERT_TRUE(client_->authentication().SignOut());
  EXPECT_EQ(Failure(Managed("list", json::object())), "Sign in to continue");
  EXPECT_TRUE(BotsRequests().empty());
}

TEST_F(AgentsTest, ManagedRepliesAreCheckedBeforeThePageSeesThem) {
  // Builds a connection that passes every check, then overwrites the members in `edits`, so that a
  // case shows just what it breaks. With no edits it is connection 41 of Ada, paused, at revision
  // 3.
  auto conn = [&](json edits) {
    json c = {{"id", "41"},
              {"owner_user_id", owner_},
              {"bot_id", "41"},
              {"provider", "dots"},
              {"name", "Helper"},
              {"instructions", ""},
              {"allowed_chat_ids", json::array()},
              {"revision", "3"},
              {"generation", "1"},
              {"state", "paused"},
              {"status_reason", ""},
              {"last_verified_at", nullptr},
              {"updated_at", "2026-12-15T10:00:00Z"}};
    c.update(edits);
    return c;
  };
  json providers = json::array({{{"id", "dots"}, {"name", "dots"}}});
  json chats = json::array();
  // The ids are distinct, "101" to "121", so their number is the thing wrong with the list and not
  // a duplicate.
  for (int i = 1; i <= 21; ++i) chats.push_back(std::to_string(100 + i));

  // Names connection 41, the one that conn describes by default, so an unedited reply confirms
  // this update.
  const json update = {{"name", "a"},
                       {"instructions", ""},
                       {"allowed_chat_ids", json::array()},
                       {"connection_id", "41"},
                       {"expected_revision", "3"}};
  struct Case {
    const char* name;
    std::string operation;
    json request;
    int status;
    json reply;
    std::string want;  // "" : accepted
  };
  // A bad reply to a read is unreadable, since nothing can have changed. A change whose reply has
  // no usable connection is unconfirmed, since the service may have applied it. A create cannot
  // know its id beforehand, so 77 is accepted, while an update of 41 answered with 42 is not. With
  // 503 a change is again unconfirmed, but a read gets the general failure text.
  const std::vector<Case> cases = {
      {"list without connections",
       "list",
       json::object(),
       200,
       {{"providers", providers}},
       kUnreadable},
      {"list with no connections",
       "list",
       json::object(),
       200,
       {{"providers", providers}, {"connections", json::array()}},
       ""},
      {"21 conversations",
       "list",
       json::object(),
       200,
       {{"providers", providers},
        {"connections", json::array({conn({{"allowed_chat_ids", chats}})})}},
       kUnreadable},
      {"ready without verification",
       "list",
       json::object(),
       200,
       {{"providers", providers}, {"connections", json::array({conn({{"state", "ready"}})})}},
       kUnreadable},
      {"id is not the bot",
       "list",
       json::object(),
       200,
       {{"providers", providers}, {"connections", json::array({conn({{"bot_id", "42"}})})}},
       kUnreadable},
      {"another owner",
       "list",
       json::object(),
       200,
       {{"providers", providers},
        {"connections", json::array({conn({{"owner_user_id", std::to_string(bob_)}})})}},
       kUnreadable},
      {"revision as a number",
       "list",
       json::object(),
       200,
       {{"providers", providers}, {"connections", json::array({conn({{"revision", 3}})})}},
       kUnreadable},
      {"read carrying a bad connection",
       "catalog",
       json::object(),
       200,
       {{"providers", providers}, {"connection", conn({{"provider", "hermes"}})}},
       kUnreadable},
      {"create of any id",
       "create",
       NewAgent("a", "k-1"),
       200,
       {{"connection", conn({{"id", "77"}, {"bot_id", "77"}})}},
       ""},
      {"create without connection", "create", NewAgent("a", "k-2"), 200, json::object(),
       kUnconfirmed},
      {"create with an unreadable connection",
       "create",
       NewAgent("a", "k-3"),
       200,
       {{"connection", conn({{"id", 77}})}},
       kUnconfirmed},
      {"create with a bad provider list",
       "create",
       NewAgent("a", "k-4"),
       200,
       {{"providers", json::array({{{"id", "muse"}}, {{"id", "muse"}}})},
        {"connection", conn(json::object())}},
       kUnreadable},
      {"update confirming another connection",
       "update",
       update,
       200,
       {{"connection", conn({{"id", "42"}, {"bot_id", "42"}})}},
       kUnconfirmed},
      {"update confirming it", "update", update, 200, {{"connection", conn(json::object())}}, ""},
      {"change failing at the service", "update", update, 503, json::object(), kUnconfirmed},
      {"read failing at the service", "list", json::object(), 503, json::object(), kSomethingWrong},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The path follows from the operation, so "update" scripts the answer of "managed/update".
    Reply("managed/" + c.operation, c.status, c.reply);
    auto got = Managed(c.operation, c.request);
    if (c.want.empty()) {
      ASSERT_TRUE(got) << got.error();
      // An accepted reply must reach the page as DecodeManagedState reads it; the dereference
      // relies on these replies decoding without error.
      EXPECT_EQ(*got, *DecodeManagedState(c.reply));
    } else {
      EXPECT_EQ(Failure(got), c.want);
    }
  }
}

// ---------------------------------------------------------------------------
// Agent connector

TEST_F(AgentsTest, ConnectorHandsOutCredentialsOnce) {
  // The bot is really created, because this test runs against the service's own connector and not
  // against scripted replies.
  const int64_t bot = service_->AddBot(ada_, {.name = "Helper", .username = "helper_bot"});
  ASSERT_GT(bot, 0);
  const std::string bot_id = std::to_string(bot);
  const std::string origin = PersonalOrigin(service_->Address());
  // The block's text is pinned where it is written (AgentSetupBlockTest);
  // here it must be the one for this service's origin and for Ada.
  const std::string setup = AgentSetupBlock(origin, owner_);

  auto status = Connect(bot_id, "connection");
  ASSERT_TRUE(status) << status.error();
  json want = json::parse(R"({"botId":")" + bot_id + R"(","ownerId":")" + owner_ +
                          R"(","enabled":false,"lastSeenAt":null,"queueDepth":0,)"
                          R"("transportToken":"","mcpToken":""})");
  // Added as a value and not spliced into the literal above, because the block contains quotes
  // that would break the JSON.
  want["setup"] = setup;
  // Compares the whole object, so an extra member would fail as well as a wrong one.
  EXPECT_EQ(json(*status), want);
  ASSERT_EQ(BotsRequests().size(), 1u);
  EXPECT_EQ(BotsRequests()[0].method, "POST /bots/native/connection");
  // The body names the bot alone; the owner id given to the operation is not sent.
  EXPECT_EQ(BotsRequests()[0].json, R"({"bot_id":")" + bot_id + R"("})");

  // Rotating needs an enabled connection: the service refuses, and the
  // page is told that nothing was confirmed.
  EXPECT_EQ(Failure(Connect(bot_id, "rotate")), kNotConfirmed);

  ::testing::internal::CaptureStderr();
  auto reconnected = Connect(bot_id, "reconnect");
  // Keeps the first pair of credentials as the service holds them, to compare with the page's copy
  // now and with the new pair after the rotation.
  auto held = service_->NativeAgentOf(bot);
  ASSERT_TRUE(reconnected) << reconnected.error();
  ASSERT_TRUE(held.has_value());
  EXPECT_TRUE(reconnected->at("enabled"));
  // Without this check, two empty tokens would pass the comparison that follows.
  EXPECT_FALSE(held->transport_token.empty());
  EXPECT_EQ(reconnected->at("transportToken"), held->transport_token);
  EXPECT_EQ(reconnected->at("mcpToken"), held->mcp_token);
  EXPECT_EQ(reconnected->at("setup"), setup);

  // Gives the service a time and a queue of 3, so that the next status differs from the null and 0
  // of the first one.
  service_->SetNativeAgentActivity(bot, "2026-12-15T12:00:00Z", 3);
  auto seen = Connect(bot_id, "connection");
  ASSERT_TRUE(seen) << seen.error();
  EXPECT_EQ(seen->at("lastSeenAt"), "2026-12-15T12:00:00Z");
  EXPECT_EQ(seen->at("queueDepth"), 3);
  // A status read never shows the credentials, although the service holds
  // them.
  EXPECT_EQ(seen->at("transportToken"), "");
  EXPECT_EQ(seen->at("mcpToken"), "");

  auto rotated = Connect(bot_id, "rotate");
  ASSERT_TRUE(rotated) << rotated.error();
  auto now_held = service_->NativeAgentOf(bot);
  // The page must get a token that differs from the old one and equals what the service now holds;
  // either check alone would miss a stale or an invented token.
  EXPECT_NE(rotated->at("transportToken"), held->transport_token);
  EXPECT_EQ(rotated->at("transportToken"), now_held->transport_token);
  EXPECT_EQ(rotated->at("mcpToken"), now_held->mcp_token);
  // The queue of 3 set above is back to 0 after the rotation.
  EXPECT_EQ(rotated->at("queueDepth"), 0);

  auto disconnected = Connect(bot_id, "disconnect");
  // The capture started before the first credentials were issued and ends after the disconnect, so
  // it spans every call that handled a token.
  const std::string logged = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(disconnected) << disconnected.error();
  EXPECT_FALSE(disconnected->at("enabled"));
  EXPECT_EQ(disconnected->at("transportToken"), "");
  EXPECT_EQ(disconnected->at("setup"), setup);
  // Looks for one token from before the rotation and one from after it.
  EXPECT_EQ(logged.find(held->transport_token), std::string::npos);
  EXPECT_EQ(logged.find(now_held->mcp_token), std::string::npos);
  // Bob's bot is not Ada's to connect.
  const int64_t bobs = service_->AddBot(bob_, {.name = "Other", .username = "other_bot"});
  // Bob's bot exists and its id is well formed, so the call gets the text of an unconfirmed
  // connection and not that of a bad argument.
  EXPECT_EQ(Failure(Connect(std::to_string(bobs), "reconnect")), kNotConfirmed);
}

TEST_F(AgentsTest, ConnectorArgumentsRefusedBeforeSending) {
  struct Case {
    json args;
    std::string want;
  };
  const std::string owner = owner_;
  // Each inner list becomes a JSON array of arguments, which lets a case pass a number or null
  // where text belongs. "Hermes" shows that the connector's name is matched by case, and "dots"
  // that a provider of managed agents is not thereby a connector.
  const std::vector<Case> cases = {
      {{"01", "5", "hermes", "connection"}, "Invalid identifier or page cursor"},
      {{owner, "0", "hermes", "connection"}, "Invalid identifier or page cursor"},
      {{owner, json(5), "hermes", "connection"}, "Invalid identifier or page cursor"},
      {{owner, "5", "Hermes", "connection"}, "This agent connector has not been verified"},
      {{owner, "5", "dots", "connection"}, "This agent connector has not been verified"},
      {{owner, "5", "hermes", "status"}, "Unsupported connection action"},
      {{owner, "5", "hermes", nullptr}, "Unsupported connection action"},
      {{std::to_string(bob_), "5", "hermes", "connection"}, "Sign in to continue"},
  };
  for (const Case& c : cases) {
    // The cases have no names, so the arguments themselves label a failure.
    SCOPED_TRACE(c.args.dump());
    EXPECT_EQ(Failure(Op("ConnectAgent", c.args)), c.want);
  }
  EXPECT_TRUE(BotsRequests().empty());
}

TEST_F(AgentsTest, ConnectorAnswersThatConfirmNothing) {
  // No such bot is created; the scripted replies stand in for the service's own answers.
  const std::string bot_id = "41";
  // A complete answer with credentials in it. The helpers below change or drop members of a copy,
  // so each case starts from the same valid answer.
  json result = {{"bot_id", bot_id},        {"owner_id", owner_}, {"enabled", true},
                 {"last_seen_at", nullptr}, {"queue_depth", 0},   {"transport_token", "tt-9"},
                 {"mcp_token", "mcp-9"}};
  auto with = [&](json edits) {
    json r = result;
    r.update(edits);
    return json{{"ok", true}, {"result", r}};
  };
  // Removes the member altogether, which is a different case from one set to null through `with`.
  auto without = [&](const char* key) {
    json r = result;
    r.erase(key);
    return json{{"ok", true}, {"result", r}};
  };
  struct Case {
    const char* name;
    std::string action;
    int status;
    json reply;
    std::string want;  // "" : accepted
  };
  // The status is judged before the body: a 201 with a perfect body is still not confirmed. With a
  // 200 the body decides, and must be ok, carry "enabled" and name this bot and owner. The last
  // two are accepted, although their bodies carry credentials that a status read or a disconnect
  // must not hand on.
  const std::vector<Case> cases = {
      {"401", "rotate", 401, {{"error", "unauthorized"}}, kNotConfirmed},
      {"201", "reconnect", 201, with(json::object()), kNotConfirmed},
      {"500", "connection", 500, json::object(), kNotConfirmed},
      {"enabled missing", "connection", 200, without("enabled"), kUnverified},
      {"enabled null", "connection", 200, with({{"enabled", nullptr}}), kUnverified},
      {"another bot", "connection", 200, with({{"bot_id", "42"}}), kUnverified},
      {"another owner", "rotate", 200, with({{"owner_id", std::to_string(bob_)}}), kUnverified},
      {"not ok", "connection", 200, {{"ok", false}, {"result", result}}, kUnverified},
      {"status carrying credentials", "connection", 200, with(json::object()), ""},
      {"disabled", "disconnect", 200, with({{"enabled", false}}), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reply("native/" + c.action, c.status, c.reply);
    auto got = Connect(bot_id, c.action);
    if (!c.want.empty()) {
      EXPECT_EQ(Failure(got), c.want);
      continue;
    }
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->at("enabled"), c.reply["result"]["enabled"]);
    // The scripted answer held "tt-9" and "mcp-9", so empty tokens here mean that the client
    // dropped them.
    EXPECT_EQ(got->at("transportToken"), "");
    EXPECT_EQ(got->at("mcpToken"), "");
    // This is part of the setup text and does not follow the connection's state: it is expected in
    // the "disabled" case too.
    EXPECT_NE(got->at("setup").get<std::string>().find("\"enabled\": true"), std::string::npos);
  }
  // One transfer per call, and a 401 brought no token refresh.
  EXPECT_EQ(BotsRequests().size(), cases.size());
  EXPECT_EQ(Calls(kRefresh), 0u);

  // A reply that is no JSON at all, and a redirect that is never followed.
  ls::BotsReply garbage;
  garbage.raw = "not json";
  service_->bots_http().ReplyNext("native/connection", 1, garbage);
  EXPECT_EQ(Failure(Connect(bot_id, "connection")), kUnverified);
  // Counted before the redirect, because cases above have already called rotate. The redirect
  // points from reconnect to rotate, so following it would raise this number.
  const size_t rotations = service_->Requests("POST /bots/native/rotate").size();
  ls::BotsReply moved;
  moved.status = 302;
  moved.headers = {{"Location", PersonalOrigin(service_->Address()) + "/bots/native/rotate"}};
  service_->bots_http().ReplyNext("native/reconnect", 1, moved);
  EXPECT_EQ(Failure(Connect(bot_id, "reconnect")), kNotConfirmed);
  EXPECT_EQ(service_->Requests("POST /bots/native/rotate").size(), rotations);
}

// Orders two threads with two promises: the rotate request arrives, the sign-out runs to its end,
// and then the answer is released. The answer itself is valid, so the ended session is the reason
// to drop it.
TEST_F(AgentsTest, CredentialsArrivingAfterSignOutAreDropped) {
  // The answer is held back until the sign-out has finished, however slow
  // the machine.
  std::promise<void> arrived, signed_out;
  ls::BotsReply late;
  // share() makes the captured future copyable, and with it the lambda, so that `late` can be
  // copied.
  late.hold = [&arrived, done = signed_out.get_future().share()] {
    arrived.set_value();
    done.wait();
  };
  late.body = {{"ok", true},
               {"result",
                {{"bot_id", "41"},
                 {"owner_id", owner_},
                 {"enabled", true},
                 {"queue_depth", 0},
                 {"transport_token", "tt-late"},
                 {"mcp_token", "mcp-late"}}}};
  service_->bots_http().ReplyNext("native/rotate", 1, late);
  OpResult got;
  // Runs on its own thread because Connect does not return until the held answer is released
  // below.
  std::thread call([&] { got = Connect("41", "rotate"); });
  // The limit turns a request that never arrives into a failed test instead of a hang.
  bool sent = arrived.get_future().wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  bool signed_off = sent && client_->authentication().SignOut().has_value();
  // Set even when the request or the sign-out failed, since a held answer would otherwise wait
  // forever and block the join.
  signed_out.set_value();
  // Joined before the assertions: they may return early, and destroying a joinable thread ends the
  // program. The join also makes `got` ready to read.
  call.join();
  ASSERT_TRUE(sent);
  ASSERT_TRUE(signed_off);
  EXPECT_EQ(Failure(got), "Sign in to continue");
}

TEST_F(AgentsTest, UnusableOriginSendsNothing) {
  // Four origins that cannot be used: none, one without TLS, one with a path and one with a query.
  for (const std::string origin :
       {"", "http://127.0.0.1:8443", "https://127.0.0.1:8443/api", "https://127.0.0.1:8443/?x=1"}) {
    SCOPED_TRACE(origin);
    client_ = NewClient(origin, BotsTransport());
    // Signs in on each new client, so that the refusal comes from the origin and not from a
    // missing session.
    SignIn();
    EXPECT_EQ(Failure(Managed("list", json::object())),
              "Personal AI bots are unavailable in this build");
    EXPECT_EQ(Failure(Connect("41", "connection")),
              "Personal AI bots are unavailable in this build");
  }
  EXPECT_TRUE(BotsRequests().empty());
}

}  // namespace
}  // namespace chat::testing
