/*
 * Starts a real host on loopback for each test and talks to it over HTTP, the way a page would.
 * The fixture puts a bridge with one test service and two declared events behind the host; calls
 * go in through POST /bridge, and events emitted by the test come out of GET /events. The tests
 * cover which requests are let in, how a new page id cancels the earlier page's blocked call, and
 * how early events are held in order. Page ids and the ready message change the session, so the
 * order of requests matters.
 */
#include "desktop-app/shell/http_host.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <future>

#include "desktop-app/shell/operation_id.h"
#include "desktop-app/shell/test_support.h"

namespace shell {
// Declared outside the unnamed namespace, where it would get internal linkage and not refer to the
// table defined elsewhere.
extern const AssetTable kTestAssets;
namespace {

using nlohmann::json;

class HttpHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Service svc;
    svc.package = "test";
    svc.type = "Svc";
    svc.methods.push_back(
        {"Echo", [](const json& args, CallToken&) -> MethodResult { return args; }});
    // The counter goes up before the call blocks, so a test that sees running_ above 0 knows the
    // call has reached the service.
    svc.methods.push_back({"Block", [this](const json& args, CallToken& token) {
                             ++running_;
                             return testing::Block(args, token);
                           }});
    auto bridge = Bridge::Create({svc});
    ASSERT_TRUE(bridge);
    ASSERT_TRUE(events_.Declare("e:one", "string"));
    ASSERT_TRUE(events_.Declare("e:two", "Record"));
    auto host = HttpHost::Start(*bridge, &events_, &kTestAssets);
    ASSERT_TRUE(host) << host.error().text();
    host_ = std::move(*host);
    // The port is random, so the client can only be made once the host has started.
    client_ = std::make_unique<httplib::Client>("127.0.0.1", host_->port());
  }

  // A bridge message calling Echo with the call number `c`, which the reply repeats: Echo(2) is
  // answered with "c":2 and "result":["x"]. The method is named by the hash of its full name.
  std::string Echo(int c = 1) const {
    return R"({"c":)" + std::to_string(c) + R"(,"id":)" + std::to_string(Fnv1a32("test.Svc.Echo")) +
           R"(,"args":["x"]})";
  }

  // Declared before host_, and so destroyed after it: the host is given a bare pointer to these
  // events.
  Events events_;
  std::atomic<int> running_{0};
  std::unique_ptr<HttpHost> host_;
  std::unique_ptr<httplib::Client> client_;
};

