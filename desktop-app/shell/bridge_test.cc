#include "desktop-app/shell/bridge.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <stdexcept>

#include "desktop-app/shell/operation_id.h"

namespace shell {
namespace {

using nlohmann::json;

// Blocks until its call is cancelled, then fails with "cancelled".
MethodResult Block(const json&, CallToken& token) {
  auto cancelled = std::make_shared<std::promise<void>>();
  token.OnCancel([cancelled] { cancelled->set_value(); });
  cancelled->get_future().wait();
  return std::unexpected(std::string("cancelled"));
}

std::vector<Service> TestServices() {
  Service svc;
  svc.package = "test";
  svc.type = "Svc";
  svc.methods = {
      {"Echo", [](const json& args, CallToken&) -> MethodResult { return args; }},
      {"Fail",
       [](const json&, CallToken&) -> MethodResult {
         return std::unexpected(std::string("Invalid identifier or page cursor"));
       }},
      {"Void", [](const json&, CallToken&) -> MethodResult { return nullptr; }},
      {"Throw",
       [](const json&, CallToken&) -> MethodResult { throw std::runtime_error("boom"); }},
      {"Block", Block},
  };
  return {svc};
}

uint32_t Id(const char* method) { return Fnv1a32(std::string("test.Svc.") + method); }

std::string Send(BridgeSession& session, const std::string& message) {
  auto promise = std::make_shared<std::promise<std::string>>();
  auto future = promise->get_future();
  session.Handle(message, [promise](std::string reply) { promise->set_value(std::move(reply)); });
  return future.get();
}

TEST(Bridge, ReplyTable) {
  auto bridge = Bridge::Create(TestServices());
  ASSERT_TRUE(bridge) << bridge.error();
  auto session = (*bridge)->NewSession();
  const std::string echo = std::to_string(Id("Echo"));
  struct Case {
    std::string message;
    std::string reply;
  } cases[] = {
      // Results come back whole: nested records, quotes, emoji, U+2028.
      {R"({"c":1,"id":)" + echo + R"(,"args":["a \"q\" 😀 \u2028",2,{"k":[true,null]}]})",
       R"({"c":1,"ok":true,"result":["a \"q\" 😀 \u2028",2,{"k":[true,null]}]})"},
      {R"({"c":2,"id":)" + std::to_string(Id("Fail")) + R"(,"args":[]})",
       R"({"c":2,"ok":false,"error":"Invalid identifier or page cursor"})"},
      {R"({"c":3,"id":)" + std::to_string(Id("Void")) + R"(,"args":[]})",
       R"({"c":3,"ok":true,"result":null})"},
      {R"({"c":4,"id":)" + std::to_string(Id("Throw")) + R"(,"args":[]})",
       R"({"c":4,"ok":false,"error":"Something went wrong. Try again"})"},
      {R"({"c":5,"id":12345,"args":[]})", R"({"c":5,"ok":false,"error":"unknown operation"})"},
      {R"({"c":6,"id":)" + echo + R"(,"args":{"0":"a"}})",
       R"({"c":6,"ok":false,"error":"malformed request"})"},
      {R"({"c":7,"id":)" + echo + R"(,"args":"a"})",
       R"({"c":7,"ok":false,"error":"malformed request"})"},
      {R"({"c":8,"id":)" + echo + "}", R"({"c":8,"ok":false,"error":"malformed request"})"},
      {R"({"c":9,"id":"1","args":[]})", R"({"c":9,"ok":false,"error":"malformed request"})"},
      {R"({"c":10,"id":-1,"args":[]})", R"({"c":10,"ok":false,"error":"malformed request"})"},
      {R"({"c":11,"id":4294967296,"args":[]})",
       R"({"c":11,"ok":false,"error":"malformed request"})"},
      {R"({"c":12,"id":1.5,"args":[]})", R"({"c":12,"ok":false,"error":"malformed request"})"},
      {R"({"c":-1,"id":)" + echo + R"(,"args":[]})", R"({"ok":false,"error":"malformed request"})"},
      {R"({"c":"1","id":)" + echo + R"(,"args":[]})", R"({"ok":false,"error":"malformed request"})"},
      {R"({"id":)" + echo + R"(,"args":[]})", R"({"ok":false,"error":"malformed request"})"},
      {"not json", R"({"ok":false,"error":"malformed request"})"},
      {"", R"({"ok":false,"error":"malformed request"})"},
      {"[1,2]", R"({"ok":false,"error":"malformed request"})"},
      {"\"text\"", R"({"ok":false,"error":"malformed request"})"},
      {R"({"cancel":99})", "{}"},
      {R"({"cancel":"x"})", "{}"},
      {R"({"ready":true})", "{}"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(json::parse(Send(*session, c.message)), json::parse(c.reply)) << c.message;
  }
}

