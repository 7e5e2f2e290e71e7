#include "desktop-app/shell/http_host.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include "desktop-app/shell/operation_id.h"

namespace shell {
extern const AssetTable kTestAssets;
namespace {

using nlohmann::json;

class HttpHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Service svc;
    svc.package = "test";
    svc.type = "Svc";
    svc.methods.push_back({"Echo", [](const json& args, CallToken&) -> MethodResult { return args; }});
    auto bridge = Bridge::Create({svc});
    ASSERT_TRUE(bridge);
    ASSERT_TRUE(events_.Declare("e:one", "string"));
    ASSERT_TRUE(events_.Declare("e:two", "Record"));
    auto host = HttpHost::Start(*bridge, &events_, &kTestAssets);
    ASSERT_TRUE(host) << host.error();
    host_ = std::move(*host);
    client_ = std::make_unique<httplib::Client>("127.0.0.1", host_->port());
  }

  std::string Echo() const {
    return R"({"c":1,"id":)" + std::to_string(Fnv1a32("test.Svc.Echo")) + R"(,"args":["x"]})";
  }

  Events events_;
  std::unique_ptr<HttpHost> host_;
  std::unique_ptr<httplib::Client> client_;
};

TEST_F(HttpHostTest, TokenAndOriginGuardEveryRequest) {
  const std::string token = host_->token();
  const std::string own = "http://127.0.0.1:" + std::to_string(host_->port());
  const std::string cookie = "corva_token_" + std::to_string(host_->port()) + "=" + token;
  struct Case {
    const char* what;
    std::string method, path;
    httplib::Headers headers;
    int status;
  } cases[] = {
      {"page with token", "GET", "/?token=" + token, {}, 200},
      {"page without token", "GET", "/", {}, 403},
      {"page with wrong token", "GET", "/?token=" + token + "0", {}, 403},
      {"page with cookie only", "GET", "/", {{"Cookie", cookie}}, 403},
      {"file with cookie", "GET", "/page.js", {{"Cookie", cookie}}, 200},
      {"file with query token", "GET", "/page.js?token=" + token, {}, 200},
      {"file without token", "GET", "/page.js", {}, 403},
      {"missing file", "GET", "/nothing.js", {{"Cookie", cookie}}, 404},
      {"file from another origin", "GET", "/page.js",
       {{"Cookie", cookie}, {"Origin", "http://evil.example"}}, 403},
      {"bridge with header", "POST", "/bridge", {{"X-Corva-Token", token}}, 200},
      {"bridge with own origin", "POST", "/bridge", {{"X-Corva-Token", token}, {"Origin", own}}, 200},
      {"bridge from another origin", "POST", "/bridge",
       {{"X-Corva-Token", token}, {"Origin", "http://localhost:" + std::to_string(host_->port())}},
       403},
      {"bridge without header", "POST", "/bridge", {}, 403},
      {"bridge with cookie only", "POST", "/bridge", {{"Cookie", cookie}}, 403},
      {"bridge with token in query", "POST", "/bridge?token=" + token, {}, 403},
      {"events without token", "GET", "/events", {}, 403},
  };
  for (const Case& c : cases) {
    httplib::Result res = c.method == "GET"
                              ? client_->Get(c.path.c_str(), c.headers)
                              : client_->Post(c.path.c_str(), c.headers, Echo(), "application/json");
    ASSERT_TRUE(res) << c.what;
    EXPECT_EQ(res->status, c.status) << c.what;
    if (c.status == 200 && c.method == "POST") {
      EXPECT_EQ(json::parse(res->body), json::parse(R"({"c":1,"ok":true,"result":["x"]})"));
    }
  }
  auto page = client_->Get(("/?token=" + token).c_str());
  ASSERT_TRUE(page);
  EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
  EXPECT_NE(page->get_header_value("Set-Cookie").find(cookie), std::string::npos);
  auto bytes = client_->Get(("/bytes.bin?token=" + token).c_str());
  ASSERT_TRUE(bytes);
  EXPECT_EQ(bytes->body.size(), 512u);
  EXPECT_EQ(bytes->body, kTestAssets.Find("/bytes.bin")->bytes);
}

TEST_F(HttpHostTest, EventsWaitForReadyAndKeepTheirOrder) {
  // Emitted before the page is there: held back, then sent in order.
  ASSERT_TRUE(events_.Emit("e:one", "first \"quoted\" 😀 \u2028 line"));
  nlohmann::ordered_json record;
  record["k"] = "v\nw";
  ASSERT_TRUE(events_.Emit("e:two", record));
  EXPECT_FALSE(events_.Emit("e:undeclared", nullptr));

  std::string received;
  std::thread reader([&] {
    httplib::Client stream("127.0.0.1", host_->port());
    stream.Get(("/events?token=" + host_->token()).c_str(),
               [&](const char* data, size_t size) {
                 received.append(data, size);
                 // Stop after the third event.
                 size_t count = 0;
                 for (size_t p = received.find("\n\n"); p != std::string::npos;
                      p = received.find("\n\n", p + 2)) {
                   ++count;
                 }
                 return count < 3;
               });
  });
  ASSERT_TRUE(client_->Post("/bridge", {{"X-Corva-Token", host_->token()}}, R"({"ready":true})",
                            "application/json"));
  ASSERT_TRUE(events_.Emit("e:one", "after ready"));
  reader.join();
  EXPECT_EQ(received,
            "event: e:one\ndata: \"first \\\"quoted\\\" 😀 \u2028 line\"\n\n"
            "event: e:two\ndata: {\"k\":\"v\\nw\"}\n\n"
            "event: e:one\ndata: \"after ready\"\n\n");
}

}  // namespace
}  // namespace shell