// Each row changes one thing about a request that would otherwise pass, so its status shows which
// check answered. A Host header given in a row replaces the one the client would send.
TEST_F(HttpHostTest, HostTokenAndOriginGuardEveryRequest) {
  const std::string token = host_->token();
  const std::string own_host = "127.0.0.1:" + std::to_string(host_->port());
  const std::string own = "http://" + own_host;
  // Carries the right token, so a 403 shows that the cookie was not read, not that its value was
  // wrong.
  const std::string cookie = "corva_token_" + std::to_string(host_->port()) + "=" + token;
  const std::string rebound = "evil.example:" + std::to_string(host_->port());
  struct Case {
    const char* what;
    std::string method, path;
    httplib::Headers headers;
    int status;
  } cases[] = {
      // The page's files hold no secret; only its own host name serves them.
      {"page", "GET", "/", {}, 200},
      {"file", "GET", "/page.js", {}, 200},
      {"missing file", "GET", "/nothing.js", {}, 404},
      {"page under a rebound name", "GET", "/", {{"Host", rebound}}, 421},
      {"page as localhost",
       "GET",
       "/",
       {{"Host", "localhost:" + std::to_string(host_->port())}},
       421},
      {"page on another port", "GET", "/", {{"Host", "127.0.0.1:1"}}, 421},
      {"file from another origin", "GET", "/page.js", {{"Origin", "http://evil.example"}}, 403},
      // The bridge and the events: the token in its header, nowhere else.
      {"bridge with header", "POST", "/bridge", {{"X-Corva-Token", token}}, 200},
      {"bridge with own origin",
       "POST",
       "/bridge",
       {{"X-Corva-Token", token}, {"Origin", own}},
       200},
      {"bridge from another origin",
       "POST",
       "/bridge",
       {{"X-Corva-Token", token}, {"Origin", "http://localhost:" + std::to_string(host_->port())}},
       403},
      {"bridge under a rebound name",
       "POST",
       "/bridge",
       {{"X-Corva-Token", token}, {"Host", rebound}},
       421},
      {"bridge with wrong token", "POST", "/bridge", {{"X-Corva-Token", token + "0"}}, 403},
      {"bridge without header", "POST", "/bridge", {}, 403},
      {"bridge with token in a cookie", "POST", "/bridge", {{"Cookie", cookie}}, 403},
      {"bridge with token in the query", "POST", "/bridge?token=" + token, {}, 403},
      {"events without token", "GET", "/events", {}, 403},
      {"events with token in the query", "GET", "/events?token=" + token, {}, 403},
      {"events with token in a cookie", "GET", "/events", {{"Cookie", cookie}}, 403},
      {"events under a rebound name",
       "GET",
       "/events",
       {{"X-Corva-Token", token}, {"Host", rebound}},
       421},
  };
  for (const Case& c : cases) {
    httplib::Result res = c.method == "GET"
                              ? client_->Get(c.path, c.headers)
                              : client_->Post(c.path, c.headers, Echo(), "application/json");
    ASSERT_TRUE(res) << c.what;
    EXPECT_EQ(res->status, c.status) << c.what;
    if (c.status == 200 && c.method == "POST") {
      EXPECT_EQ(json::parse(res->body), json::parse(R"({"c":1,"ok":true,"result":["x"]})"));
    }
  }
  // The address handed out keeps the token in the fragment, which no
  // request carries.
  EXPECT_EQ(host_->Url(), own + "/#token=" + token);
  auto page = client_->Get("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(page->get_header_value("Content-Security-Policy"), kContentSecurityPolicy);
  EXPECT_FALSE(page->has_header("Set-Cookie"));
  auto bytes = client_->Get("/bytes.bin");
  ASSERT_TRUE(bytes);
  // The size is checked on its own because the comparison below would also hold if the table's
  // entry were cut short.
  EXPECT_EQ(bytes->body.size(), 512u);
  EXPECT_EQ(bytes->body, kTestAssets.Find("/bytes.bin")->bytes);
  EXPECT_EQ(bytes->get_header_value("Content-Security-Policy"), kContentSecurityPolicy);
}

TEST_F(HttpHostTest, ANewPageLoadStartsANewSession) {
  // A call of the first page blocks until its session is cancelled.
  auto post = [this](const std::string& page, const std::string& body) {
    // A client of its own for each call: the blocked call keeps its connection busy while the
    // later ones must get through.
    httplib::Client c("127.0.0.1", host_->port());
    // The blocked call gets no answer until its session is cancelled, so the read must not time
    // out before that.
    c.set_read_timeout(60);
    auto res = c.Post("/bridge", {{"X-Corva-Token", host_->token()}, {"X-Corva-Page", page}}, body,
                      "application/json");
    // A failed request gives a null value, which then fails the caller's comparison.
    return res ? json::parse(res->body) : json();
  };
  // Needs a thread of its own: a deferred task would not run until get(), and the wait loop below
  // would never end.
  std::future<json> blocked = std::async(std::launch::async, [&] {
    return post("first",
                R"({"c":1,"id":)" + std::to_string(Fnv1a32("test.Svc.Block")) + R"(,"args":[]})");
  });
  // Wait until the call runs, then load the page again.
  while (blocked.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready &&
         running_.load() == 0) {
  }
  EXPECT_EQ(post("first", Echo(2))["ok"], true);  // the same load: nothing cancelled
  // Still waiting after 200 ms, so the second request with the same page id left the call alone.
  EXPECT_EQ(blocked.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  EXPECT_EQ(post("second", Echo(3))["ok"], true);
  // The "c":1 in the reply ties the cancellation to the blocked call, not to one of the echoes.
  EXPECT_EQ(blocked.get(), json::parse(R"({"c":1,"ok":false,"error":"cancelled"})"));
  // An earlier load's later calls do not take the session back, and its
  // event stream is refused: the events are the newest load's.
  EXPECT_EQ(post("first", Echo(4))["ok"], true);
  auto events =
      client_->Get("/events", {{"X-Corva-Token", host_->token()}, {"X-Corva-Page", "first"}});
  ASSERT_TRUE(events);
  EXPECT_EQ(events->status, 409);
}

TEST_F(HttpHostTest, EventsWaitForReadyAndKeepTheirOrder) {
  // Emitted before the page is there: held back, then sent in order.
  ASSERT_TRUE(events_.Emit("e:one", "first \"quoted\" 😀 \u2028 line"));
  nlohmann::ordered_json record;
  // JSON writes this newline as a backslash and an n, which keeps the payload on one data line; a
  // raw newline would break the event apart.
  record["k"] = "v\nw";
  ASSERT_TRUE(events_.Emit("e:two", record));
  EXPECT_FALSE(events_.Emit("e:undeclared", nullptr));

  std::string received;
  std::thread reader([&] {
    httplib::Client stream("127.0.0.1", host_->port());
    // No page id is sent, here or with the ready message, so both use the current session.
    stream.Get("/events", {{"X-Corva-Token", host_->token()}}, [&](const char* data, size_t size) {
      received.append(data, size);
      // Stop after the third event.
      size_t count = 0;
      // A chunk may end inside an event or hold several, so the blank lines are counted over
      // everything received so far. Returning false at the third one ends the request and lets the
      // thread finish.
      for (size_t p = received.find("\n\n"); p != std::string::npos;
           p = received.find("\n\n", p + 2)) {
        ++count;
      }
      return count < 3;
    });
  });
  // This may reach the host before or after the stream connects; events wait for both, so the
  // expected text is the same.
  ASSERT_TRUE(client_->Post("/bridge", {{"X-Corva-Token", host_->token()}}, R"({"ready":true})",
                            "application/json"));
  ASSERT_TRUE(events_.Emit("e:one", "after ready"));
  // Only the reader's thread writes `received`, so it is read after the join.
  reader.join();
  EXPECT_EQ(received,
            "event: e:one\ndata: \"first \\\"quoted\\\" 😀 \u2028 line\"\n\n"
            "event: e:two\ndata: {\"k\":\"v\\nw\"}\n\n"
            "event: e:one\ndata: \"after ready\"\n\n");
}

}  // namespace
}  // namespace shell