TEST(Bridge, ResultOrderAndInvalidUtf8) {
  Service svc{"", "test", "Svc", {}, {}, {}};
  svc.methods.push_back({"Record", [](const json&, CallToken&) -> MethodResult {
                           nlohmann::ordered_json r;
                           r["state"] = "disabled";
                           r["version"] = "";
                           r["bad"] = std::string("a\xff" "b");
                           return r;
                         }});
  auto bridge = Bridge::Create({svc});
  ASSERT_TRUE(bridge);
  auto session = (*bridge)->NewSession();
  std::string id = std::to_string(Fnv1a32("test.Svc.Record"));
  // Key order is the record's own; an invalid byte is replaced, not fatal.
  EXPECT_EQ(Send(*session, R"({"c":1,"id":)" + id + R"(,"args":[]})"),
            "{\"c\":1,\"ok\":true,\"result\":{\"state\":\"disabled\",\"version\":\"\","
            "\"bad\":\"a\xEF\xBF\xBD" "b\"}}");
}

TEST(Bridge, ReadyMessageReachesTheSession) {
  auto bridge = Bridge::Create(TestServices());
  ASSERT_TRUE(bridge);
  auto session = (*bridge)->NewSession();
  int ready = 0;
  session->SetOnReady([&] { ++ready; });
  Send(*session, R"({"ready":false})");
  EXPECT_EQ(ready, 0);
  Send(*session, R"({"ready":true})");
  EXPECT_EQ(ready, 1);
}

TEST(Bridge, CancelMessageCancelsOnlyThatCall) {
  auto bridge = Bridge::Create(TestServices());
  ASSERT_TRUE(bridge);
  auto session = (*bridge)->NewSession();
  const std::string block = std::to_string(Id("Block"));
  std::promise<std::string> first, second;
  session->Handle(R"({"c":1,"id":)" + block + R"(,"args":[]})",
                  [&](std::string r) { first.set_value(r); });
  session->Handle(R"({"c":2,"id":)" + block + R"(,"args":[]})",
                  [&](std::string r) { second.set_value(r); });
  auto first_reply = first.get_future();
  auto second_reply = second.get_future();
  EXPECT_EQ(Send(*session, R"({"cancel":1})"), "{}");
  EXPECT_EQ(json::parse(first_reply.get()), json::parse(R"({"c":1,"ok":false,"error":"cancelled"})"));
  EXPECT_EQ(second_reply.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  // Shutdown cancels what is left, and WaitIdle returns once it finished.
  (*bridge)->CancelAll();
  (*bridge)->WaitIdle();
  EXPECT_EQ(json::parse(second_reply.get()), json::parse(R"({"c":2,"ok":false,"error":"cancelled"})"));
}

TEST(Bridge, CreateRefusesDuplicateMethods) {
  auto services = TestServices();
  services.push_back(services[0]);
  auto bridge = Bridge::Create(services);
  ASSERT_FALSE(bridge);
  EXPECT_EQ(bridge.error(), "bound methods test.Svc.Echo and test.Svc.Echo have the same id");
}

TEST(OperationId, KnownIds) {
  struct Case {
    const char* name;
    uint32_t id;
  } cases[] = {
      {"main.Updates.Status", 3410801660u},
      {"main.Updates.Check", 3720228946u},
      {"main.Updates.Restart", 2001848693u},
      {"", 2166136261u},
  };
  for (const Case& c : cases) EXPECT_EQ(Fnv1a32(c.name), c.id) << c.name;
}

}  // namespace
}  // namespace shell
