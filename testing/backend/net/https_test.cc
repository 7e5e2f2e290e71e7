/*
 * Sends real requests through the HTTPS transport to a server on the same machine and checks what
 * comes back: an answer, or an error of a given kind. In the usual path a test registers its
 * handlers on an HttpsFixture, starts it, builds a request with Get, changes the fields under test
 * and passes it to Do with a Context. Handlers run on server threads, so whatever they share with
 * the test body is atomic or guarded by a mutex. Where a request must be refused before it is
 * sent, a hit counter that stays at zero is the proof.
 */
#include "desktop-app/internal/net/https.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "testing/backend/free_port.h"
#include "testing/backend/https_fixture.h"

namespace net {
namespace {

using ::chat::testing::FreeLoopbackPort;
using std::chrono::milliseconds;
using testing::HttpsFixture;

// Leaves the method and all other fields at their defaults for the caller to change. The 5 second
// limit turns a request that hangs into a failed test instead of a stuck run.
HttpRequest Get(const std::string& url) {
  HttpRequest r;
  r.url = url;
  r.timeout = milliseconds(5000);
  return r;
}

// Sets an environment variable for the life of the object and puts the old
// value back afterwards.
class ScopedEnv {
 public:
  // A null `value` removes the variable for the object's life, so a setting of the machine running
  // the tests cannot leak into a case.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // The old value is copied before setenv runs, since the pointer that getenv returns may not
    // survive a change to the variable.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  // Objects for the same variable must end in the reverse order of their creation, or an older
  // value is put back too early. Block scope gives that order.
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  // Borrowed, not copied: the name has to outlive the object, as the string literals used here do.
  const char* name_;
  // Empty optional means the variable was not set at all, which differs from a variable set to
  // empty text; the destructor restores each state as it was.
  std::optional<std::string> old_;
};

// Status 418 is an error status, yet Do returns a value: error kinds are for requests that got no
// usable answer. The header is set as "X-Answer" and read as "x-answer", so the lookup must ignore
// case.
TEST(HttpsTransport, ReturnsStatusHeadersAndBodyOfAnyNonRedirectAnswer) {
  HttpsFixture f;
  f.server().Get("/teapot", [](const httplib::Request&, httplib::Response& res) {
    res.status = 418;
    res.set_header("X-Answer", "forty two");
    res.set_content("short and stout", "text/plain");
  });
  f.Start();
  auto got = f.Transport()->Do(Context::Background(), Get(f.Url("/teapot")));
  ASSERT_TRUE(got.has_value()) << got.error().detail;
  EXPECT_EQ(got->status, 418);
  EXPECT_EQ(got->body, "short and stout");
  EXPECT_EQ(got->Header("x-answer"), "forty two");
  EXPECT_FALSE(got->truncated);
}

// Each handler flattens the request to method|Content-Type|Expect|X-Extra|body, and an absent
// header leaves its slot empty. "PUT|||x|raw bytes" therefore says that neither a Content-Type nor
// an Expect header arrived.
TEST(HttpsTransport, SendsMethodHeadersAndBodyAsGiven) {
  HttpsFixture f;
  std::mutex mu;
  std::string seen;
  f.server().Post("/echo", [&](const httplib::Request& req, httplib::Response&) {
    std::lock_guard lock(mu);
    seen = req.method + "|" + req.get_header_value("Content-Type") + "|" +
           req.get_header_value("Expect") + "|" + req.get_header_value("X-Extra") + "|" + req.body;
  });
  f.server().Put("/echo", [&](const httplib::Request& req, httplib::Response&) {
    std::lock_guard lock(mu);
    seen = req.method + "|" + req.get_header_value("Content-Type") + "|" +
           req.get_header_value("Expect") + "|" + req.get_header_value("X-Extra") + "|" + req.body;
  });
  f.Start();
  auto transport = f.Transport();

  struct Case {
    std::string method;
    HttpHeaders headers;
    std::string body;
    std::string want;
  };
  // 2 << 20 is 2,097,152 bytes. The wanted text for this body has an empty Expect slot, so the
  // transport has to suppress that header.
  const std::string big(2 << 20, 'b');  // large enough for libcurl to ask "Expect: 100-continue"
  const Case cases[] = {
      {"POST",
       {{"Content-Type", "application/x-www-form-urlencoded"}},
       "a=1&b=2",
       "POST|application/x-www-form-urlencoded|||a=1&b=2"},
      // No Content-Type of libcurl's own invention.
      {"PUT", {{"X-Extra", "x"}}, "raw bytes", "PUT|||x|raw bytes"},
      {"PUT", {{"Content-Type", "image/png"}}, big, "PUT|image/png|||" + big},
  };
  for (const auto& c : cases) {
    HttpRequest r = Get(f.Url("/echo"));
    r.method = c.method;
    r.headers = c.headers;
    r.body = c.body;
    auto got = transport->Do(Context::Background(), r);
    ASSERT_TRUE(got.has_value()) << c.method << ": " << got.error().detail;
    EXPECT_EQ(got->status, 200);
    // Guards `seen` against the server thread that wrote it. The lock is taken after Do returns,
    // because holding it during the call would block the handler and stall the request.
    std::lock_guard lock(mu);
    EXPECT_EQ(seen, c.want) << c.method;
  }
}

// The redirect target lives on the same server, so a transport that followed the Location would
// raise `target_hits`. The test needs both the error kind and the zero count: the error alone
// would not show that no second request went out.
TEST(HttpsTransport, RefusesRedirectsWithoutFollowing) {
  HttpsFixture f;
  std::atomic<int> target_hits = 0;
  f.server().Get(R"(/redirect/(\d+))", [&](const httplib::Request& req, httplib::Response& res) {
    // The status comes from the path, so /redirect/307 answers with 307 and one handler serves all
    // five codes.
    res.status = std::stoi(req.matches[1]);
    res.set_header("Location", "/target");
  });
  f.server().Get("/target", [&](const httplib::Request&, httplib::Response&) { ++target_hits; });
  f.Start();
  auto transport = f.Transport();
  for (int status : {301, 302, 303, 307, 308}) {
    auto got =
        transport->Do(Context::Background(), Get(f.Url("/redirect/" + std::to_string(status))));
    ASSERT_FALSE(got.has_value()) << status;
    EXPECT_EQ(got.error().kind, HttpErrorKind::kRedirect) << status;
  }
  EXPECT_EQ(target_hits.load(), 0);
}

// The counterpart of the redirect refusal: what makes an answer a redirect is a Location with
// something in it, not the 3xx status alone. With the header missing or empty, the status and the
// body must reach the caller as they do for other answers.
TEST(HttpsTransport, ARedirectStatusWithoutALocationIsAnAnswer) {
  HttpsFixture f;
  f.server().Get(R"(/nowhere/(\d+))", [&](const httplib::Request& req, httplib::Response& res) {
    res.status = std::stoi(req.matches[1]);
    if (req.has_param("empty")) res.set_header("Location", "");
    res.set_content(R"({"error":"moved"})", "application/json");
  });
  f.Start();
  auto transport = f.Transport();
  for (std::string query : {"", "?empty=1"}) {
    for (int status : {301, 302, 303, 307, 308}) {
      const std::string path = "/nowhere/" + std::to_string(status) + query;
      auto got = transport->Do(Context::Background(), Get(f.Url(path)));
      ASSERT_TRUE(got.has_value()) << path << ": " << got.error().detail;
      EXPECT_EQ(got->status, status) << path;
      EXPECT_EQ(got->body, R"({"error":"moved"})") << path;
    }
  }
}

TEST(HttpsTransport, RefusesAnythingButHttpsBeforeSending) {
  httplib::Server plain;
  std::atomic<int> hits = 0;
  plain.Get("/", [&](const httplib::Request&, httplib::Response&) { ++hits; });
  // Binding happens before the thread starts, so the port number is known here without waiting for
  // the server.
  int port = plain.bind_to_any_port("127.0.0.1");
  std::thread serve([&] { plain.listen_after_bind(); });

  HttpsFixture f;  // only for a transport; never started
  auto transport = f.Transport();
  const std::string base = "127.0.0.1:" + std::to_string(port) + "/";
  for (const std::string& url :
       {"http://" + base, "ftp://" + base, "//" + base, base, std::string("https://exa mple.com/"),
        std::string("https://example.com/\r\nX: y")}) {
    auto got = transport->Do(Context::Background(), Get(url));
    ASSERT_FALSE(got.has_value()) << url;
    EXPECT_EQ(got.error().kind, HttpErrorKind::kBadRequest) << url;
  }
  EXPECT_EQ(hits.load(), 0);

  while (!plain.is_running()) std::this_thread::yield();
  // The wait above matters because stop() has no effect on a server that is not yet running. The
  // refusals can finish before the thread gets that far, and join() would then wait forever.
  plain.stop();
  serve.join();
}

// A line break in a header would let its value end the line and begin a header of its own. The
// cases put CR LF in a value, a lone LF in a value and CR LF in a name, then try a name with a
// space and an empty name. The request must be refused whole, not sent without the bad header.
TEST(HttpsTransport, RefusesHeadersThatCouldSplitTheRequest) {
  HttpsFixture f;
  std::atomic<int> hits = 0;
  f.server().Get("/", [&](const httplib::Request&, httplib::Response&) { ++hits; });
  f.Start();
  auto transport = f.Transport();
  const HttpHeaders bad[] = {
      {{"X-A", "ok\r\nX-Injected: 1"}},
      {{"X-A", "line\nbreak"}},
      {{"X-A\r\nX-B", "v"}},
      {{"Bad Name", "v"}},
      {{"", "v"}},
  };
  for (const auto& headers : bad) {
    HttpRequest r = Get(f.Url("/"));
    r.headers = headers;
    auto got = transport->Do(Context::Background(), r);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().kind, HttpErrorKind::kBadRequest);
  }
  EXPECT_EQ(hits.load(), 0);
}

// Checks the cap at its edge: 1000 bytes pass and 1001 fail, whether the size is announced or is
// found out while the body arrives. With `truncate_body` the same excess is no error: the first
// 1000 bytes are kept and `truncated` is set.
TEST(HttpsTransport, BoundsTheAnswerBody) {
  constexpr size_t kCap = 1000;
  HttpsFixture f;
  // With a Content-Length of the given size.
  f.server().Get(R"(/sized/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(std::string(std::stoul(req.matches[1]), 'x'), "text/plain");
  });
  // Chunked, so the size is known only while it arrives.
  f.server().Get(R"(/chunked/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    size_t size = std::stoul(req.matches[1]);
    res.set_chunked_content_provider("text/plain", [size](size_t offset, httplib::DataSink& sink) {
      if (offset >= size) {
        sink.done();
        return true;
      }
      // The provider is called again with the bytes sent so far as `offset`. For a size of 1001
      // that gives ten chunks of 100 and a last one of 1, so the cap is passed by the final byte.
      std::string chunk(std::min<size_t>(100, size - offset), 'x');
      return sink.write(chunk.data(), chunk.size());
    });
  });
  f.Start();
  auto transport = f.Transport();

  struct Case {
    std::string path;
    bool truncate;
    // No value means that an answer is expected. When an error is given, the loop moves on before
    // it looks at `body_size` and `truncated`, so those two are fillers in such rows.
    std::optional<HttpErrorKind> error;
    size_t body_size;
    bool truncated;
  };
  const Case cases[] = {
      {"/sized/1000", false, std::nullopt, 1000, false},
      {"/sized/1001", false, HttpErrorKind::kTooLarge, 0, false},
      {"/chunked/1000", false, std::nullopt, 1000, false},
      {"/chunked/1001", false, HttpErrorKind::kTooLarge, 0, false},
      {"/chunked/500000", false, HttpErrorKind::kTooLarge, 0, false},
      {"/sized/5000", true, std::nullopt, 1000, true},
      {"/chunked/5000", true, std::nullopt, 1000, true},
      {"/sized/999", true, std::nullopt, 999, false},
  };
  for (const auto& c : cases) {
    HttpRequest r = Get(f.Url(c.path));
    r.max_response_bytes = kCap;
    r.truncate_body = c.truncate;
    auto got = transport->Do(Context::Background(), r);
    if (c.error) {
      ASSERT_FALSE(got.has_value()) << c.path;
      EXPECT_EQ(got.error().kind, *c.error) << c.path;
      continue;
    }
    ASSERT_TRUE(got.has_value()) << c.path << ": " << got.error().detail;
    EXPECT_EQ(got->status, 200) << c.path;
    EXPECT_EQ(got->body.size(), c.body_size) << c.path;
    EXPECT_EQ(got->truncated, c.truncated) << c.path;
  }
}

