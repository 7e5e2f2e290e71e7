#include "desktop-app/internal/chat/signin/google.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <list>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop-app/internal/chat/base/texts.h"

namespace chat {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using SteadyClock = std::chrono::steady_clock;

// Google's installed-application client ids end with this suffix; the custom
// scheme puts its labels, reversed, in front instead.
constexpr std::string_view kClientIDSuffix = ".apps.googleusercontent.com";
constexpr std::string_view kReversedPrefix = "com.googleusercontent.apps.";
constexpr std::string_view kRedirectPath = "/oauth2redirect";

constexpr milliseconds kDefaultTimeout = seconds(300);
constexpr milliseconds kExchangeDeadline = seconds(10);
constexpr milliseconds kExchangeClientTimeout = seconds(15);
constexpr size_t kTokenBodyLimit = 1048576;

// Loopback server limits. A browser sends one small GET; anything slower or
// bigger is not a browser redirect.
constexpr milliseconds kLoopbackIOTimeout = seconds(5);
constexpr size_t kLoopbackMaxHead = 8192;
constexpr size_t kLoopbackMaxConnections = 16;
constexpr size_t kLoopbackDrainBytes = 64 * 1024;
constexpr milliseconds kLoopbackDrainTime = seconds(1);

constexpr std::string_view kOkBody =
    "Google sign-in response received. You can return to Corvamesh.";

std::unexpected<Error> Fail(std::string_view text) { return std::unexpected(Error::Text(text)); }

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

bool ValidEscapes(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') continue;
    if (s.size() - i < 3 || !std::isxdigit(static_cast<unsigned char>(s[i + 1])) ||
        !std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      return false;
    }
    i += 2;
  }
  return true;
}

// The parts of a redirect URL that Deliver looks at: the scheme and the raw
// query. nullopt when the text is not a URL: control characters, an empty
// scheme before ":", a bad percent escape in the path or fragment, or a port
// that is not a number.
struct RedirectURL {
  std::string scheme;
  std::string_view query;
};

