/*
 * Feeds JSON texts and edited sample replies to the agent record functions and compares the
 * results, down to the exact serialized text where member order matters. A request goes through
 * one check that gives either a fault or the body to forward. Managed replies pass through two
 * stages: decoding refuses wrong JSON types, then the validity checks refuse wrong values in what
 * was decoded. The sample helpers build a fresh good value on each call, so an edit made for one
 * case can't leak into the next.
 */
#include "desktop-app/internal/chat/records/agent_records.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace chat {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// A complete create request whose members are deliberately out of key order, so the forwarded text
// differs from the input and shows the sorting. "name" comes first here but fourth in the expected
// body.
constexpr char kCreate[] =
    R"({"name":"Helper","instructions":"Be <brief> & kind","allowed_chat_ids":[],)"
    R"("provider":"dots","idempotency_key":"0b9b8d5e-1f0a-4c1e-9a55-0d6c1f1e2a3b"})";

// Type faults and format faults are told apart by near-identical inputs: a "connection_id" of 12
// as a number is kUnreadable, while the text "012" is a string but not canonical, so it is
// kInvalidNumber.
TEST(AgentRequestTest, MembersAndValues) {
  struct Case {
    std::string operation;
    std::string text;
    std::optional<AgentRequestFault> fault;  // nullopt: accepted
    // The default lets refused cases leave this out; it is compared only when `fault` is empty.
    std::string forwarded = "";              // the forwarded body, when accepted
  };
  // Two braces and 65534 spaces make exactly 65536 bytes, the value of kMaxAgentRequestBytes. The
  // limit counts the raw text, white space included, and is itself still accepted.
  const std::string padded_65536 = "{" + std::string(65534, ' ') + "}";
  // One byte over the limit. The content is still a valid empty object, so length alone can cause
  // the refusal.
  const std::string padded_65537 = "{" + std::string(65535, ' ') + "}";
  // Parsing must be strict as well as complete: text after the first object, an empty text and the
  // byte 0xff, which is not valid UTF-8, are each kInvalidRequest. The repeated "name" needs a
  // count taken while parsing, because a parsed nlohmann::json object keeps one entry per name and
  // would show the expected five members.
  const std::vector<Case> cases = {
      {"list", "{}", std::nullopt, "{}"},
      {"catalog", " {\n} ", std::nullopt, "{}"},
      {"list", padded_65536, std::nullopt, "{}"},
      {"list", padded_65537, AgentRequestFault::kInvalidRequest},
      {"list", R"({"x":1})", AgentRequestFault::kInvalidRequest},
      {"list", "null", AgentRequestFault::kInvalidRequest},
      {"list", "[]", AgentRequestFault::kInvalidRequest},
      {"list", "", AgentRequestFault::kInvalidRequest},
      {"list", "{} {}", AgentRequestFault::kInvalidRequest},
      {"List", "{}", AgentRequestFault::kUnsupportedOperation},
      {"delete", "{}", AgentRequestFault::kUnsupportedOperation},
      // Re-encoded compactly with members in key order; <, > and & stay.
      {"create", kCreate, std::nullopt,
       R"({"allowed_chat_ids":[],"idempotency_key":"0b9b8d5e-1f0a-4c1e-9a55-0d6c1f1e2a3b",)"
       R"("instructions":"Be <brief> & kind","name":"Helper","provider":"dots"})"},
      // Values are the service's to judge.
      {"create",
       R"({"name":7,"instructions":null,"allowed_chat_ids":{"a":[1,2]},"provider":"x",)"
       R"("idempotency_key":true})",
       std::nullopt,
       R"({"allowed_chat_ids":{"a":[1,2]},"idempotency_key":true,"instructions":null,)"
       R"("name":7,"provider":"x"})"},
      {"create", R"({"name":"a","instructions":"","allowed_chat_ids":[],"provider":"dots"})",
       AgentRequestFault::kInvalidRequest},
      {"create",
       R"({"name":"a","instructions":"","allowed_chat_ids":[],"provider":"dots",)"
       R"("idempotency_key":"k","extra":1})",
       AgentRequestFault::kInvalidRequest},
      // Five distinct names but one given twice: six members.
      {"create",
       R"({"name":"a","name":"b","instructions":"","allowed_chat_ids":[],"provider":"dots",)"
       R"("idempotency_key":"k"})",
       AgentRequestFault::kInvalidRequest},
      {"create",
       "{\"name\":\"\xff\",\"instructions\":\"\",\"allowed_chat_ids\":[],"
       "\"provider\":\"dots\",\"idempotency_key\":\"k\"}",
       AgentRequestFault::kInvalidRequest},
      {"update",
       R"({"connection_id":"12","expected_revision":"3","name":"n","instructions":"i",)"
       R"("allowed_chat_ids":["5"]})",
       std::nullopt,
       R"({"allowed_chat_ids":["5"],"connection_id":"12","expected_revision":"3",)"
       R"("instructions":"i","name":"n"})"},
      {"update",
       R"({"connection_id":12,"expected_revision":"3","name":"n","instructions":"i",)"
       R"("allowed_chat_ids":[]})",
       AgentRequestFault::kUnreadable},
      {"update",
       R"({"connection_id":"12","expected_revision":null,"name":"n","instructions":"i",)"
       R"("allowed_chat_ids":[]})",
       AgentRequestFault::kUnreadable},
      {"update",
       R"({"connection_id":"012","expected_revision":"3","name":"n","instructions":"i",)"
       R"("allowed_chat_ids":[]})",
       AgentRequestFault::kInvalidNumber},
      {"update",
       R"({"connection_id":"12","expected_revision":"0","name":"n","instructions":"i",)"
       R"("allowed_chat_ids":[]})",
       AgentRequestFault::kInvalidNumber},
      {"action", R"({"connection_id":"12","expected_revision":"3","action":"verify"})",
       std::nullopt, R"({"action":"verify","connection_id":"12","expected_revision":"3"})"},
      {"action", R"({"connection_id":"12","expected_revision":"3","action":"stop"})",
       AgentRequestFault::kUnsupportedAction},
      {"action", R"({"connection_id":"12","expected_revision":"3","action":"Pause"})",
       AgentRequestFault::kUnsupportedAction},
      {"action", R"({"connection_id":"12","expected_revision":"3","action":["pause"]})",
       AgentRequestFault::kUnsupportedAction},
      // The identifier checks come before the action check.
      {"action", R"({"connection_id":"-1","expected_revision":"3","action":"stop"})",
       AgentRequestFault::kInvalidNumber},
      {"action", R"({"connection_id":"12","expected_revision":"3"})",
       AgentRequestFault::kInvalidRequest},
  };
  for (const Case& c : cases) {
    // The text is cut to 120 bytes so that a failure in a padded case doesn't print 64 KiB of
    // spaces.
    SCOPED_TRACE(c.operation + " " + c.text.substr(0, 120));
    auto got = CheckAgentRequest(c.operation, c.text);
    if (c.fault) {
      ASSERT_FALSE(got.has_value());
      // Compared as integers so that a mismatch prints the enumerators' positions; a scoped enum
      // has no stream output of its own.
      EXPECT_EQ(static_cast<int>(got.error()), static_cast<int>(*c.fault));
      // A refused request holds no value, so the checks below, which dereference `got`, must not
      // run for it.
      continue;
    }
    ASSERT_TRUE(got.has_value()) << static_cast<int>(got.error());
    // A default dump is compact and follows the key order of nlohmann::json, so this one
    // comparison covers member names, values, order and white space.
    EXPECT_EQ(got->body.dump(), c.forwarded);
    // Create, update and action must be marked as changes; the two reading operations must not.
    EXPECT_EQ(got->mutation, c.operation != "list" && c.operation != "catalog");
  }
}

