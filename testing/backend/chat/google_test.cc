/*
 * Drives Google sign-in from the authorization URL to the exchanged tokens, with a recorded
 * browser and a local HTTPS token endpoint in place of the real ones. Authorize hands a URL to the
 * Browser hook; the test takes the state, and in loopback mode the port, from that URL and answers
 * with a redirect, either through Deliver or over a raw socket. An accepted code is then posted to
 * TokenEndpoint, which keeps each form it receives so that a test can compare it with the URL.
 * Authorize blocks until it has an outcome, so a test either runs it in an Attempt or answers from
 * inside the browser hook. A test must read the opened URL before it can redirect, because the
 * state is new for each attempt.
 */
#include "desktop-app/internal/chat/signin/google.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "desktop-app/internal/chat/base/texts.h"
#include "desktop-app/internal/chat/base/url_encoding.h"
#include "testing/backend/https_fixture.h"

namespace chat {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr char kClientID[] = "1234-abcd.apps.googleusercontent.com";
constexpr char kScheme[] = "com.googleusercontent.apps.1234-abcd";
// The .invalid top-level domain is reserved and never resolves. The tests only compare this
// address as text; nothing here fetches it.
constexpr char kAuthEndpoint[] = "https://auth.invalid/o/oauth2/v2/auth";

// ---------------------------------------------------------------------------
// Helpers

std::string TextOf(const Result<GoogleTokens>& r) { return r ? "(success)" : r.error().text(); }

// Builds a token of three parts whose last part is the same fixed text whatever the payload. It is
// no real signature, so a test that gets a subject out of such a token also shows that the
// signature is not checked.
std::string Jwt(const std::string& payload_json) {
  return Base64UrlEncode(R"({"alg":"RS256"})") + "." + Base64UrlEncode(payload_json) + ".c2ln";
}

// What the program asked the browser to open, taken apart.
struct Opened {
  // Kept as written, since decoding loses how a value was escaped: the tests look here for
  // "%3A%2F" in the redirect URI and for "+" between scopes.
  std::string url;
  std::string endpoint;           // before "?"
  // Kept apart from the decoded values because that container does not preserve the order in which
  // the pairs were written.
  std::vector<std::string> keys;  // in the order written
  httplib::Params values;         // decoded by an independent parser
  std::string Value(const std::string& key) const {
    auto it = values.find(key);
    return it == values.end() ? std::string() : it->second;
  }
  // The loopback port of an http://127.0.0.1:<port>/oauth2redirect URI.
  int Port() const {
    std::string uri = Value("redirect_uri");
    size_t colon = uri.rfind(':');
    return std::stoi(uri.substr(colon + 1));
  }
};

Opened Parse(const std::string& url) {
  Opened o;
  o.url = url;
  // Without a "?" the whole text becomes the endpoint and the query is empty. Form bodies are
  // parsed by the same function: the caller puts "?" in front, which leaves the endpoint empty and
  // the body as the query.
  size_t q = url.find('?');
  o.endpoint = url.substr(0, q);
  std::string query = q == std::string::npos ? "" : url.substr(q + 1);
  httplib::detail::parse_query_text(query, o.values);
  size_t start = 0;
  // Collects the keys by hand. For "a=1&b=2" the first "&" is at 3, so "a" is stored and start
  // becomes 4; no further "&" is found, substr runs to the end, "b" is stored and the loop breaks.
  // A pair without "=" is stored whole as a key.
  while (start < query.size()) {
    size_t amp = query.find('&', start);
    std::string pair = query.substr(start, amp - start);
    o.keys.push_back(pair.substr(0, pair.find('=')));
    if (amp == std::string::npos) break;
    start = amp + 1;
  }
  return o;
}

// The desktop's browser: records what it is asked to open and can act
// before it returns, as a browser that answers very quickly would.
class Browser {
 public:
  // Runs inside the hook and before the URL is recorded, so WaitFor does not return this URL until
  // the callback has finished. It is read without the lock and must be set before an authorization
  // starts.
  std::function<void(const Opened&)> on_open;
  bool fail = false;

  std::function<Result<>(const std::string&)> Hook() {
    // The hook holds a bare pointer to this Browser, which therefore has to outlive every Google
    // that was given the hook.
    return [this](const std::string& url) -> Result<> {
      Opened o = Parse(url);
      if (on_open) on_open(o);
      {
        std::lock_guard lock(mu_);
        opened_.push_back(o);
      }
      cv_.notify_all();
      // Failure is reported only after the URL was recorded, so a test can still learn the state
      // or the port of an attempt whose browser did not open.
      if (fail) return std::unexpected(Error::Text("no browser"));
      return {};
    };
  }