std::optional<RedirectURL> ParseRedirectURL(std::string_view url) {
  for (unsigned char c : url) {
    if (c < 0x20 || c == 0x7f) return std::nullopt;
  }
  std::string_view rest = url;
  if (size_t hash = rest.find('#'); hash != std::string_view::npos) {
    if (!ValidEscapes(rest.substr(hash + 1))) return std::nullopt;
    rest = rest.substr(0, hash);
  }
  RedirectURL out;
  // A scheme is a letter followed by letters, digits, "+", "-" or "."; a text
  // without one has no scheme (and cannot match ours).
  for (size_t i = 0; i < rest.size(); ++i) {
    char c = rest[i];
    if (std::isalpha(static_cast<unsigned char>(c))) continue;
    if (i > 0 &&
        (std::isdigit(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.')) {
      continue;
    }
    if (c == ':') {
      if (i == 0) return std::nullopt;
      out.scheme = std::string(rest.substr(0, i));
      rest = rest.substr(i + 1);
    }
    break;
  }
  if (size_t q = rest.find('?'); q != std::string_view::npos) {
    out.query = rest.substr(q + 1);
    rest = rest.substr(0, q);
  }
  if (!out.scheme.empty() && !rest.starts_with("/")) return out;  // opaque: not examined
  if (rest.starts_with("//") && !rest.starts_with("///")) {
    std::string_view authority = rest.substr(2, rest.find('/', 2) - 2);
    rest = rest.substr(2 + authority.size());
    std::string_view host = authority.substr(authority.rfind('@') + 1);
    if (!ValidEscapes(authority)) return std::nullopt;
    size_t colon = host.rfind(':');
    if (colon != std::string_view::npos && host.find(']', colon) == std::string_view::npos) {
      std::string_view port = host.substr(colon + 1);
      if (!std::ranges::all_of(port, [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    }
  }
  if (!ValidEscapes(rest)) return std::nullopt;
  return out;
}

// Writes all of `data` to a socket within `deadline`.
bool SendAll(int fd, std::string_view data, SteadyClock::time_point deadline) {
  while (!data.empty()) {
    auto left = std::chrono::duration_cast<milliseconds>(deadline - SteadyClock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, POLLOUT, 0};
    int r = poll(&p, 1, int(left));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    ssize_t n = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return false;
    data.remove_prefix(size_t(n));
  }
  return true;
}

// Reads once into `buf` (appending at most `max` bytes) before `deadline`.
// Returns the count read; 0 at end of stream, on time-out or on error.
size_t ReadSome(int fd, std::string& buf, size_t max, SteadyClock::time_point deadline) {
  while (true) {
    auto left = std::chrono::duration_cast<milliseconds>(deadline - SteadyClock::now()).count();
    if (left <= 0) return 0;
    pollfd p{fd, POLLIN, 0};
    int r = poll(&p, 1, int(left));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return 0;
    char chunk[4096];
    ssize_t n = recv(fd, chunk, std::min(sizeof chunk, max), 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return 0;
    buf.append(chunk, size_t(n));
    return size_t(n);
  }
}

// One request as the loopback server sees it.
struct LoopbackRequest {
  std::string method;
  std::string target;
  std::vector<std::string> hosts;  // every Host header's value
};

enum class HeadStatus { kOk, kMalformed };

// Parses a request head (request line and header lines, without the empty
// line that ends it). Lines end with CRLF or a bare LF.
HeadStatus ParseHead(std::string_view head, LoopbackRequest& out) {
  std::vector<std::string_view> lines;
  while (!head.empty()) {
    size_t nl = head.find('\n');
    std::string_view line = head.substr(0, nl);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    head = nl == std::string_view::npos ? std::string_view() : head.substr(nl + 1);
  }
  if (lines.empty()) return HeadStatus::kMalformed;
  std::string_view request_line = lines[0];
  size_t sp1 = request_line.find(' ');
  size_t sp2 = sp1 == std::string_view::npos ? sp1 : request_line.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos || request_line.find(' ', sp2 + 1) != std::string_view::npos) {
    return HeadStatus::kMalformed;
  }
  out.method = std::string(request_line.substr(0, sp1));
  out.target = std::string(request_line.substr(sp1 + 1, sp2 - sp1 - 1));
  std::string_view version = request_line.substr(sp2 + 1);
  if (out.method.empty() || out.target.empty() ||
      (version != "HTTP/1.1" && version != "HTTP/1.0")) {
    return HeadStatus::kMalformed;
  }
  for (size_t i = 1; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    size_t colon = line.find(':');
    // No folded continuation lines and no space before the colon.
    if (colon == std::string_view::npos || colon == 0 || line[0] == ' ' || line[0] == '\t' ||
        line[colon - 1] == ' ' || line[colon - 1] == '\t') {
      return HeadStatus::kMalformed;
    }
    std::string_view name = line.substr(0, colon);
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
      value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    if (EqualsIgnoreCase(name, "Host")) out.hosts.emplace_back(value);
  }
  return HeadStatus::kOk;
}

struct Reply {
  int status;
  std::string_view reason;
  std::string_view body;
  bool allow_get = false;
};

constexpr Reply kNotFound{404, "Not Found", "Not found\n"};
constexpr Reply kMethodNotAllowed{405, "Method Not Allowed", "Method not allowed\n", true};
constexpr Reply kInvalidCallback{400, "Bad Request", "Invalid callback\n"};
constexpr Reply kExpired{410, "Gone", "Callback expired\n"};
constexpr Reply kAccepted{200, "OK", kOkBody};
constexpr Reply kBadRequest{400, "Bad Request", "Bad request\n"};
constexpr Reply kHeadTooLarge{431, "Request Header Fields Too Large",
                              "Request header fields too large\n"};

std::string FormatReply(const Reply& reply) {
  std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " + std::string(reply.reason) +
                    "\r\n"
                    "Cache-Control: no-store\r\n"
                    "Content-Type: text/plain; charset=utf-8\r\n"
                    "X-Content-Type-Options: nosniff\r\n";
  if (reply.allow_get) out += "Allow: GET\r\n";
  out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\nConnection: close\r\n\r\n";
  out += reply.body;
  return out;
}

// The judgement of a request before the pending authorization is consulted:
// nullopt when the request is an acceptable callback (its parameters are
// then in `values`), else the reply.
std::optional<Reply> Judge(const LoopbackRequest& req, std::string_view address,
                           std::string_view state, QueryValues& values) {
  std::string_view target = req.target;
  size_t q = target.find('?');
  std::string_view path = target.substr(0, q);
  std::string_view query = q == std::string_view::npos ? std::string_view() : target.substr(q + 1);
  // The raw path must be exactly ours: an escaped spelling of it is another
  // path, and so is an absolute-form target.
  if (req.hosts.size() != 1 || req.hosts[0] != address || path != kRedirectPath) return kNotFound;
  if (req.method != "GET") return kMethodNotAllowed;
  auto parsed = ParseQuery(query);
  if (!parsed) return kInvalidCallback;
  auto count = [&](const char* key) -> const std::vector<std::string>* {
    auto it = parsed->find(key);
    return it == parsed->end() ? nullptr : &it->second;
  };
  const auto* states = count("state");
  if (!states || states->size() != 1 || (*states)[0] != state) return kInvalidCallback;
  const auto* codes = count("code");
  const auto* errors = count("error");
  bool one_code = codes && codes->size() == 1 && !(*codes)[0].empty() && !errors;
  bool one_error = errors && errors->size() == 1 && !(*errors)[0].empty() && !codes;
  if (!one_code && !one_error) return kInvalidCallback;
  values = std::move(*parsed);
  return std::nullopt;
}

// The judgement of what a client sent up to the first empty line (or up to
// the head limit and a little more, when it sent no empty line in time).
std::optional<Reply> JudgeReceived(std::string_view received, std::string_view address,
                                   std::string_view state, QueryValues& values) {
  size_t head_end = std::min(received.find("\r\n\r\n"), received.find("\n\n"));
  // No empty line at all finds npos, which is beyond the limit too.
  if (head_end > kLoopbackMaxHead) return kHeadTooLarge;
  LoopbackRequest req;
  if (ParseHead(received.substr(0, head_end), req) != HeadStatus::kOk) return kBadRequest;
  return Judge(req, address, state, values);
}

}  // namespace

std::optional<std::string> LoopbackRefusal(std::string_view received, std::string_view address,
                                           std::string_view state, QueryValues& values) {
  auto reply = JudgeReceived(received, address, state, values);
  if (!reply) return std::nullopt;
  return FormatReply(*reply);
}

// ---------------------------------------------------------------------------

struct Google::PendingAuth {
  std::string state;
  std::shared_ptr<net::Context> ctx;  // cancelling it ends the authorization
  // Stops the loopback server (nothing for the custom scheme). Set before
  // the authorization is published; then only called. Safe from any
  // thread, more than once.
  std::function<void()> close;
  bool consumed = false;  // guarded by Google::mu_

  // The queue of capacity one that an accepted redirect goes into.
  corva::Mutex done_mu;
  corva::CondVar done_cv;
  std::optional<QueryValues> done CORVA_GUARDED_BY(done_mu);

  // Never blocks. The caller has set `consumed`, so this runs at most once.
  void Offer(QueryValues values) {
    {
      corva::MutexLock lock(done_mu);
      if (done) return;
      done = std::move(values);
    }
    done_cv.NotifyAll();
  }
};

// The loopback HTTP server of one authorization: 127.0.0.1 on a port of the
// system's choice, one thread accepting and one per connection, one request
// per connection. Close() stops it without waiting; the destructor waits
// for its threads.
class Google::Loopback {
 public:
  static Result<std::unique_ptr<Loopback>> Start(Google* google,
                                                 std::shared_ptr<PendingAuth> auth) {
    std::unique_ptr<Loopback> lb(new Loopback(google, std::move(auth)));
    // Non-blocking, so that the acceptor never waits inside accept() for a
    // connection that went away after poll() announced it.
    lb->listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (lb->listen_fd_ < 0) return Fail("socket failed");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (bind(lb->listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(lb->listen_fd_, 16) != 0 ||
        getsockname(lb->listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      return Fail("listen failed");
    }
    lb->address_ = "127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
    lb->acceptor_ = std::thread([raw = lb.get()] { raw->AcceptLoop(); });
    return lb;
  }

  ~Loopback() {
    Close();
    if (acceptor_.joinable()) acceptor_.join();
    std::list<Connection> conns;
    {
      corva::MutexLock lock(mu_);
      conns.swap(conns_);
    }
    for (auto& c : conns) c.thread.join();
    if (listen_fd_ >= 0) ::close(listen_fd_);
  }

  // "127.0.0.1:<port>", exactly as a browser writes it in the Host header.
  const std::string& address() const { return address_; }

  // Stops listening at once (new connections are refused) and cuts the
  // connections in progress. Never blocks; safe from any thread, repeatedly.
  void Close() {
    corva::MutexLock lock(mu_);
    if (closed_) return;
    closed_ = true;
    // Shutting a listening socket down refuses further connections and
    // wakes the acceptor; the descriptor itself is closed after the
    // acceptor has stopped, so it can never be reused under it.
    if (listen_fd_ >= 0) shutdown(listen_fd_, SHUT_RDWR);
    for (auto& c : conns_) {
      if (c.fd >= 0) shutdown(c.fd, SHUT_RDWR);
    }
  }

 private:
  struct Connection {
    int fd = -1;  // guarded by mu_; -1 once the connection closed it
    std::thread thread;
    std::atomic<bool> finished{false};
  };

  Loopback(Google* google, std::shared_ptr<PendingAuth> auth)
      : google_(google), auth_(std::move(auth)) {}

  void AcceptLoop() {
    while (true) {
      pollfd p{listen_fd_, POLLIN, 0};
      int r = poll(&p, 1, -1);
      if (r < 0 && errno == EINTR) continue;
      corva::MutexLock lock(mu_);
      if (closed_ || r < 0) return;
      int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0) {
        if (errno == EINTR || errno == EAGAIN || errno == ECONNABORTED) continue;
        return;
      }
      Reap();
      if (conns_.size() >= kLoopbackMaxConnections) {
        ::close(fd);
        continue;
      }
      Connection& c = conns_.emplace_back();
      c.fd = fd;
      try {
        c.thread = std::thread([this, &c] { Serve(c); });
      } catch (const std::system_error&) {
        // No thread to be had: drop this connection, keep serving.
        ::close(fd);
        conns_.pop_back();
      }
    }
  }

  // Joins the threads of finished connections.
  void Reap() CORVA_REQUIRES(mu_) {
    for (auto it = conns_.begin(); it != conns_.end();) {
      if (it->finished.load()) {
        it->thread.join();
        it = conns_.erase(it);
      } else {
        ++it;
      }
    }
  }

  void Serve(Connection& c) {
    int fd;
    {
      corva::MutexLock lock(mu_);
      fd = c.fd;
    }
    Handle(fd);
    {
      corva::MutexLock lock(mu_);
      ::close(fd);
      c.fd = -1;
    }
    c.finished.store(true);
  }

  void Handle(int fd) {
    const auto head_deadline = SteadyClock::now() + kLoopbackIOTimeout;
    std::string buf;
    size_t head_end = std::string::npos;
    // The head ends at the first empty line (CRLF CRLF, or bare LFs).
    while (true) {
      size_t crlf = buf.find("\r\n\r\n");
      size_t lf = buf.find("\n\n");
      head_end = std::min(crlf, lf);
      if (head_end != std::string::npos || buf.size() > kLoopbackMaxHead) break;
      if (ReadSome(fd, buf, kLoopbackMaxHead + 4 - buf.size(), head_deadline) == 0) return;
    }
    const auto write_deadline = SteadyClock::now() + kLoopbackIOTimeout;
    QueryValues values;
    if (auto reply = JudgeReceived(buf, address_, auth_->state, values)) {
      Respond(fd, *reply, write_deadline);
      return;
    }
    if (!google_->Claim(auth_)) {
      Respond(fd, kExpired, write_deadline);
      return;
    }
    // The browser gets its page before the wait learns of the redirect: the
    // wait closes this server as soon as it does. The redirect counts even
    // when the browser has gone meanwhile.
    bool sent = SendAll(fd, FormatReply(kAccepted), write_deadline);
    auth_->Offer(std::move(values));
    if (sent) Linger(fd);
  }

  void Respond(int fd, const Reply& reply, SteadyClock::time_point deadline) {
    if (SendAll(fd, FormatReply(reply), deadline)) Linger(fd);
  }

  // Closes gently after a reply: whatever the client still sends (a body
  // that was never read) is drained for a moment, so that closing does not
  // reset the connection before the client has read the reply.
  void Linger(int fd) {
    shutdown(fd, SHUT_WR);
    const auto drain_deadline = SteadyClock::now() + kLoopbackDrainTime;
    std::string sink;
    while (sink.size() < kLoopbackDrainBytes &&
           ReadSome(fd, sink, kLoopbackDrainBytes - sink.size(), drain_deadline) > 0) {
    }
  }

  Google* const google_;
  const std::shared_ptr<PendingAuth> auth_;
  int listen_fd_ = -1;
  std::string address_;
  std::thread acceptor_;

  corva::Mutex mu_;
  bool closed_ CORVA_GUARDED_BY(mu_) = false;
  std::list<Connection> conns_ CORVA_GUARDED_BY(mu_);
};

// ---------------------------------------------------------------------------

Google::~Google() = default;

std::string Google::Scheme() const {
  std::string_view id = client_id;
  if (id.size() > 26 && id.ends_with(kClientIDSuffix)) id.remove_suffix(kClientIDSuffix.size());
  return std::string(kReversedPrefix) + std::string(id);
}

std::string Google::RedirectUri() const { return Scheme() + ":" + std::string(kRedirectPath); }

std::string Google::RandomToken() {
  unsigned char bytes[32];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return std::string();
  return Base64UrlEncode(std::string_view(reinterpret_cast<char*>(bytes), sizeof bytes));
}

std::string Google::CodeChallenge(std::string_view verifier) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(verifier.data(), verifier.size(), digest, &len, EVP_sha256(), nullptr) != 1) {
    return std::string();
  }
  return Base64UrlEncode(std::string_view(reinterpret_cast<char*>(digest), len));
}

std::string Google::IdTokenSubject(std::string_view id_token) {
  size_t first = id_token.find('.');
  if (first == std::string_view::npos) return std::string();
  size_t second = id_token.find('.', first + 1);
  if (second == std::string_view::npos ||
      id_token.find('.', second + 1) != std::string_view::npos) {
    return std::string();
  }
  auto payload = Base64UrlDecode(id_token.substr(first + 1, second - first - 1));
  if (!payload) return std::string();
  auto claims = nlohmann::json::parse(*payload, nullptr, /*allow_exceptions=*/false);
  if (!claims.is_object()) return std::string();
  auto sub = claims.find("sub");
  if (sub == claims.end() || !sub->is_string()) return std::string();
  return sub->get<std::string>();
}

bool Google::Claim(const std::shared_ptr<PendingAuth>& auth) {
  corva::MutexLock lock(mu_);
  if (pending_ != auth || auth->consumed) return false;
  auth->consumed = true;
  return true;
}

Result<std::unique_ptr<Google::Loopback>> Google::StartLoopback(
    const std::shared_ptr<PendingAuth>& auth) {
  return Loopback::Start(this, auth);
}

bool Google::Deliver(const std::string& url) {
  if (!desktop_client_id.empty()) return false;
  auto parsed = ParseRedirectURL(url);
  if (!parsed || !EqualsIgnoreCase(parsed->scheme, Scheme())) return false;
  QueryValues values = ParseQueryLenient(parsed->query);
  auto state = values.find("state");
  corva::MutexLock lock(mu_);
  if (pending_ && !pending_->consumed && state != values.end() && !state->second.empty() &&
      state->second.front() == pending_->state) {
    pending_->consumed = true;
    pending_->Offer(std::move(values));
  }
  return true;
}

Result<GoogleTokens> Google::Authorize(const std::shared_ptr<net::Context>& parent) {
  const std::string app_id = desktop_client_id.empty() ? client_id : desktop_client_id;
  if (app_id.empty() || !open_url) return Fail(texts::kGoogleUnavailable);

  std::string verifier = RandomToken();
  std::string state = RandomToken();
  std::string challenge = CodeChallenge(verifier);
  // Without the secure random source there is no secret to bind the
  // redirect to; never go on with a predictable one.
  if (verifier.empty() || state.empty() || challenge.empty()) return Fail(texts::kGoogleIncomplete);

  auto base = parent ? parent : net::Context::Background();
  auto ctx = base->WithTimeout(timeout > milliseconds::zero() ? timeout : kDefaultTimeout);

  auto auth = std::make_shared<PendingAuth>();
  auth->state = state;
  auth->ctx = ctx;
  auth->close = [] {};

  std::unique_ptr<Loopback> loopback;
  std::string redirect_uri;
  if (!desktop_client_id.empty()) {
    auto started = StartLoopback(auth);
    if (!started) {
      ctx->Cancel();
      return Fail(texts::kGoogleCallbackFailed);
    }
    loopback = std::move(*started);
    redirect_uri = "http://" + loopback->address() + std::string(kRedirectPath);
    auth->close = [lb = loopback.get()] { lb->Close(); };
  } else {
    redirect_uri = RedirectUri();
  }

  {
    corva::MutexLock lock(mu_);
    if (pending_) {
      pending_->ctx->Cancel();
      pending_->close();
    }
    pending_ = auth;
  }
  // Every way out: withdraw this authorization (unless a newer one has
  // replaced it), stop its server, release its context. Declared after
  // `loopback`, so it runs before the server's threads are joined.
  struct Finish {
    Google* google;
    std::shared_ptr<PendingAuth> auth;
    ~Finish() {
      {
        corva::MutexLock lock(google->mu_);
        if (google->pending_ == auth) google->pending_.reset();
      }
      auth->close();
      auth->ctx->Cancel();
    }
  } finish{this, auth};

  QueryValues params;
  params["client_id"] = {app_id};
  params["code_challenge"] = {challenge};
  params["code_challenge_method"] = {"S256"};
  params["prompt"] = {"select_account"};
  params["redirect_uri"] = {redirect_uri};
  params["response_type"] = {"code"};
  params["scope"] = {"openid email profile"};
  params["state"] = {state};
  std::string endpoint = auth_url.empty() ? std::string(kGoogleAuthEndpoint) : auth_url;
  if (!open_url(endpoint + "?" + FormEncode(params))) return Fail(texts::kGoogleBrowserFailed);

  // Wait for the redirect, the time limit, or cancellation. The context has
  // no timer of its own, so the wait watches its deadline itself.
  int hook = ctx->OnCancel([auth] {
    corva::MutexLock lock(auth->done_mu);
    auth->done_cv.NotifyAll();
  });
  std::optional<QueryValues> got;
  {
    corva::MutexLock lock(auth->done_mu);
    const auto deadline = *ctx->Deadline();
    while (!auth->done && !ctx->Done()) (void)auth->done_cv.WaitUntil(auth->done_mu, deadline);
    got = std::move(auth->done);
  }
  ctx->Remove(hook);
  if (!got) return Fail(ctx->Cancelled() ? texts::kGoogleCancelled : texts::kGoogleTimedOut);

  auth->close();
  if (ctx->Done()) return Fail(texts::kGoogleCancelled);
  auto first = [&](const char* key) -> std::string {
    auto it = got->find(key);
    return it == got->end() || it->second.empty() ? std::string() : it->second.front();
  };
  if (std::string error = first("error"); !error.empty()) {
    return Fail(error == "access_denied" ? texts::kGoogleCancelled : texts::kGoogleIncomplete);
  }
  std::string code = first("code");
  if (code.empty()) return Fail(texts::kGoogleIncomplete);
  return Exchange(ctx, code, verifier, app_id, redirect_uri);
}

Result<GoogleTokens> Google::Exchange(const std::shared_ptr<net::Context>& ctx,
                                      const std::string& code, const std::string& verifier,
                                      const std::string& client_id,
                                      const std::string& redirect_uri) {
  QueryValues form;
  form["client_id"] = {client_id};
  form["code"] = {code};
  form["code_verifier"] = {verifier};
  form["grant_type"] = {"authorization_code"};
  form["redirect_uri"] = {redirect_uri};

  net::HttpRequest request;
  request.method = "POST";
  request.url = token_url.empty() ? std::string(kGoogleTokenEndpoint) : token_url;
  request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  request.body = FormEncode(form);
  request.timeout = kExchangeClientTimeout;
  request.max_response_bytes = kTokenBodyLimit;

  std::shared_ptr<net::HttpsTransport> transport = http ? http : net::NewCurlTransport();
  auto answer = transport->Do(ctx->WithTimeout(kExchangeDeadline), request);
  if (!answer) {
    switch (answer.error().kind) {
      case net::HttpErrorKind::kBadRequest:  // the request cannot be made
      case net::HttpErrorKind::kRedirect:    // an answer, just not the token
      case net::HttpErrorKind::kTooLarge:    // an answer over the limit
        return Fail(texts::kGoogleIncomplete);
      case net::HttpErrorKind::kCancelled:
      case net::HttpErrorKind::kTimeout:
      case net::HttpErrorKind::kNetwork:
        return Fail(texts::kGoogleUnreachable);
    }
    return Fail(texts::kGoogleUnreachable);
  }
  if (answer->status != 200) return Fail(texts::kGoogleIncomplete);

  auto body = nlohmann::json::parse(answer->body, nullptr, /*allow_exceptions=*/false);
  if (!body.is_object()) return Fail(texts::kGoogleIncomplete);
  auto text = [&](const char* key) -> std::optional<std::string> {
    auto it = body.find(key);
    if (it == body.end() || it->is_null()) return std::string();
    if (!it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  auto access = text("access_token");
  auto id_token = text("id_token");
  if (!access || !id_token || access->empty()) return Fail(texts::kGoogleIncomplete);
  return GoogleTokens{std::move(*access), IdTokenSubject(*id_token)};
}

}  // namespace chat