TEST(AgentRequestTest, KeepsTheConnectionId) {
  // The id is 2^53 + 1, the smallest positive integer that a double cannot hold. Passing through a
  // floating-point number would turn it into 9007199254740992, so the check below fails if the id
  // is ever handled as anything but text.
  auto got = CheckAgentRequest(
      "action", R"({"connection_id":"9007199254740993","expected_revision":"4","action":"pause"})");
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->connection_id, "9007199254740993");
}

// A wire connection that is valid for owner "7": "id" equals "bot_id", and "ready" comes with a
// verification time. "secret_hint" is not a documented member and must vanish in decoding. Tests
// that change one of the linked members must keep the pair consistent, or the connection becomes
// invalid for that reason instead.
json Connection() {
  return json::parse(R"({
    "id": "41", "owner_user_id": "7", "bot_id": "41", "provider": "muse",
    "name": "Helper", "instructions": "Short answers", "allowed_chat_ids": ["100", "101"],
    "revision": "3", "generation": "1", "state": "ready", "status_reason": "",
    "last_verified_at": "2026-12-15T10:00:00Z", "updated_at": "2026-12-15T10:00:00Z",
    "secret_hint": "dropped"
  })");
}

json Provider(const std::string& id) {
  // The list becomes a JSON object, not an array, because each entry is a pair that starts with a
  // string.
  return {{"id", id},
          {"name", id},
          {"configuration_available", true},
          {"connection_available", false},
          {"automatic_available", false},
          {"unavailable_reason", "preview"}};
}

