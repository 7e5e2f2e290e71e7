/*
 * Serves the page, its bridge calls and its event stream over HTTP on 127.0.0.1. A POST to /bridge
 * waits for the bridge's reply, while /events streams what the sink attached to Events has queued.
 * Each new page id starts a fresh bridge session and raises the generation, which ends the streams
 * of earlier loads. Worker threads, emitting threads and the destructor share this state under mu
 * and wake waiting streams through changed.
 */
#include "desktop-app/shell/http_host.h"

#include <sys/random.h>

#include <chrono>
#include <deque>
#include <future>
#include <set>
#include <thread>

#include <httplib.h>

#include "internal/status/status.h"
#include "internal/threads/mutex.h"

namespace shell {
namespace {

constexpr size_t kMaxBody = 64u << 20;  // a base64 attachment of 20 MB fits
constexpr size_t kMaxQueuedEvents = 10000;
constexpr size_t kMaxPagesRemembered = 1000;
constexpr int kMisdirected = 421;
constexpr int kSuperseded = 409;

// Turns 24 random bytes into 48 hex digits: byte 0xa7 gives "a7", as 0xa7 >> 4 is 10 and 0xa7 & 15
// is 7. getrandom may deliver fewer bytes than asked or be interrupted by a signal, hence the
// loop.
corva::Result<std::string> RandomToken() {
  unsigned char bytes[24];
  size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return corva::Unexpected(std::string("no randomness for the token"));
    }
    got += static_cast<size_t>(n);
  }
  static const char kHex[] = "0123456789abcdef";
  std::string token;
  for (unsigned char b : bytes) {
    token.push_back(kHex[b >> 4]);
    token.push_back(kHex[b & 15]);
  }
  return token;
}

