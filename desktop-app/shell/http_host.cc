#include "desktop-app/shell/http_host.h"

#include <sys/random.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include <httplib.h>

namespace shell {
namespace {

constexpr size_t kMaxBody = 64u << 20;  // a base64 attachment of 20 MB fits
constexpr size_t kMaxQueuedEvents = 10000;

std::expected<std::string, std::string> RandomToken() {
  unsigned char bytes[24];
  size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(std::string("no randomness for the token"));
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

bool SameText(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

std::string CookieValue(const httplib::Request& req, const std::string& name) {
  std::string cookies = req.get_header_value("Cookie");
  size_t pos = 0;
  while (pos < cookies.size()) {
    size_t end = cookies.find(';', pos);
    if (end == std::string::npos) end = cookies.size();
    std::string part = cookies.substr(pos, end - pos);
    size_t start = part.find_first_not_of(' ');
    if (start != std::string::npos) part = part.substr(start);
    if (part.rfind(name + "=", 0) == 0) return part.substr(name.size() + 1);
    pos = end + 1;
  }
  return "";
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
  std::string cookie;
  int sink = 0;

  std::mutex mu;
  std::condition_variable changed;
  std::shared_ptr<BridgeSession> session;                // guarded by mu
  bool ready = false;                                    // guarded by mu
  bool stopping = false;                                 // guarded by mu
  std::deque<std::pair<std::string, std::string>> queue;  // guarded by mu

  bool Allowed(const httplib::Request& req, bool header_token, bool cookie_ok) {
    if (req.has_header("Origin") && req.get_header_value("Origin") != origin) return false;
    if (header_token) return SameText(req.get_header_value("X-Corva-Token"), token);
    if (SameText(req.get_param_value("token"), token)) return true;
    return cookie_ok && SameText(CookieValue(req, cookie), token);
  }

  void NewPage() {
    std::lock_guard lock(mu);
    if (session) session->CancelAll();
    session = bridge->NewSession();
    session->SetOnReady([this] {
      // Called from Handle with mu released (see Bridge below).
      std::lock_guard inner(mu);
      ready = true;
      changed.notify_all();
    });
    ready = false;
  }

  void Serve(const httplib::Request& req, httplib::Response& res) {
    std::optional<Asset> asset = assets->Find(req.path);
    bool index = asset && asset->path == "/index.html";
    if (!Allowed(req, false, !index)) {
      res.status = 403;
      return;
    }
    if (!asset) {
      res.status = 404;
      return;
    }
    if (index) {
      NewPage();
      res.set_header("Set-Cookie", cookie + "=" + token + "; Path=/; HttpOnly; SameSite=Strict");
    }
    res.set_header("Cache-Control", "no-store");
    res.set_content(std::string(asset->bytes), std::string(asset->mime).c_str());
  }

  void Post(const httplib::Request& req, httplib::Response& res) {
    if (!Allowed(req, true, false)) {
      res.status = 403;
      return;
    }
    std::shared_ptr<BridgeSession> current;
    {
      std::lock_guard lock(mu);
      if (!session) {
        session = bridge->NewSession();
        session->SetOnReady([this] {
          std::lock_guard inner(mu);
          ready = true;
          changed.notify_all();
        });
      }
      current = session;
    }
    auto promise = std::make_shared<std::promise<std::string>>();
    std::future<std::string> answer = promise->get_future();
    // A page load that replaces the session meanwhile cancels this call;
    // its reply still arrives through its own promise.
    current->Handle(req.body, [promise](std::string reply) { promise->set_value(std::move(reply)); });
    res.set_content(answer.get(), "application/json");
  }

  void Stream(const httplib::Request& req, httplib::Response& res) {
    if (!Allowed(req, false, false)) {
      res.status = 403;
      return;
    }
    res.set_header("Cache-Control", "no-store");
    res.set_chunked_content_provider(
        "text/event-stream", [this](size_t, httplib::DataSink& sink) {
          std::unique_lock lock(mu);
          while (!stopping && (!ready || queue.empty())) {
            // Wake now and then to notice a closed connection.
            changed.wait_for(lock, std::chrono::milliseconds(500));
            if (sink.is_writable && !sink.is_writable()) return false;
          }
          if (stopping) return false;
          auto [name, payload] = std::move(queue.front());
          queue.pop_front();
          lock.unlock();
          std::string text = "event: " + name + "\ndata: " + payload + "\n\n";
          if (!sink.write(text.data(), text.size())) {
            // Not delivered: keep it for the next stream.
            std::lock_guard relock(mu);
            queue.emplace_front(std::move(name), std::move(payload));
            return false;
          }
          return true;
        });
  }
};

HttpHost::HttpHost(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

std::expected<std::unique_ptr<HttpHost>, std::string> HttpHost::Start(
    std::shared_ptr<Bridge> bridge, Events* events, const AssetTable* assets) {
  auto token = RandomToken();
  if (!token) return std::unexpected(token.error());
  auto impl = std::make_unique<Impl>();
  Impl* p = impl.get();
  p->bridge = std::move(bridge);
  p->events = events;
  p->assets = assets;
  p->token = *token;
  p->server.new_task_queue = [] { return new httplib::ThreadPool(32); };
  p->server.set_payload_max_length(kMaxBody);
  p->server.Get("/events", [p](const httplib::Request& req, httplib::Response& res) {
    p->Stream(req, res);
  });
  p->server.Post("/bridge", [p](const httplib::Request& req, httplib::Response& res) {
    p->Post(req, res);
  });
  p->server.Get(".*", [p](const httplib::Request& req, httplib::Response& res) {
    p->Serve(req, res);
  });
  p->port = p->server.bind_to_any_port("127.0.0.1");
  if (p->port <= 0) return std::unexpected(std::string("cannot listen on 127.0.0.1"));
  p->origin = "http://127.0.0.1:" + std::to_string(p->port);
  p->cookie = "corva_token_" + std::to_string(p->port);
  p->sink = events->Attach([p](const std::string& name, const std::string& payload) {
    std::lock_guard lock(p->mu);
    if (p->queue.size() >= kMaxQueuedEvents) p->queue.pop_front();
    p->queue.emplace_back(name, payload);
    p->changed.notify_all();
  });
  p->thread = std::thread([p] { p->server.listen_after_bind(); });
  return std::unique_ptr<HttpHost>(new HttpHost(std::move(impl)));
}

HttpHost::~HttpHost() {
  impl_->events->Detach(impl_->sink);
  {
    std::lock_guard lock(impl_->mu);
    impl_->stopping = true;
    impl_->changed.notify_all();
  }
  impl_->bridge->CancelAll();
  impl_->server.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
  std::lock_guard lock(impl_->mu);
  impl_->session.reset();
}

int HttpHost::port() const { return impl_->port; }
const std::string& HttpHost::token() const { return impl_->token; }
std::string HttpHost::url() const { return impl_->origin + "/?token=" + impl_->token; }

}  // namespace shell