// With a sink the body goes to the callback and `body` in the answer stays empty. The cap still
// applies, as the second request shows.
TEST(HttpsTransport, SinkReceivesTheBodyWithinTheCap) {
  HttpsFixture f;
  f.server().Get("/", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(3000, 'y'), "text/plain");
  });
  f.Start();
  std::string sunk;
  HttpRequest r = Get(f.Url("/"));
  r.sink = [&](std::string_view chunk) {
    sunk += chunk;
    return true;
  };
  auto got = f.Transport()->Do(Context::Background(), r);
  ASSERT_TRUE(got.has_value()) << got.error().detail;
  EXPECT_EQ(sunk, std::string(3000, 'y'));
  EXPECT_TRUE(got->body.empty());

  // One byte less than the 3000 the server sends. `sunk` is not looked at again, since part of the
  // body may reach the sink before the cap is hit.
  r.max_response_bytes = 2999;
  got = f.Transport()->Do(Context::Background(), r);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().kind, HttpErrorKind::kTooLarge);
}

// `accept_status` decides whether the body may enter the sink, so an error page cannot end up in,
// say, a file being downloaded. A refused status is still an answer with its status and headers,
// while a redirect stays an error.
TEST(HttpsTransport, RefusedStatusKeepsItsBodyFromTheSink) {
  HttpsFixture f;
  f.server().Get("/status/(\\d+)", [](const httplib::Request& req, httplib::Response& res) {
    res.status = std::stoi(req.matches[1]);
    if (res.status == 302) res.set_header("Location", "/elsewhere");
    // Chunked, so the body is not refused early by its announced length.
    res.set_chunked_content_provider("text/html", [](size_t offset, httplib::DataSink& sink) {
      if (offset >= 4000) {
        sink.done();
        return true;
      }
      // The temporary string lives until the end of the full expression, so its data is valid
      // during the write. Four such writes make the 4000 bytes that the 200 case expects.
      return sink.write(std::string(1000, 'e').data(), 1000);
    });
  });
  f.Start();
  struct Case {
    int status;
    std::optional<HttpErrorKind> error;
    size_t sunk;
  } cases[] = {
      {200, std::nullopt, 4000},
      {404, std::nullopt, 0},
      {500, std::nullopt, 0},
      {302, HttpErrorKind::kRedirect, 0},
  };
  for (const Case& c : cases) {
    std::string sunk;
    std::vector<int> asked;
    HttpRequest r = Get(f.Url("/status/" + std::to_string(c.status)));
    r.sink = [&](std::string_view chunk) {
      sunk += chunk;
      return true;
    };
    r.accept_status = [&](int status) {
      asked.push_back(status);
      return status == 200;
    };
    auto got = f.Transport()->Do(Context::Background(), r);
    EXPECT_EQ(sunk.size(), c.sunk) << c.status;
    // The hook must be asked exactly once for a request, with the final status, and that includes
    // the 302 that ends in an error.
    EXPECT_EQ(asked, std::vector<int>{c.status}) << c.status;
    if (c.error) {
      ASSERT_FALSE(got.has_value()) << c.status;
      EXPECT_EQ(got.error().kind, *c.error) << c.status;
      continue;
    }
    ASSERT_TRUE(got.has_value()) << c.status << ": " << got.error().detail;
    EXPECT_EQ(got->status, c.status);
    // Empty for two reasons: the 200 body went to the sink, and the bodies of 404 and 500 are
    // dropped instead of being kept here.
    EXPECT_TRUE(got->body.empty()) << c.status;
    EXPECT_EQ(got->Header("Content-Type"), "text/html") << c.status;
  }
}