// Combines the differences of all bytes rather than stopping at the first, so the time taken does
// not show how many leading characters match.
bool SameText(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace

struct HttpHost::Impl {
  std::shared_ptr<Bridge> bridge;
  Events* events = nullptr;
  const AssetTable* assets = nullptr;
  httplib::Server server;
  std::thread thread;
  int port = 0;
  std::string token;
  std::string origin;
  std::string host;  // "127.0.0.1:PORT"
  int sink = 0;

  corva::Mutex mu;
  corva::CondVar changed;
  std::shared_ptr<BridgeSession> session CORVA_GUARDED_BY(mu);
  std::set<std::string> pages CORVA_GUARDED_BY(mu);
  std::string current_page CORVA_GUARDED_BY(mu);
  uint64_t generation CORVA_GUARDED_BY(mu) = 0;  // per session
  bool ready CORVA_GUARDED_BY(mu) = false;
  bool stopping CORVA_GUARDED_BY(mu) = false;
  std::deque<std::pair<std::string, std::string>> queue CORVA_GUARDED_BY(mu);

  // The answer's status when the request may not be served, else 0.
  int Refusal(const httplib::Request& req, bool needs_token) const {
    // The match is exact, port included, so a request made through another name for this machine,
    // even "localhost", is refused.
    if (req.get_header_value("Host") != host) return kMisdirected;
    // Browsers leave Origin out of some same-origin requests, so only a header that is present and
    // different is refused.
    if (req.has_header("Origin") && req.get_header_value("Origin") != origin) return 403;
    if (needs_token && !SameText(req.get_header_value("X-Corva-Token"), token)) return 403;
    return 0;
  }

  void NewSessionLocked() CORVA_REQUIRES(mu) {
    if (session) session->CancelAll();
    ++generation;
    changed.NotifyAll();
    session = bridge->NewSession();
    session->SetOnReady([this] {
      // Called from Handle with mu released (see Post below).
      corva::MutexLock inner(mu);
      ready = true;
      changed.NotifyAll();
    });
    // mu is held since the session was made, so a ready report from another thread waits for the
    // lock and is not overwritten here.
    ready = false;
  }

  // The session for a request: a page load's first request starts a new
  // one; later requests of that load, of earlier loads and without a page
  // id use the current one.
  std::shared_ptr<BridgeSession> SessionFor(const httplib::Request& req) {
    std::string page = req.get_header_value("X-Corva-Page");
    corva::MutexLock lock(mu);
    if (!page.empty() && !pages.contains(page)) {
      // Bounds the memory for ids: with 1000 remembered, the next new id empties the set and is
      // then alone in it.
      if (pages.size() >= kMaxPagesRemembered) pages.clear();
      pages.insert(page);
      current_page = page;
      NewSessionLocked();
    } else if (!session) {
      NewSessionLocked();
    }
    return session;
  }

  // Asks for no token, because the browser loads the page before a script can add the header, and
  // the URL fragment that carries the token is not sent to servers.
  void Serve(const httplib::Request& req, httplib::Response& res) {
    if (int refused = Refusal(req, false)) {
      res.status = refused;
      return;
    }
    std::optional<Asset> asset = assets->Find(req.path);
    if (!asset) {
      res.status = 404;
      return;
    }
    res.set_header("Cache-Control", "no-store");
    res.set_header("Content-Security-Policy", kContentSecurityPolicy);
    res.set_content(std::string(asset->bytes), std::string(asset->mime));
  }

  void Post(const httplib::Request& req, httplib::Response& res) {
    if (int refused = Refusal(req, true)) {
      res.status = refused;
      return;
    }
    std::shared_ptr<BridgeSession> current = SessionFor(req);
    // Shared with the callback, since get() below can return while set_value is still finishing on
    // another thread.
    auto promise = std::make_shared<std::promise<std::string>>();
    std::future<std::string> answer = promise->get_future();
    // A page load that replaces the session meanwhile cancels this call;
    // its reply still arrives through its own promise.
    current->Handle(req.body,
                    [promise](std::string reply) { promise->set_value(std::move(reply)); });
    res.set_content(answer.get(), "application/json");
  }

  void Stream(const httplib::Request& req, httplib::Response& res) {
    if (int refused = Refusal(req, true)) {
      res.status = refused;
      return;
    }
    // Called for its effect: the stream may be the page's first request, which makes that page the
    // current one.
    SessionFor(req);
    uint64_t mine = 0;
    {
      corva::MutexLock lock(mu);
      // Events go to the newest page load only: a stream of an earlier
      // one would take events that the newest never sees.
      std::string page = req.get_header_value("X-Corva-Page");
      if (!page.empty() && page != current_page) {
        res.status = kSuperseded;
        return;
      }
      // Ties the stream to this session. With mine at 1, a new page load raises generation to 2,
      // and the provider below then returns false and ends the stream.
      mine = generation;
    }
    res.set_header("Cache-Control", "no-store");
    res.set_chunked_content_provider(
        "text/event-stream", [this, mine](size_t, httplib::DataSink& sink) {
          corva::MutexLock lock(mu);
          // Events wait in the queue until the session is ready. The server calls the provider
          // again after each true, so one call sends one event.
          while (!stopping && generation == mine && (!ready || queue.empty())) {
            // Wake now and then to notice a closed connection.
            changed.WaitFor(mu, std::chrono::milliseconds(500));
            if (sink.is_writable && !sink.is_writable()) return false;
          }
          if (stopping || generation != mine) return false;
          auto [name, payload] = std::move(queue.front());
          queue.pop_front();
          // The write happens without mu, as a slow reader would otherwise block the threads that
          // emit.
          lock.Unlock();
          std::string text = "event: " + name + "\ndata: " + payload + "\n\n";
          if (!sink.write(text.data(), text.size())) {
            // Not delivered: keep it for the next stream.
            corva::MutexLock relock(mu);
            queue.emplace_front(std::move(name), std::move(payload));
            return false;
          }
          return true;
        });
  }
};

HttpHost::HttpHost(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

corva::Result<std::unique_ptr<HttpHost>> HttpHost::Start(std::shared_ptr<Bridge> bridge,
                                                         Events* events, const AssetTable* assets) {
  auto token = RandomToken();
  if (!token) return std::unexpected(token.error());
  auto impl = std::make_unique<Impl>();
  Impl* p = impl.get();
  p->bridge = std::move(bridge);
  p->events = events;
  p->assets = assets;
  p->token = *token;
  // Each open stream and each waiting bridge call occupies one of these threads.
  p->server.new_task_queue = [] { return new httplib::ThreadPool(32); };
  p->server.set_payload_max_length(kMaxBody);
  p->server.Get("/events",
                [p](const httplib::Request& req, httplib::Response& res) { p->Stream(req, res); });
  p->server.Post("/bridge",
                 [p](const httplib::Request& req, httplib::Response& res) { p->Post(req, res); });
  // Handlers are tried in the order they were registered, so this catch-all has to follow /events.
  p->server.Get(".*",
                [p](const httplib::Request& req, httplib::Response& res) { p->Serve(req, res); });
  p->port = p->server.bind_to_any_port("127.0.0.1");
  if (p->port <= 0) return corva::Unexpected(std::string("cannot listen on 127.0.0.1"));
  p->origin = "http://127.0.0.1:" + std::to_string(p->port);
  p->host = "127.0.0.1:" + std::to_string(p->port);
  // Runs under the lock of Events and then takes mu, so Emit, Attach and Detach must not be called
  // with mu held. A full queue loses its oldest event.
  p->sink = events->Attach([p](const std::string& name, const std::string& payload) {
    corva::MutexLock lock(p->mu);
    if (p->queue.size() >= kMaxQueuedEvents) p->queue.pop_front();
    p->queue.emplace_back(name, payload);
    p->changed.NotifyAll();
  });
  p->thread = std::thread([p] { p->server.listen_after_bind(); });
  return std::unique_ptr<HttpHost>(new HttpHost(std::move(impl)));
}

// The order matters. Detaching comes first and without mu, then stopping wakes the streams and
// CancelAll addresses the calls that workers await in Post. The join must precede the release of
// Impl, which the handlers use through a raw pointer.
HttpHost::~HttpHost() {
  impl_->events->Detach(impl_->sink);
  {
    corva::MutexLock lock(impl_->mu);
    impl_->stopping = true;
    impl_->changed.NotifyAll();
  }
  impl_->bridge->CancelAll();
  impl_->server.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
  corva::MutexLock lock(impl_->mu);
  impl_->session.reset();
}

int HttpHost::port() const { return impl_->port; }
const std::string& HttpHost::token() const { return impl_->token; }
std::string HttpHost::Url() const { return impl_->origin + "/#token=" + impl_->token; }

}  // namespace shell