  // Waits (bounded) until the n-th URL (from 1) has been opened.
  Opened WaitFor(size_t n) {
    // The list only grows, so n counts over the whole test: the second attempt is 2 even when the
    // first is long over. The result is a copy, because a later push_back may move the elements.
    // After ten seconds without the URL the test is marked failed and an empty Opened comes back,
    // whose Value gives empty strings.
    std::unique_lock lock(mu_);
    bool ok = cv_.wait_for(lock, seconds(10), [&] { return opened_.size() >= n; });
    EXPECT_TRUE(ok) << "the browser was never opened";
    return ok ? opened_[n - 1] : Opened{};
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Opened> opened_;
};

// One authorize call on a thread of its own.
class Attempt {
 public:
  // The thread uses g by reference, so the Google must outlive the Attempt. The context is
  // captured by value and stays alive as long as the thread's function does.
  Attempt(Google& g, std::shared_ptr<net::Context> ctx)
      : thread_([this, &g, ctx] { result_ = g.Authorize(ctx); }) {}
  // Joins even when a failed ASSERT left the test early; destroying a joinable std::thread would
  // terminate the process. The join lasts until Authorize returns, at the latest by its own time
  // limit or cancellation.
  ~Attempt() {
    if (thread_.joinable()) thread_.join();
  }
  // The join is what makes reading result_ without a lock correct: the thread's write is finished
  // and visible after it. A second call skips the join and returns the same result.
  const Result<GoogleTokens>& Wait() {
    if (thread_.joinable()) thread_.join();
    return *result_;
  }

 private:
  // Declared before thread_ so that it is constructed before the thread can write to it. Swapping
  // the two members would let the thread assign to an object that the constructor has not yet set
  // up.
  std::optional<Result<GoogleTokens>> result_;
  std::thread thread_;
};

// Google's token endpoint, faked over HTTPS with a test CA.
class TokenEndpoint {
 public:
  struct Seen {
    std::string content_type;
    std::string body;
  };

  TokenEndpoint() {
    f_.server().Post("/token", [this](const httplib::Request& req, httplib::Response& res) {
      std::function<void(httplib::Response&)> respond;
      {
        std::lock_guard lock(mu_);
        seen_.push_back({req.get_header_value("Content-Type"), req.body});
        // The answer is copied under the lock and called after it is released, so Answer and
        // SeenSoFar are not held up while a reply is being built. The request is already recorded
        // by then, whatever the answer turns out to be.
        respond = respond_;
      }
      respond(res);
    });
    f_.Start();
  }

  // Sets how the endpoint answers from now on.
  void Answer(std::function<void(httplib::Response&)> respond) {
    // Takes effect for requests handled after this point; one that has already copied the previous
    // answer still uses it. Tests therefore set the answer before they start the attempt.
    std::lock_guard lock(mu_);
    respond_ = std::move(respond);
  }
  void AnswerJson(int status, const std::string& body) {
    Answer([status, body](httplib::Response& res) {
      res.status = status;
      res.set_content(body, "application/json");
    });
  }

  std::vector<Seen> SeenSoFar() {
    std::lock_guard lock(mu_);
    return seen_;
  }
  std::string Url() const { return f_.Url("/token"); }
  std::shared_ptr<net::HttpsTransport> Transport() const { return f_.Transport(); }

 private:
  net::testing::HttpsFixture f_;
  std::mutex mu_;
  std::vector<Seen> seen_;
  // The answer until a test sets another: an access token and an ID token with subject
  // 109876543210, the values that the successful sign-ins are checked against.
  std::function<void(httplib::Response&)> respond_ = [](httplib::Response& res) {
    res.set_content(R"({"access_token":"ya29.access","id_token":")" +
                        Jwt(R"({"sub":"109876543210","email":"a@example.com"})") + R"("})",
                    "application/json");
  };
};

struct RawReply {
  // Stays 0 when the connection failed or no complete HTTP/1.1 head arrived, so a comparison with
  // an expected status fails plainly.
  int status = 0;
  std::string head;
  std::string body;
};

// Sends `request` as it is over a new connection to the loopback server and
// reads the reply to its end.
RawReply RawHttp(int port, const std::string& request) {
  RawReply reply;
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(uint16_t(port));
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return reply;
  }
  // The server may answer and close before it has taken the whole request, as with an oversized
  // head. MSG_NOSIGNAL turns the resulting SIGPIPE, which would end the test process, into an
  // error return.
  send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string all;
  char buf[4096];
  while (true) {
    pollfd p{fd, POLLIN, 0};
    // The five seconds bound each wait for data, not the whole reply. The loop normally ends when
    // the server closes the connection and recv returns 0; otherwise it keeps what has arrived so
    // far.
    if (poll(&p, 1, 5000) <= 0) break;
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    all.append(buf, size_t(n));
  }
  close(fd);
  size_t end = all.find("\r\n\r\n");
  if (all.starts_with("HTTP/1.1 ") && end != std::string::npos) {
    // "HTTP/1.1 " is nine characters, so "HTTP/1.1 404 Not Found" gives "404". The head keeps the
    // line break of its last header (end + 2), which lets a search for "\r\nName: value\r\n" match
    // that header too; the body starts after all four bytes of the separator.
    reply.status = std::stoi(all.substr(9, 3));
    reply.head = all.substr(0, end + 2);
    reply.body = all.substr(end + 4);
  }
  return reply;
}