// A server that sends one byte every 20 ms for up to 5 s: each read
// succeeds, so only a limit on the whole request ends it early.
void AddTrickle(HttpsFixture& f) {
  f.server().Get("/trickle", [](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/plain", [](size_t offset, httplib::DataSink& sink) {
      // One byte goes out per call, so `offset` counts the ticks: 250 of them at 20 ms make 5 s.
      if (offset >= 250) {
        sink.done();
        return true;
      }
      std::this_thread::sleep_for(milliseconds(20));
      return sink.write("x", 1);
    });
  });
}

TEST(HttpsTransport, TimeLimitsCoverTheWholeRequest) {
  HttpsFixture f;
  AddTrickle(f);
  f.Start();
  auto transport = f.Transport();

  // The request's own time-out.
  HttpRequest r = Get(f.Url("/trickle"));
  // About 15 of the 250 bytes can arrive in this time, so the transfer is well under way when the
  // limit strikes.
  r.timeout = milliseconds(300);
  auto got = transport->Do(Context::Background(), r);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().kind, HttpErrorKind::kTimeout);

  // The context's deadline, nearer than the request's time-out.
  r.timeout = milliseconds(60000);
  // The request now allows 60 s and the server needs about 5 s, so without the context's 300 ms
  // this call would succeed.
  got = transport->Do(Context::Background()->WithTimeout(milliseconds(300)), r);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().kind, HttpErrorKind::kTimeout);

  // A deadline already passed: nothing is sent.
  got = transport->Do(Context::Background()->WithTimeout(milliseconds(-1)), r);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().kind, HttpErrorKind::kTimeout);
}