// Builds a list reply with both known providers. `connections` has to be a JSON array already;
// json::array() gives an empty one, whereas an empty brace pair would give null.
json Reply(json connections) {
  return {{"providers", json::array({Provider("dots"), Provider("muse")})},
          {"connections", std::move(connections)}};
}

TEST(ManagedStateTest, DecodesWithTheDocumentedKeysOnly) {
  json wire = Reply(json::array({Connection()}));
  // Missing text decodes to "", but a missing "last_verified_at" decodes to null, so both kinds of
  // zero value appear in the expected text.
  wire["connections"][0].erase("instructions");
  wire["connections"][0].erase("last_verified_at");
  // "ready" would be invalid once the verification time is gone; "paused" keeps the record valid
  // for the last check of this test.
  wire["connections"][0]["state"] = "paused";
  auto state = DecodeManagedState(wire);
  ASSERT_TRUE(state.has_value());
  // The decoded state is ordered_json, which dumps members in the order they were inserted. The
  // expected text therefore fixes the decoder's member order too, and "connection" appears as null
  // although the reply lacks it.
  EXPECT_EQ(state->dump(),
            R"({"providers":[{"id":"dots","name":"dots","configuration_available":true,)"
            R"("connection_available":false,"automatic_available":false,)"
            R"("unavailable_reason":"preview"},{"id":"muse","name":"muse",)"
            R"("configuration_available":true,"connection_available":false,)"
            R"("automatic_available":false,"unavailable_reason":"preview"}],)"
            R"("connections":[{"id":"41","owner_user_id":"7","bot_id":"41","provider":"muse",)"
            R"("name":"Helper","instructions":"","allowed_chat_ids":["100","101"],)"
            R"("revision":"3","generation":"1","state":"paused","status_reason":"",)"
            R"("last_verified_at":null,"updated_at":"2026-12-15T10:00:00Z"}],)"
            R"("connection":null})");
  EXPECT_TRUE(ValidManagedState(*state, "7", /*list=*/true));
}

TEST(ManagedStateTest, WrongTypesMakeTheReplyUnreadable) {
  // Each edit puts a wrong type at one place, at different depths from a single array element up
  // to the reply itself. A null "name" is refused here, although a missing one would decode to "".
  // The functions take the reply by reference so that the last can replace it whole.
  const std::vector<std::function<void(json&)>> edits = {
      [](json& r) { r["connections"][0]["id"] = 41; },
      [](json& r) { r["connections"][0]["allowed_chat_ids"] = json::array({100}); },
      [](json& r) { r["connections"][0]["allowed_chat_ids"] = "100"; },
      [](json& r) { r["connections"][0]["last_verified_at"] = 0; },
      [](json& r) { r["connections"][0]["name"] = nullptr; },
      [](json& r) { r["connections"][0] = "41"; },
      [](json& r) { r["providers"][0]["connection_available"] = "yes"; },
      [](json& r) { r["providers"] = json::object(); },
      [](json& r) { r["connection"] = json::array(); },
      [](json& r) { r = json::array({r}); },
  };
  for (size_t i = 0; i < edits.size(); ++i) {
    // The edits have no names, so a failure is identified by its index in the list.
    SCOPED_TRACE(i);
    json wire = Reply(json::array({Connection()}));
    edits[i](wire);
    EXPECT_FALSE(DecodeManagedState(wire).has_value());
  }
}