bool Refuses(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(uint16_t(port));
  int r = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  // Saved before close, which may overwrite errno. Only ECONNREFUSED counts, so another failure to
  // connect is not taken as proof that the port was closed.
  int err = errno;
  close(fd);
  return r != 0 && err == ECONNREFUSED;
}

std::string Get(const std::string& target, const std::string& host) {
  return "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\nUser-Agent: test\r\n\r\n";
}

std::string CustomRedirect(const std::string& query) {
  return std::string(kScheme) + ":/oauth2redirect?" + query;
}

class GoogleTest : public ::testing::Test {
 protected:
  GoogleTest() {
    g_.client_id = kClientID;
    g_.auth_url = kAuthEndpoint;
    g_.token_url = endpoint_.Url();
    g_.http = endpoint_.Transport();
    g_.open_url = browser_.Hook();
  }

  // The order matters at destruction: g_ is declared last and goes first, while the browser behind
  // its hook and the endpoint behind its transport still exist.
  TokenEndpoint endpoint_;
  Browser browser_;
  Google g_;
};

// ---------------------------------------------------------------------------
// Pure parts

TEST(GoogleScheme, IsTheReversedClientID) {
  struct Case {
    std::string client_id;
    std::string scheme;
  };
  // The suffix is removed only at the very end. "x.apps.googleusercontent.com.example" merely
  // contains it and is kept whole behind the prefix, as is an ID that has no suffix.
  const Case cases[] = {
      {"1234-abcd.apps.googleusercontent.com", "com.googleusercontent.apps.1234-abcd"},
      {"no-suffix", "com.googleusercontent.apps.no-suffix"},
      {"x.apps.googleusercontent.com.example",
       "com.googleusercontent.apps.x.apps.googleusercontent.com.example"},
      // The suffix alone is 27 bytes: removed, nothing is left behind the prefix.
      {".apps.googleusercontent.com", "com.googleusercontent.apps."},
  };
  for (const auto& c : cases) {
    Google g;
    g.client_id = c.client_id;
    EXPECT_EQ(g.Scheme(), c.scheme) << c.client_id;
    EXPECT_EQ(g.RedirectUri(), c.scheme + ":/oauth2redirect") << c.client_id;
  }
}