// The order of steps is the test: wait until the handler is entered, cancel, join the caller, and
// only then release the handler. Releasing earlier would let a normal answer end the request and
// hide a cancellation that does nothing.
TEST(HttpsTransport, CancellingTheContextStopsAWaitingRequest) {
  HttpsFixture f;
  std::mutex mu;
  std::condition_variable cv;
  bool entered = false;
  bool released = false;
  f.server().Get("/hang", [&](const httplib::Request&, httplib::Response&) {
    std::unique_lock lock(mu);
    entered = true;
    cv.notify_all();
    // Waiting gives up the mutex, so the test body can read `entered` and later set `released`.
    // The 10 s bound lets the handler end even when nobody releases it.
    cv.wait_for(lock, std::chrono::seconds(10), [&] { return released; });
  });
  f.Start();

  auto ctx = Context::Background()->WithCancel();
  // Written by the caller thread without a lock; reading it is sound because join() comes first.
  std::optional<HttpResult> got;
  std::thread caller([&] {
    HttpRequest r = Get(f.Url("/hang"));
    r.timeout = milliseconds(60000);
    got = f.Transport()->Do(ctx, r);
  });
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return entered; }));
  }
  ctx->Cancel();
  caller.join();  // returns although the server still holds the answer back
  {
    std::lock_guard lock(mu);
    released = true;
  }
  cv.notify_all();
  ASSERT_TRUE(got.has_value());
  ASSERT_FALSE(got->has_value());
  EXPECT_EQ(got->error().kind, HttpErrorKind::kCancelled);

  // Already cancelled: nothing is sent.
  auto again = f.Transport()->Do(ctx, Get(f.Url("/hang")));
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().kind, HttpErrorKind::kCancelled);
}