// Each edit leaves types that the decoder accepts, so the refusal has to come from
// ValidManagedConnection. Missing and null "allowed_chat_ids" both reach it as null, which is
// different from an empty array: that one is valid.
TEST(ManagedStateTest, ConnectionChecks) {
  struct Case {
    const char* name;
    std::function<void(json&)> edit;
    bool valid;
  };
  // Twenty distinct canonical ids, "1" to "20", exactly kMaxAgentChats; adding "21" to the copy
  // crosses the limit without breaking another rule.
  json twenty = json::array();
  for (int i = 1; i <= 20; ++i) twenty.push_back(std::to_string(i));
  json twenty_one = twenty;
  twenty_one.push_back("21");
  const std::vector<Case> cases = {
      {"as given", [](json&) {}, true},
      {"20 conversations", [&](json& c) { c["allowed_chat_ids"] = twenty; }, true},
      {"no conversations", [](json& c) { c["allowed_chat_ids"] = json::array(); }, true},
      {"21 conversations", [&](json& c) { c["allowed_chat_ids"] = twenty_one; }, false},
      {"conversations missing", [](json& c) { c.erase("allowed_chat_ids"); }, false},
      {"conversations null", [](json& c) { c["allowed_chat_ids"] = nullptr; }, false},
      {"conversation not canonical",
       [](json& c) {
         // The first id is fine and the second has a leading zero, so checking only the first
         // entry would let this through.
         c["allowed_chat_ids"] = json::array({"100", "0101"});
       },
       false},
      {"ready, never verified", [](json& c) { c["last_verified_at"] = nullptr; }, false},
      {"ready, empty verification", [](json& c) { c["last_verified_at"] = ""; }, false},
      {"paused, never verified",
       [](json& c) {
         // The verification time is required for "ready" alone; the same null with the state left
         // at "ready" is refused above.
         c["state"] = "paused";
         c["last_verified_at"] = nullptr;
       },
       true},
      {"authorization_required", [](json& c) { c["state"] = "authorization_required"; }, true},
      {"unknown state", [](json& c) { c["state"] = "connected"; }, false},
      {"state in capitals", [](json& c) { c["state"] = "READY"; }, false},
      {"id differs from bot", [](json& c) { c["bot_id"] = "42"; }, false},
      {"another owner", [](json& c) { c["owner_user_id"] = "8"; }, false},
      {"owner with a leading zero", [](json& c) { c["owner_user_id"] = "07"; }, false},
      {"provider hermes", [](json& c) { c["provider"] = "hermes"; }, false},
      {"provider in capitals", [](json& c) { c["provider"] = "Dots"; }, false},
      {"revision 0", [](json& c) { c["revision"] = "0"; }, false},
      {"generation with a sign", [](json& c) { c["generation"] = "+1"; }, false},
      {"id and bot both empty",
       [](json& c) {
         // Two empty texts are equal, so the comparison of "id" with "bot_id" passes and the
         // decimal check has to refuse them.
         c["id"] = "";
         c["bot_id"] = "";
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json wire = Connection();
    c.edit(wire);
    // Wrapped as the changed "connection", the member that ValidManagedState leaves to its caller,
    // so the connection check is called on it directly.
    auto state = DecodeManagedState({{"connection", wire}});
    ASSERT_TRUE(state.has_value());
    EXPECT_EQ(ValidManagedConnection(state->at("connection"), "7"), c.valid);
    // One bad connection spoils a list.
    auto list = DecodeManagedState(Reply(json::array({Connection(), wire})));
    ASSERT_TRUE(list.has_value());
    // A valid edit still has id "41", like the untouched connection beside it, and a list with a
    // repeated id is refused. The list result is thus asserted for invalid edits only.
    if (!c.valid) {
      EXPECT_FALSE(ValidManagedState(*list, "7", true));
    }
  }
}

TEST(ManagedStateTest, StateChecks) {
  struct Case {
    const char* name;
    json reply;
    bool list;
    bool valid;
  };
  json second = Connection();
  // Both members change together: "id" alone would no longer equal "bot_id", and the list of two
  // is valid only with distinct ids.
  second["id"] = second["bot_id"] = "42";
  // Absent "connections" decode to null. That fails with `list` set but passes for a catalog,
  // while empty arrays pass in both roles. The repeated and unknown providers come with empty
  // connections, so the provider checks decide.
  const std::vector<Case> cases = {
      {"list of two", Reply(json::array({Connection(), second})), true, true},
      {"empty lists", Reply(json::array()), true, true},
      {"list without connections", {{"providers", json::array()}}, true, false},
      {"list with null providers",
       {{"providers", nullptr}, {"connections", json::array()}},
       true,
       false},
      {"catalog without connections",
       {{"providers", json::array({Provider("dots")})}},
       false,
       true},
      {"repeated connection", Reply(json::array({Connection(), Connection()})), true, false},
      {"repeated provider",
       {{"providers", json::array({Provider("muse"), Provider("muse")})},
        {"connections", json::array()}},
       true,
       false},
      {"provider outside the set",
       {{"providers", json::array({Provider("dots"), Provider("hermes")})},
        {"connections", json::array()}},
       true,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto state = DecodeManagedState(c.reply);
    ASSERT_TRUE(state.has_value());
    EXPECT_EQ(ValidManagedState(*state, "7", c.list), c.valid);
  }
}

// Answers a request for bot "41" and owner "7". The ids are strings, matched as text against the
// arguments, and a null "last_seen_at" is an accepted value.
json NativeReply() {
  return json::parse(R"({"ok": true, "result": {
    "bot_id": "41", "owner_id": "7", "enabled": true, "last_seen_at": null,
    "queue_depth": 2, "transport_token": "tt-1", "mcp_token": "mcp-1"}})");
}

TEST(AgentConnectionTest, CredentialsOnlyWhenAsked) {
  auto shown = AgentConnectionFromReply(NativeReply(), "41", "7", true, "{}");
  ASSERT_TRUE(shown.has_value());
  // The wire's snake_case names become camelCase, and `setup` is carried as a JSON string: "{}"
  // stays text and is not parsed into an object.
  EXPECT_EQ(shown->dump(),
            R"({"botId":"41","ownerId":"7","enabled":true,"lastSeenAt":null,"queueDepth":2,)"
            R"("transportToken":"tt-1","mcpToken":"mcp-1","setup":"{}"})");
  auto status = AgentConnectionFromReply(NativeReply(), "41", "7", false, "{}");
  ASSERT_TRUE(status.has_value());
  // The token members stay present but empty when credentials were not asked for, even though the
  // reply carried them; at() would throw if the key were missing.
  EXPECT_EQ(status->at("transportToken"), "");
  EXPECT_EQ(status->at("mcpToken"), "");
}

TEST(AgentConnectionTest, RepliesThatDoNotAnswerTheRequest) {
  struct Case {
    const char* name;
    std::function<void(json&)> edit;
    bool accepted;
  };
  // The identity cases matter because a reply about bot "42" or owner "8" must not be shown as the
  // answer for "41" and "7". "enabled" has no default: missing, null and text are all refused, so
  // an unclear reply is never shown as a disabled agent.
  const std::vector<Case> cases = {
      {"disabled", [](json& r) { r["result"]["enabled"] = false; }, true},
      {"seen", [](json& r) { r["result"]["last_seen_at"] = "2026-12-15T10:00:00Z"; }, true},
      {"no tokens",
       [](json& r) {
         // Absent tokens are accepted even though this test asks for credentials; a token of the
         // wrong type is not.
         r["result"].erase("transport_token");
         r["result"].erase("mcp_token");
       },
       true},
      {"enabled missing", [](json& r) { r["result"].erase("enabled"); }, false},
      {"enabled null", [](json& r) { r["result"]["enabled"] = nullptr; }, false},
      {"enabled as text", [](json& r) { r["result"]["enabled"] = "true"; }, false},
      {"not ok", [](json& r) { r["ok"] = false; }, false},
      {"ok missing", [](json& r) { r.erase("ok"); }, false},
      {"result missing", [](json& r) { r.erase("result"); }, false},
      {"result null", [](json& r) { r["result"] = nullptr; }, false},
      {"another bot", [](json& r) { r["result"]["bot_id"] = "42"; }, false},
      {"bot as a number", [](json& r) { r["result"]["bot_id"] = 41; }, false},
      {"another owner", [](json& r) { r["result"]["owner_id"] = "8"; }, false},
      {"owner missing", [](json& r) { r["result"].erase("owner_id"); }, false},
      {"queue depth with a fraction", [](json& r) { r["result"]["queue_depth"] = 1.5; }, false},
      {"queue depth as text", [](json& r) { r["result"]["queue_depth"] = "2"; }, false},
      {"activity as a number", [](json& r) { r["result"]["last_seen_at"] = 5; }, false},
      {"token as a number", [](json& r) { r["result"]["mcp_token"] = 5; }, false},
      {"not an object", [](json& r) { r = json::array({r}); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json reply = NativeReply();
    c.edit(reply);
    EXPECT_EQ(AgentConnectionFromReply(reply, "41", "7", true, "").has_value(), c.accepted);
  }
}

// Compares every byte, including the missing final line break. The origin, port included, is put
// in front of both paths, and the owner id is written as a string in "allow_from". Key order puts
// "base_file_url" before "base_url", since "f" sorts before "u".
TEST(AgentSetupBlockTest, ExactText) {
  EXPECT_EQ(AgentSetupBlock("https://api.example.com:8443", "7"),
            "{\n"
            "  \"platforms\": {\n"
            "    \"telegram\": {\n"
            "      \"enabled\": true,\n"
            "      \"extra\": {\n"
            "        \"allow_from\": [\n"
            "          \"7\"\n"
            "        ],\n"
            "        \"base_file_url\": \"https://api.example.com:8443/bots/telegram/file/bot\",\n"
            "        \"base_url\": \"https://api.example.com:8443/bots/telegram/bot\",\n"
            "        \"reactions\": true\n"
            "      }\n"
            "    }\n"
            "  }\n"
            "}");
}

}  // namespace
}  // namespace chat