TEST(GooglePkce, ChallengeIsTheRfc7636S256OfTheVerifier) {
  // RFC 7636, appendix B.
  EXPECT_EQ(Google::CodeChallenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

// 32 bytes are 256 bits; at six bits a character that is 42 full characters plus one for the last
// four bits, 43 in all and without padding. The state, the verifier and the challenge are checked
// for this same length in the sign-in test.
TEST(GooglePkce, RandomTokensAre43UrlSafeCharactersOf32Bytes) {
  std::string a = Google::RandomToken();
  std::string b = Google::RandomToken();
  EXPECT_EQ(a.size(), 43u);
  EXPECT_EQ(a.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);
  auto bytes = Base64UrlDecode(a);
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(bytes->size(), 32u);
  EXPECT_NE(a, b);
}

TEST(GoogleIdToken, SubjectIsReadFromTheMiddlePartOnly) {
  struct Case {
    std::string token;
    std::string subject;
  };
  const std::string payload = Base64UrlEncode(R"({"sub":"42","aud":"x"})");
  // An empty string stands for every kind of unusable token, whether the shape, the encoding, the
  // JSON or the type of "sub" is wrong. The payload is shared by the rows about the number of
  // parts, so the part count alone makes them differ: three parts give "42", two or four give
  // nothing.
  const Case cases[] = {
      {Jwt(R"({"sub":"109876543210"})"), "109876543210"},
      {"e30." + payload + ".", "42"},   // empty signature: not examined
      {"e30." + payload, ""},           // two parts
      {"e30." + payload + ".s.s", ""},  // four parts
      {"e30." + payload + "==.s", ""},  // padding is not base64url without padding
      {"e30.eyJzdWIiOiI0MiJ9+/.s", ""},
      {"e30." + Base64UrlEncode("not json") + ".s", ""},
      {"e30." + Base64UrlEncode(R"(["sub","42"])") + ".s", ""},
      {"e30." + Base64UrlEncode(R"({"sub":42})") + ".s", ""},
      {"e30." + Base64UrlEncode(R"({"sub":""})") + ".s", ""},
      {"e30." + Base64UrlEncode(R"({"aud":"x"})") + ".s", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Google::IdTokenSubject(c.token), c.subject) << c.token;
}

// ---------------------------------------------------------------------------
// Authorization with the custom scheme

TEST_F(GoogleTest, UnavailableWithoutAClientIDOrABrowser) {
  Google no_id;
  no_id.open_url = browser_.Hook();
  EXPECT_EQ(TextOf(no_id.Authorize(net::Context::Background())), texts::kGoogleUnavailable);

  Google no_browser;
  // Both client IDs are set here, so the missing open_url is the only thing that can make sign-in
  // unavailable.
  no_browser.client_id = kClientID;
  no_browser.desktop_client_id = "desktop-id";
  EXPECT_EQ(TextOf(no_browser.Authorize(net::Context::Background())), texts::kGoogleUnavailable);
}

TEST_F(GoogleTest, CustomSchemeSignInEndToEnd) {
  Attempt attempt(g_, net::Context::Background());
  Opened o = browser_.WaitFor(1);

  // The URL: the endpoint, then the keys in ascending order, form-encoded.
  EXPECT_EQ(o.endpoint, kAuthEndpoint);
  EXPECT_EQ(o.keys, (std::vector<std::string>{"client_id", "code_challenge",
                                              "code_challenge_method", "prompt", "redirect_uri",
                                              "response_type", "scope", "state"}));
  EXPECT_NE(o.url.find("&redirect_uri=com.googleusercontent.apps.1234-abcd%3A%2Foauth2redirect&"),
            std::string::npos)
      << o.url;
  EXPECT_NE(o.url.find("&scope=openid+email+profile&"), std::string::npos) << o.url;
  EXPECT_EQ(o.Value("client_id"), kClientID);
  EXPECT_EQ(o.Value("code_challenge_method"), "S256");
  EXPECT_EQ(o.Value("prompt"), "select_account");
  EXPECT_EQ(o.Value("response_type"), "code");
  EXPECT_EQ(o.Value("state").size(), 43u);
  EXPECT_EQ(o.Value("code_challenge").size(), 43u);

  // The desktop hands the redirect over with the scheme in upper case.
  std::string upper = std::string(kScheme);
  // Only the scheme is changed, since URI schemes are case-insensitive while the path and the
  // state are not. The cast matters because toupper is undefined for negative char values.
  for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(
      g_.Deliver(upper + ":/oauth2redirect?state=" + o.Value("state") + "&code=4%2F0Ab-code"));

  const auto& result = attempt.Wait();
  ASSERT_TRUE(result.has_value()) << TextOf(result);
  EXPECT_EQ(result->access_token, "ya29.access");
  EXPECT_EQ(result->subject, "109876543210");

  // At the token endpoint: the form in key order, no client secret, and the
  // verifier that the challenge in the URL was made from.
  auto seen = endpoint_.SeenSoFar();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].content_type, "application/x-www-form-urlencoded");
  Opened form = Parse("?" + seen[0].body);
  EXPECT_EQ(form.keys, (std::vector<std::string>{"client_id", "code", "code_verifier", "grant_type",
                                                 "redirect_uri"}));
  EXPECT_EQ(form.Value("client_id"), kClientID);
  EXPECT_EQ(form.Value("code"), "4/0Ab-code");
  EXPECT_EQ(form.Value("grant_type"), "authorization_code");
  EXPECT_EQ(form.Value("redirect_uri"), std::string(kScheme) + ":/oauth2redirect");
  EXPECT_EQ(form.Value("code_verifier").size(), 43u);
  EXPECT_EQ(Google::CodeChallenge(form.Value("code_verifier")), o.Value("code_challenge"));
  // The state travels in the URL that the browser sees. If the verifier were the same value,
  // whoever saw that URL could redeem the code and the challenge would prove nothing.
  EXPECT_NE(form.Value("code_verifier"), o.Value("state"));
}

TEST_F(GoogleTest, DeliverRecognisesOnlyItsSchemeAndIgnoresStrangers) {
  // Set before the attempt starts, because its thread reads it. It is short because this test ends
  // by running into the limit.
  g_.timeout = milliseconds(300);
  EXPECT_TRUE(g_.Deliver(CustomRedirect("state=x&code=y")));  // nothing pending: still ours

  Attempt attempt(g_, net::Context::Background());
  Opened o = browser_.WaitFor(1);
  const std::string state = o.Value("state");
  struct Case {
    std::string url;
    bool ours;
  };
  // Deliver's result says whether the URL was addressed to this program, not whether it completed
  // anything. A wrong, missing or shortened state is still ours and gets true; a foreign scheme, a
  // malformed URL or a plain command-line argument gets false even when it carries the right
  // state.
  const Case cases[] = {
      {CustomRedirect("state=wrong&code=c"), true},
      {CustomRedirect("code=c"), true},
      {CustomRedirect("state=" + state.substr(1) + "&code=c"), true},
      {"com.googleusercontent.apps.other:/oauth2redirect?state=" + state + "&code=c", false},
      {"https://example.com/oauth2redirect?state=" + state + "&code=c", false},
      {std::string(kScheme) + ":/oauth2redirect\n?state=" + state + "&code=c", false},
      {std::string(kScheme) + ":/oauth%zz?state=" + state + "&code=c", false},
      {":/oauth2redirect?state=" + state, false},
      {"--corva-update-helper", false},
      {"/usr/bin/corvamesh", false},
  };
  for (const auto& c : cases) EXPECT_EQ(g_.Deliver(c.url), c.ours) << c.url;

  // None of them completed the wait: it runs into its time limit.
  EXPECT_EQ(TextOf(attempt.Wait()), texts::kGoogleTimedOut);
  EXPECT_TRUE(endpoint_.SeenSoFar().empty());
}

TEST_F(GoogleTest, ARepeatedRedirectChangesNothing) {
  Attempt attempt(g_, net::Context::Background());
  const std::string state = browser_.WaitFor(1).Value("state");
  EXPECT_TRUE(g_.Deliver(CustomRedirect("state=" + state + "&code=first")));
  // The second redirect may arrive while the code is being exchanged, the third after the attempt
  // has ended. Both are recognised, yet the endpoint sees one request, with the code "first".
  EXPECT_TRUE(g_.Deliver(CustomRedirect("state=" + state + "&code=second")));
  ASSERT_TRUE(attempt.Wait().has_value());
  EXPECT_TRUE(g_.Deliver(CustomRedirect("state=" + state + "&code=third")));
  auto seen = endpoint_.SeenSoFar();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(Parse("?" + seen[0].body).Value("code"), "first");
}

TEST_F(GoogleTest, DeliverRefusesEverythingWhileADesktopClientIDIsSet) {
  g_.desktop_client_id = "desktop-id.apps.googleusercontent.com";
  g_.timeout = milliseconds(300);
  Attempt attempt(g_, net::Context::Background());
  const std::string state = browser_.WaitFor(1).Value("state");
  // Scheme and state are both correct, so the refusal can come only from the desktop client ID,
  // with which the redirect is expected on the loopback server instead.
  EXPECT_FALSE(g_.Deliver(CustomRedirect("state=" + state + "&code=c")));
  EXPECT_EQ(TextOf(attempt.Wait()), texts::kGoogleTimedOut);
}

TEST_F(GoogleTest, RedirectOutcomes) {
  struct Case {
    std::string query_after_state;
    std::string_view text;
  };
  const Case cases[] = {
      {"&error=access_denied", texts::kGoogleCancelled},
      {"&error=server_error&error_description=boom", texts::kGoogleIncomplete},
      {"&error=access_denied&code=c", texts::kGoogleCancelled},  // "error" comes first
      {"", texts::kGoogleIncomplete},
      {"&code=", texts::kGoogleIncomplete},
  };
  // The attempts run one after another on the same Google, so each pass also shows that the
  // previous outcome left nothing pending. Index 0 waits for URL 1, index 1 for URL 2, and so on.
  for (size_t i = 0; i < std::size(cases); ++i) {
    Attempt attempt(g_, net::Context::Background());
    const std::string state = browser_.WaitFor(i + 1).Value("state");
    EXPECT_TRUE(g_.Deliver(CustomRedirect("state=" + state + cases[i].query_after_state)));
    EXPECT_EQ(TextOf(attempt.Wait()), cases[i].text) << cases[i].query_after_state;
  }
  EXPECT_TRUE(endpoint_.SeenSoFar().empty());
}

TEST_F(GoogleTest, TokenEndpointAnswers) {
  struct Case {
    const char* name;
    std::function<void(TokenEndpoint&)> set;
    std::string_view text;  // empty: success
    std::string subject;
  };
  const std::string two_parts = "e30." + Base64UrlEncode(R"({"sub":"1"})");
  const Case cases[] = {
      {"status 400", [](TokenEndpoint& e) { e.AnswerJson(400, R"({"error":"invalid_grant"})"); },
       texts::kGoogleIncomplete, ""},
      {"over the size limit",
       [](TokenEndpoint& e) {
         // The padding is 1048576 spaces, which puts the body just over 1 MiB. Spaces between JSON
         // tokens are legal and the access token is present, so only the size can make this answer
         // fail.
         e.AnswerJson(200,
                      R"({"access_token":"a","id_token":"")" + std::string(1048576, ' ') + "}");
       },
       texts::kGoogleIncomplete, ""},
      {"not JSON", [](TokenEndpoint& e) { e.AnswerJson(200, "access_token=a"); },
       texts::kGoogleIncomplete, ""},
      {"not an object", [](TokenEndpoint& e) { e.AnswerJson(200, R"(["a"])"); },
       texts::kGoogleIncomplete, ""},
      {"no access token", [](TokenEndpoint& e) { e.AnswerJson(200, R"({"id_token":"x.e30.y"})"); },
       texts::kGoogleIncomplete, ""},
      {"access token not text",
       [](TokenEndpoint& e) { e.AnswerJson(200, R"({"access_token":7})"); },
       texts::kGoogleIncomplete, ""},
      {"a redirect",
       [](TokenEndpoint& e) {
         // Nothing is expected to listen on port 1. Following the redirect would end in a failed
         // connection, so the text for an incomplete sign-in, not the one for an unreachable
         // server, shows that it was not followed.
         e.Answer([](httplib::Response& res) { res.set_redirect("https://127.0.0.1:1/token"); });
       },
       texts::kGoogleIncomplete, ""},
      {"ID token of two parts",
       [&](TokenEndpoint& e) {
         // An ID token that cannot be read does not fail the sign-in: the access token is enough,
         // and the subject is left empty. The row without any ID token expects the same.
         e.AnswerJson(200, R"({"access_token":"a2","id_token":")" + two_parts + R"("})");
       },
       "", ""},
      {"no ID token", [](TokenEndpoint& e) { e.AnswerJson(200, R"({"access_token":"a3"})"); }, "",
       ""},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    cases[i].set(endpoint_);
    Attempt attempt(g_, net::Context::Background());
    const std::string state = browser_.WaitFor(i + 1).Value("state");
    g_.Deliver(CustomRedirect("state=" + state + "&code=c"));
    const auto& result = attempt.Wait();
    if (cases[i].text.empty()) {
      ASSERT_TRUE(result.has_value()) << cases[i].name << ": " << TextOf(result);
      EXPECT_EQ(result->subject, cases[i].subject) << cases[i].name;
    } else {
      EXPECT_EQ(TextOf(result), cases[i].text) << cases[i].name;
    }
  }
}

TEST_F(GoogleTest, UnreachableTokenEndpoint) {
  // The endpoint's port, after the endpoint has gone.
  std::string url;
  {
    TokenEndpoint gone;
    url = gone.Url();
  }
  g_.token_url = url;
  Attempt attempt(g_, net::Context::Background());
  g_.Deliver(CustomRedirect("state=" + browser_.WaitFor(1).Value("state") + "&code=c"));
  EXPECT_EQ(TextOf(attempt.Wait()), texts::kGoogleUnreachable);

  // A token endpoint that is not https is a request that cannot be made.
  g_.token_url = "http://127.0.0.1:1/token";
  Attempt plain(g_, net::Context::Background());
  g_.Deliver(CustomRedirect("state=" + browser_.WaitFor(2).Value("state") + "&code=c"));
  EXPECT_EQ(TextOf(plain.Wait()), texts::kGoogleIncomplete);
}

TEST_F(GoogleTest, BrowserFailure) {
  browser_.fail = true;
  EXPECT_EQ(TextOf(g_.Authorize(net::Context::Background())), texts::kGoogleBrowserFailed);
  // The attempt is gone: a redirect for it finds nothing to complete.
  const std::string state = browser_.WaitFor(1).Value("state");
  EXPECT_TRUE(g_.Deliver(CustomRedirect("state=" + state + "&code=c")));
  EXPECT_TRUE(endpoint_.SeenSoFar().empty());
}

TEST_F(GoogleTest, TimeLimit) {
  g_.timeout = milliseconds(100);
  EXPECT_EQ(TextOf(g_.Authorize(net::Context::Background())), texts::kGoogleTimedOut);
}

TEST_F(GoogleTest, CancelledByTheCaller) {
  auto ctx = net::Context::Background()->WithCancel();
  Attempt attempt(g_, ctx);
  const std::string state = browser_.WaitFor(1).Value("state");
  // Cancelling after the URL was seen makes sure that the attempt is under way. The outcome has
  // the same text as a refusal by the user in the browser.
  ctx->Cancel();
  EXPECT_EQ(TextOf(attempt.Wait()), texts::kGoogleCancelled);
  EXPECT_TRUE(g_.Deliver(CustomRedirect("state=" + state + "&code=c")));
  EXPECT_TRUE(endpoint_.SeenSoFar().empty());
}

TEST_F(GoogleTest, ANewerAttemptCancelsTheOlderOne) {
  Attempt older(g_, net::Context::Background());
  // Waiting for the first URL before starting the second attempt fixes which one is older; two
  // threads started together could reach Authorize in either order.
  const std::string older_state = browser_.WaitFor(1).Value("state");
  Attempt newer(g_, net::Context::Background());
  const std::string newer_state = browser_.WaitFor(2).Value("state");
  EXPECT_EQ(TextOf(older.Wait()), texts::kGoogleCancelled);

  // The older attempt's redirect is ignored; the newer one still waits.
  EXPECT_TRUE(g_.Deliver(CustomRedirect("state=" + older_state + "&code=old")));
  EXPECT_TRUE(g_.Deliver(CustomRedirect("state=" + newer_state + "&code=new")));
  ASSERT_TRUE(newer.Wait().has_value());
  auto seen = endpoint_.SeenSoFar();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(Parse("?" + seen[0].body).Value("code"), "new");
}

// ---------------------------------------------------------------------------
// Authorization with the loopback redirect

class GoogleLoopbackTest : public GoogleTest {
 protected:
  // Runs after the base constructor and leaves client_id set, so the tests can tell that the
  // desktop ID is the one sent, both in the URL and in the token form.
  GoogleLoopbackTest() { g_.desktop_client_id = "5678-desk.apps.googleusercontent.com"; }
};

TEST_F(GoogleLoopbackTest, ServerJudgesEachRequest) {
  struct Row {
    const char* name;
    std::function<std::string(const std::string& host, const std::string& state)> request;
    int status;
    std::string body;
  };
  // Returns a request builder that puts the real state in place of each "STATE", five characters
  // long. The search is case-sensitive, so in "state=STATE&code=c" the key stays as it is. The
  // query is captured by value because the builder outlives this call.
  auto get = [](std::string query) {
    return [query](const std::string& host, const std::string& state) {
      std::string q = query;
      for (size_t at; (at = q.find("STATE")) != std::string::npos;) q.replace(at, 5, state);
      return Get("/oauth2redirect?" + q, host);
    };
  };
  const std::string not_found = "Not found\n";
  const std::string invalid = "Invalid callback\n";
  const std::string accepted = "Google sign-in response received. You can return to Corvamesh.";
  // The rows share one server and run from top to bottom, so their order is part of the test.
  // Everything before "the callback" must leave the attempt open. After it, a valid callback gets
  // 410 while one with a wrong state still gets 400, which shows that the request is judged before
  // the expiry.
  const Row rows[] = {
      {"host by name",
       [](const std::string& host, const std::string& state) {
         return Get("/oauth2redirect?state=" + state + "&code=c",
                    "localhost" + host.substr(host.find(':')));
       },
       404, not_found},
      {"no host",
       [](const std::string&, const std::string& state) {
         return "GET /oauth2redirect?state=" + state + "&code=c HTTP/1.0\r\n\r\n";
       },
       404, not_found},
      {"two hosts",
       [](const std::string& host, const std::string& state) {
         return "GET /oauth2redirect?state=" + state + "&code=c HTTP/1.1\r\nHost: " + host +
                "\r\nHost: " + host + "\r\n\r\n";
       },
       404, not_found},
      {"other path",
       [](const std::string& host, const std::string& state) {
         return Get("/oauth2redirect/?state=" + state + "&code=c", host);
       },
       404, not_found},
      {"escaped path",
       [](const std::string& host, const std::string& state) {
         // "%72" is an escaped "r", so the path would match if it were decoded first. The 404
         // shows that it is compared as sent.
         return Get("/oauth2%72edirect?state=" + state + "&code=c", host);
       },
       404, not_found},
      {"favicon",
       [](const std::string& host, const std::string&) { return Get("/favicon.ico", host); }, 404,
       not_found},
      {"POST",
       [](const std::string& host, const std::string& state) {
         return "POST /oauth2redirect?state=" + state + "&code=c HTTP/1.1\r\nHost: " + host +
                "\r\nContent-Length: 5\r\n\r\nhello";
       },
       405, "Method not allowed\n"},
      {"HEAD",
       [](const std::string& host, const std::string& state) {
         return "HEAD /oauth2redirect?state=" + state + "&code=c HTTP/1.1\r\nHost: " + host +
                "\r\n\r\n";
       },
       405, "Method not allowed\n"},
      {"state twice", get("state=STATE&state=STATE&code=c"), 400, invalid},
      {"wrong state", get("state=nope&code=c"), 400, invalid},
      {"no state", get("code=c"), 400, invalid},
      {"bad escape", get("state=STATE&code=%zz"), 400, invalid},
      {"semicolon", get("state=STATE;code=c"), 400, invalid},
      {"code and error", get("state=STATE&code=c&error=access_denied"), 400, invalid},
      {"code twice", get("state=STATE&code=c&code=d"), 400, invalid},
      {"empty code", get("state=STATE&code="), 400, invalid},
      {"empty error", get("state=STATE&error="), 400, invalid},
      {"neither", get("state=STATE"), 400, invalid},
      {"the callback", get("state=STATE&code=4%2Floop&scope=email"), 200, accepted},
      {"a second callback", get("state=STATE&code=again"), 410, "Callback expired\n"},
      {"judged before expiry", get("state=nope&code=c"), 400, invalid},
  };

  // The browser answers at once, before the opener has returned, so every
  // row reaches the server while it still runs.
  int port = 0;
  browser_.on_open = [&](const Opened& o) {
    port = o.Port();
    const std::string host = "127.0.0.1:" + std::to_string(port);
    const std::string state = o.Value("state");
    EXPECT_EQ(o.Value("redirect_uri"), "http://" + host + "/oauth2redirect");
    EXPECT_EQ(o.Value("client_id"), "5678-desk.apps.googleusercontent.com");
    for (const auto& row : rows) {
      RawReply reply = RawHttp(port, row.request(host, state));
      EXPECT_EQ(reply.status, row.status) << row.name;
      // A reply to HEAD carries no body, so there is none to compare. The name is wrapped in a
      // string_view to compare its characters and not the pointers.
      if (std::string_view(row.name) != "HEAD") {
        EXPECT_EQ(reply.body, row.body) << row.name;
      }
      EXPECT_NE(reply.head.find("\r\nCache-Control: no-store\r\n"), std::string::npos) << row.name;
      EXPECT_NE(reply.head.find("\r\nContent-Type: text/plain; charset=utf-8\r\n"),
                std::string::npos)
          << row.name;
      EXPECT_NE(reply.head.find("\r\nX-Content-Type-Options: nosniff\r\n"), std::string::npos)
          << row.name;
      // Compares two truth values, so the Allow header must be present on every 405 and absent
      // from every other reply.
      EXPECT_EQ(reply.head.find("\r\nAllow: GET\r\n") != std::string::npos, row.status == 405)
          << row.name;
    }
  };
  const auto& result = g_.Authorize(net::Context::Background());
  ASSERT_TRUE(result.has_value()) << TextOf(result);
  EXPECT_EQ(result->access_token, "ya29.access");

  auto seen = endpoint_.SeenSoFar();
  // Two rows carried a valid state and a code, but only the accepted one led to a token request.
  ASSERT_EQ(seen.size(), 1u);
  Opened form = Parse("?" + seen[0].body);
  EXPECT_EQ(form.Value("code"), "4/loop");
  EXPECT_EQ(form.Value("client_id"), "5678-desk.apps.googleusercontent.com");
  EXPECT_EQ(form.Value("redirect_uri"),
            "http://127.0.0.1:" + std::to_string(port) + "/oauth2redirect");
  // The server is gone with its authorization.
  EXPECT_TRUE(Refuses(port));
}

TEST_F(GoogleLoopbackTest, ServerBoundsTheRequestHead) {
  browser_.on_open = [&](const Opened& o) {
    const std::string host = "127.0.0.1:" + std::to_string(o.Port());
    std::string huge = "GET /oauth2redirect?state=" + o.Value("state") +
                       "&code=c HTTP/1.1\r\nHost: " + host +
                       "\r\nX-Pad: " + std::string(9000, 'p') + "\r\n\r\n";
    // The state and code in the oversized request are valid, so accepting it would have ended the
    // sign-in. Neither this request nor the malformed one may use up the attempt, or the last
    // callback would not get 200.
    EXPECT_EQ(RawHttp(o.Port(), huge).status, 431);
    EXPECT_EQ(RawHttp(o.Port(), "NOT HTTP AT ALL\r\n\r\n").status, 400);
    // Still serving: the real callback goes through.
    EXPECT_EQ(RawHttp(o.Port(), Get("/oauth2redirect?state=" + o.Value("state") + "&code=c", host))
                  .status,
              200);
  };
  EXPECT_TRUE(g_.Authorize(net::Context::Background()).has_value());
}

TEST_F(GoogleLoopbackTest, RedirectErrorEndsTheSignIn) {
  browser_.on_open = [&](const Opened& o) {
    const std::string host = "127.0.0.1:" + std::to_string(o.Port());
    RawHttp(o.Port(),
            Get("/oauth2redirect?state=" + o.Value("state") + "&error=access_denied", host));
  };
  EXPECT_EQ(TextOf(g_.Authorize(net::Context::Background())), texts::kGoogleCancelled);
  EXPECT_TRUE(endpoint_.SeenSoFar().empty());
}

TEST_F(GoogleLoopbackTest, CancellationClosesThePort) {
  auto ctx = net::Context::Background()->WithCancel();
  Attempt attempt(g_, ctx);
  Opened o = browser_.WaitFor(1);
  const std::string host = "127.0.0.1:" + std::to_string(o.Port());
  EXPECT_EQ(RawHttp(o.Port(), Get("/", host)).status, 404);  // it is listening
  ctx->Cancel();
  EXPECT_EQ(TextOf(attempt.Wait()), texts::kGoogleCancelled);
  // Checked after Wait, since the port has to be closed by the time Authorize returns, not at the
  // moment of Cancel.
  EXPECT_TRUE(Refuses(o.Port()));
}

TEST_F(GoogleLoopbackTest, ANewerAttemptClosesTheOlderServer) {
  Attempt older(g_, net::Context::Background());
  Opened first = browser_.WaitFor(1);
  Attempt newer(g_, net::Context::Background());
  Opened second = browser_.WaitFor(2);
  EXPECT_EQ(TextOf(older.Wait()), texts::kGoogleCancelled);
  EXPECT_TRUE(Refuses(first.Port()));

  const std::string host = "127.0.0.1:" + std::to_string(second.Port());
  // The older attempt's state is worthless at the newer server: it gets 400 and leaves that
  // attempt waiting, so the right state is still accepted afterwards.
  EXPECT_EQ(
      RawHttp(second.Port(), Get("/oauth2redirect?state=" + first.Value("state") + "&code=c", host))
          .status,
      400);
  EXPECT_EQ(RawHttp(second.Port(),
                    Get("/oauth2redirect?state=" + second.Value("state") + "&code=c", host))
                .status,
            200);
  EXPECT_TRUE(newer.Wait().has_value());
  EXPECT_TRUE(Refuses(second.Port()));
}

TEST_F(GoogleLoopbackTest, BrowserFailureClosesThePort) {
  browser_.fail = true;
  EXPECT_EQ(TextOf(g_.Authorize(net::Context::Background())), texts::kGoogleBrowserFailed);
  // The failed attempt's URL was recorded before the hook reported the error, so its port is still
  // known here and can be probed.
  EXPECT_TRUE(Refuses(browser_.WaitFor(1).Port()));
}

}  // namespace
}  // namespace chat