// Returning false from the hook ends the transfer. On the trickle the counts 1 and 2 continue and
// 3 stops, long before the 5 s body is complete, and the error has the same kind as a cancelled
// context.
TEST(HttpsTransport, ProgressHookCanStopTheTransfer) {
  HttpsFixture f;
  AddTrickle(f);
  f.Start();
  HttpRequest r = Get(f.Url("/trickle"));
  r.progress = [](const HttpProgress& p) { return p.downloaded < 3; };
  auto got = f.Transport()->Do(Context::Background(), r);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().kind, HttpErrorKind::kCancelled);
}

// The table fixes the precedence of the sources: the explicit option, then SSL_CERT_FILE, then the
// system's store. The fixture's CA is made for the test and is not in that store, so the last case
// must fail.
TEST(HttpsTransport, TrustsOnlyTheConfiguredRoots) {
  HttpsFixture f;
  f.server().Get("/", [](const httplib::Request&, httplib::Response&) {});
  f.Start();
  auto other = corva::localservice::TestCa::Create();
  ASSERT_TRUE(other.has_value()) << other.error();
  const std::string url = f.Url("/");

  struct Case {
    const char* name;
    std::string ca_file;             // explicit option
    std::optional<std::string> env;  // SSL_CERT_FILE
    bool ok;
  };
  const Case cases[] = {
      {"explicit fixture CA", f.ca().CaPath(), std::nullopt, true},
      {"explicit other CA", (*other)->CaPath(), std::nullopt, false},
      {"SSL_CERT_FILE names the fixture CA", "", f.ca().CaPath(), true},
      {"SSL_CERT_FILE names another CA", "", (*other)->CaPath(), false},
      {"explicit option wins over SSL_CERT_FILE", (*other)->CaPath(), f.ca().CaPath(), false},
      {"system store", "", std::nullopt, false},
  };
  for (const auto& c : cases) {
    // Set before the transport is made, so the case holds whether the variable is read at creation
    // or at the request. With no `env` the variable is removed, not left as the machine has it.
    ScopedEnv env("SSL_CERT_FILE", c.env ? c.env->c_str() : nullptr);
    auto transport = NewCurlTransport({.ca_file = c.ca_file});
    auto got = transport->Do(Context::Background(), Get(url));
    EXPECT_EQ(got.has_value(), c.ok) << c.name;
    if (!got) {
      EXPECT_EQ(got.error().kind, HttpErrorKind::kNetwork) << c.name;
    }
  }
}

// A development route sends one host's connections elsewhere; the URL's host
// is still the one that TLS verifies.
TEST(HttpsTransport, ConnectToRoutesAHostAndStillVerifiesIt) {
  // The fixture is given the extra host name so that its certificate covers it; routes to names
  // outside the certificate have to fail.
  HttpsFixture f({"storage.corva.test"});
  f.server().Put("/put", [](const httplib::Request& req, httplib::Response& res) {
    // Echoes the Host header, which must remain the URL's host and not the address or port the
    // route leads to.
    res.set_content(req.get_header_value("Host") + " " + req.body, "text/plain");
  });
  f.Start();
  const std::string port = std::to_string(f.port());
  struct Case {
    const char* name;
    std::vector<std::string> routes;
    std::string url;
    bool ok;
  };
  // A route reads host:port:target host:target port, the form libcurl takes. The URLs name no
  // port, so 443 is the one to match: the 8443 route is ignored and the request fails like the one
  // without a route. Among several routes, the one for another host must not catch the request.
  const Case cases[] = {
      {"routed host named by the certificate",
       {"storage.corva.test:443:127.0.0.1:" + port},
       "https://storage.corva.test/put",
       true},
      {"one of several routes",
       {"x.corva.test:443:127.0.0.1:1", "storage.corva.test:443:localhost:" + port},
       "https://storage.corva.test/put",
       true},
      {"routed host that the certificate does not name",
       {"other.corva.test:443:127.0.0.1:" + port},
       "https://other.corva.test/put",
       false},
      {"route for another port",
       {"storage.corva.test:8443:127.0.0.1:" + port},
       "https://storage.corva.test/put",
       false},
      {"no route", {}, "https://storage.corva.test/put", false},
  };
  for (const auto& c : cases) {
    auto transport = NewCurlTransport({.ca_file = f.ca().CaPath(), .connect_to = c.routes});
    // `no_proxy` keeps a proxy set on the test machine from taking the connection in place of the
    // route.
    HttpRequest r{.method = "PUT", .url = c.url, .body = "bytes", .no_proxy = true};
    auto got = transport->Do(Context::Background(), r);
    ASSERT_EQ(got.has_value(), c.ok) << c.name;
    if (got) {
      EXPECT_EQ(got->status, 200) << c.name;
      EXPECT_EQ(got->body, "storage.corva.test bytes") << c.name;
    } else {
      EXPECT_EQ(got.error().kind, HttpErrorKind::kNetwork) << c.name;
    }
  }
}

// The first request must fail, which proves that the proxy variable is honoured by default;
// without that, success of the second would say nothing about `no_proxy`.
TEST(HttpsTransport, NoProxyIgnoresTheEnvironmentsProxy) {
  HttpsFixture f;
  f.server().Get("/", [](const httplib::Request&, httplib::Response&) {});
  f.Start();
  const std::string proxy = "http://127.0.0.1:" + std::to_string(FreeLoopbackPort());
  ScopedEnv https_proxy("https_proxy", proxy.c_str());
  ScopedEnv all_proxy("ALL_PROXY", nullptr);
  ScopedEnv no_proxy_lower("no_proxy", nullptr);
  ScopedEnv no_proxy_upper("NO_PROXY", nullptr);
  auto transport = f.Transport();

  HttpRequest r = Get(f.Url("/"));
  auto via_proxy = transport->Do(Context::Background(), r);
  ASSERT_FALSE(via_proxy.has_value());
  EXPECT_EQ(via_proxy.error().kind, HttpErrorKind::kNetwork);

  // The transport and the environment stay as they were, so this flag alone accounts for the
  // different outcome.
  r.no_proxy = true;
  auto direct = transport->Do(Context::Background(), r);
  ASSERT_TRUE(direct.has_value()) << direct.error().detail;
  EXPECT_EQ(direct->status, 200);
}

}  // namespace
}  // namespace net
