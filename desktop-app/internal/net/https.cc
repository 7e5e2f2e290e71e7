#include "desktop-app/internal/net/https.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <limits>
#include <mutex>

#include "desktop-app/internal/net/trust_roots.h"

namespace net {
namespace {

using std::chrono::milliseconds;

// Answers whose headers together exceed this are refused: a well-behaved
// server sends a few hundred bytes.
constexpr size_t kMaxHeaderBytes = 256 * 1024;

struct EasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct MultiDeleter {
  void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using EasyPtr = std::unique_ptr<CURL, EasyDeleter>;
using MultiPtr = std::unique_ptr<CURLM, MultiDeleter>;
using SlistPtr = std::unique_ptr<curl_slist, SlistDeleter>;
using UrlPtr = std::unique_ptr<CURLU, UrlDeleter>;

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

HttpError Fail(HttpErrorKind kind, std::string detail) {
  return HttpError{kind, std::move(detail)};
}

bool HasLineBreakOrNul(std::string_view s) {
  return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// RFC 9110 token characters: what a method or a header name may hold.
bool IsToken(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              std::string_view("!#$%&'*+-.^_`|~").find(char(c)) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

bool IsRedirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The state of one transfer, shared with libcurl's callbacks.
struct Transfer {
  const HttpRequest* request = nullptr;
  const Context* ctx = nullptr;
  CURL* easy = nullptr;
  HttpResponse response;
  size_t body_bytes = 0;
  size_t header_bytes = 0;
  bool too_large = false;
  bool stopped_by_hook = false;
  std::optional<bool> status_accepted;  // asked at the first body byte
};

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t len = size * count;
  if (t->request->sink && t->request->accept_status && !t->status_accepted) {
    // Body bytes come only after the final answer's headers, so the status
    // is known here; a refused answer must not leave a byte in the sink.
    long status = 0;
    curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
    t->status_accepted = t->request->accept_status(int(status));
  }
  if (t->status_accepted == false) return 0;
  const size_t room = t->request->max_response_bytes - t->body_bytes;
  std::string_view chunk(data, std::min(len, room));
  if (!chunk.empty()) {
    if (t->request->sink) {
      if (!t->request->sink(chunk)) {
        t->stopped_by_hook = true;
        return 0;
      }
    } else {
      t->response.body.append(chunk);
    }
    t->body_bytes += chunk.size();
  }
  if (len > room) {
    // Returning less than was offered makes libcurl stop the transfer.
    if (t->request->truncate_body) {
      t->response.truncated = true;
    } else {
      t->too_large = true;
    }
    return 0;
  }
  return len;
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t len = size * count;
  t->header_bytes += len;
  if (t->header_bytes > kMaxHeaderBytes) {
    t->too_large = true;
    return 0;
  }
  std::string_view line(data, len);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    // A new status line: an interim answer (100 Continue) came before; keep
    // only the final answer's headers.
    t->response.headers.clear();
    return len;
  }
  size_t colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) return len;
  std::string_view name = line.substr(0, colon);
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  t->response.headers.emplace_back(std::string(name), std::string(value));
  return len;
}

int OnProgress(void* user, curl_off_t dl_total, curl_off_t dl_now, curl_off_t ul_total,
               curl_off_t ul_now) {
  auto* t = static_cast<Transfer*>(user);
  if (t->ctx && t->ctx->Done()) return 1;
  if (t->request->progress) {
    HttpProgress p{uint64_t(ul_total), uint64_t(ul_now), uint64_t(dl_total), uint64_t(dl_now)};
    if (!t->request->progress(p)) {
      t->stopped_by_hook = true;
      return 1;
    }
  }
  return 0;
}

HttpError ContextError(const Context& ctx) {
  if (ctx.Cancelled()) return Fail(HttpErrorKind::kCancelled, "request cancelled");
  return Fail(HttpErrorKind::kTimeout, "deadline passed");
}

class CurlTransport : public HttpsTransport {
 public:
  CurlTransport(std::string ca_file, std::string ca_pem, std::vector<std::string> connect_to)
      : ca_file_(std::move(ca_file)),
        ca_pem_(std::move(ca_pem)),
        connect_to_(std::move(connect_to)) {}

  HttpResult Do(const std::shared_ptr<Context>& ctx, const HttpRequest& request) override;

 private:
  const std::string ca_file_;  // empty: ca_pem_
  const std::string ca_pem_;   // the system's roots (trust_roots.h); empty: libcurl's own
  const std::vector<std::string> connect_to_;
};

HttpResult CurlTransport::Do(const std::shared_ptr<Context>& ctx, const HttpRequest& request) {
  GlobalInit();

  // The time allowed: the request's own limit and the context's deadline,
  // whichever is nearer.
  std::optional<milliseconds> limit;
  if (request.timeout > milliseconds::zero()) limit = request.timeout;
  if (ctx) {
    if (ctx->Done()) return std::unexpected(ContextError(*ctx));
    if (auto deadline = ctx->Deadline()) {
      auto left = std::chrono::ceil<milliseconds>(*deadline - std::chrono::system_clock::now());
      if (left <= milliseconds::zero()) return std::unexpected(ContextError(*ctx));
      limit = limit ? std::min(*limit, left) : left;
    }
  }

  // Refuse a URL that is not https before anything is sent; libcurl's own
  // protocol restriction below is the second line.
  {
    UrlPtr url(curl_url());
    if (!url) return std::unexpected(Fail(HttpErrorKind::kNetwork, "out of memory"));
    if (HasLineBreakOrNul(request.url) ||
        curl_url_set(url.get(), CURLUPART_URL, request.url.c_str(), 0) != CURLUE_OK) {
      return std::unexpected(Fail(HttpErrorKind::kBadRequest, "malformed URL"));
    }
    char* scheme = nullptr;
    bool https = curl_url_get(url.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
                 std::string_view(scheme) == "https";
    curl_free(scheme);
    if (!https) return std::unexpected(Fail(HttpErrorKind::kBadRequest, "URL is not https"));
  }
  if (!IsToken(request.method)) {
    return std::unexpected(Fail(HttpErrorKind::kBadRequest, "malformed method"));
  }

  bool has_content_type = false;
  SlistPtr headers;
  auto add_header = [&](const std::string& line) {
    // Appending returns the list's head, which is new only for the first
    // entry; on failure the list is left as it was.
    curl_slist* head = curl_slist_append(headers.get(), line.c_str());
    if (!head) return false;
    (void)headers.release();
    headers.reset(head);
    return true;
  };
  for (const auto& [name, value] : request.headers) {
    if (!IsToken(name) || HasLineBreakOrNul(value)) {
      return std::unexpected(Fail(HttpErrorKind::kBadRequest, "malformed header"));
    }
    if (EqualsIgnoreCase(name, "Content-Type")) has_content_type = true;
    // "Name;" is libcurl's way to send a header with an empty value.
    if (!add_header(value.empty() ? name + ";" : name + ": " + value)) {
      return std::unexpected(Fail(HttpErrorKind::kNetwork, "out of memory"));
    }
  }
  // No "Expect: 100-continue" round trip, and no Content-Type that the caller
  // did not ask for (libcurl adds a form type to every body otherwise).
  if (!add_header("Expect:") || (!has_content_type && !add_header("Content-Type:"))) {
    return std::unexpected(Fail(HttpErrorKind::kNetwork, "out of memory"));
  }

  // Kept, like the headers, until the handle is gone.
  SlistPtr routes;
  for (const std::string& route : connect_to_) {
    curl_slist* head = curl_slist_append(routes.get(), route.c_str());
    if (!head) return std::unexpected(Fail(HttpErrorKind::kNetwork, "out of memory"));
    (void)routes.release();
    routes.reset(head);
  }

  EasyPtr easy(curl_easy_init());
  MultiPtr multi(curl_multi_init());
  if (!easy || !multi) return std::unexpected(Fail(HttpErrorKind::kNetwork, "out of memory"));
  CURL* e = easy.get();

  Transfer t;
  t.request = &request;
  t.ctx = ctx.get();
  t.easy = e;

  curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_SSLVERSION, long(CURL_SSLVERSION_TLSv1_2));
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!ca_file_.empty()) {
    // Exactly these roots: the built-in certificate directory would add the
    // whole system store back.
    curl_easy_setopt(e, CURLOPT_CAINFO, ca_file_.c_str());
    curl_easy_setopt(e, CURLOPT_CAPATH, nullptr);
  } else if (!ca_pem_.empty()) {
    // The very roots that the service connection trusts.
    curl_blob blob{const_cast<char*>(ca_pem_.data()), ca_pem_.size(), CURL_BLOB_NOCOPY};
    curl_easy_setopt(e, CURLOPT_CAINFO_BLOB, &blob);
    curl_easy_setopt(e, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(e, CURLOPT_CAPATH, nullptr);
  }
  if (routes) curl_easy_setopt(e, CURLOPT_CONNECT_TO, routes.get());
  if (request.no_proxy) curl_easy_setopt(e, CURLOPT_PROXY, "");
  if (limit) curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, long(limit->count()));
  if (!request.truncate_body &&
      request.max_response_bytes <= size_t(std::numeric_limits<curl_off_t>::max())) {
    // Refuses at once an answer that announces a longer body.
    curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(request.max_response_bytes));
  }
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());

  if (request.method == "HEAD") {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else if (request.method == "GET" && request.body.empty()) {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  } else {
    // Every other request carries its body (possibly empty, which still
    // sends "Content-Length: 0").
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(request.body.size()));
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, request.body.data());
    if (request.method != "POST")
      curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }

  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, OnProgress);
  curl_easy_setopt(e, CURLOPT_XFERINFODATA, &t);

  if (curl_multi_add_handle(multi.get(), e) != CURLM_OK) {
    return std::unexpected(Fail(HttpErrorKind::kNetwork, "cannot start transfer"));
  }
  // Cancellation wakes the wait below at once rather than at the next
  // progress tick. The callback is removed before the multi handle goes.
  CURLM* m = multi.get();
  int cancel_hook = ctx ? ctx->OnCancel([m] { curl_multi_wakeup(m); }) : 0;
  struct Cleanup {
    const std::shared_ptr<Context>& ctx;
    int hook;
    CURLM* m;
    CURL* e;
    ~Cleanup() {
      if (ctx) ctx->Remove(hook);
      curl_multi_remove_handle(m, e);
    }
  } cleanup{ctx, cancel_hook, m, e};

  std::optional<CURLcode> result;
  bool stopped_by_context = false;
  while (!result) {
    int running = 0;
    if (curl_multi_perform(m, &running) != CURLM_OK) {
      return std::unexpected(Fail(HttpErrorKind::kNetwork, "transfer failed"));
    }
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(m, &queued)) {
      if (msg->msg == CURLMSG_DONE) result = msg->data.result;
    }
    if (result) break;
    if (running == 0) return std::unexpected(Fail(HttpErrorKind::kNetwork, "transfer ended"));
    if (ctx && ctx->Done()) {
      stopped_by_context = true;
      break;
    }
    if (curl_multi_poll(m, nullptr, 0, 1000, nullptr) != CURLM_OK) {
      return std::unexpected(Fail(HttpErrorKind::kNetwork, "transfer failed"));
    }
  }

  if (stopped_by_context) return std::unexpected(ContextError(*ctx));
  if (t.too_large) return std::unexpected(Fail(HttpErrorKind::kTooLarge, "answer too large"));
  if (t.stopped_by_hook)
    return std::unexpected(Fail(HttpErrorKind::kCancelled, "stopped by caller"));
  CURLcode code = *result;
  // Stopped on purpose: a body cut at its limit, or one whose status the
  // caller refused.
  bool cut_short =
      (t.response.truncated || t.status_accepted == false) && code == CURLE_WRITE_ERROR;
  if (code != CURLE_OK && !cut_short) {
    switch (code) {
      case CURLE_ABORTED_BY_CALLBACK:
        if (ctx && ctx->Done()) return std::unexpected(ContextError(*ctx));
        return std::unexpected(Fail(HttpErrorKind::kCancelled, "stopped by caller"));
      case CURLE_OPERATION_TIMEDOUT:
        return std::unexpected(Fail(HttpErrorKind::kTimeout, curl_easy_strerror(code)));
      case CURLE_FILESIZE_EXCEEDED:
        return std::unexpected(Fail(HttpErrorKind::kTooLarge, "answer too large"));
      case CURLE_UNSUPPORTED_PROTOCOL:
      case CURLE_URL_MALFORMAT:
        return std::unexpected(Fail(HttpErrorKind::kBadRequest, curl_easy_strerror(code)));
      default:
        return std::unexpected(Fail(HttpErrorKind::kNetwork, curl_easy_strerror(code)));
    }
  }
  long status = 0;
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
  // A redirect status without a Location points nowhere: it is an ordinary
  // answer, as HTTP clients that follow redirects treat it too.
  const std::optional<std::string> location = t.response.Header("Location");
  if (IsRedirect(status) && location && !location->empty()) {
    return std::unexpected(Fail(HttpErrorKind::kRedirect, "redirect refused"));
  }
  t.response.status = int(status);
  return std::move(t.response);
}

}  // namespace

std::optional<std::string> HttpResponse::Header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (EqualsIgnoreCase(n, name)) return v;
  }
  return std::nullopt;
}

std::shared_ptr<HttpsTransport> NewCurlTransport(CurlTransportOptions options) {
  std::string pem;
  if (options.ca_file.empty()) {
    // Without roots the service connection does not start either; libcurl's
    // own default is all that is left here.
    if (auto roots = SystemTrustRoots()) pem = std::move(roots->pem);
  }
  return std::make_shared<CurlTransport>(std::move(options.ca_file), std::move(pem),
                                         std::move(options.connect_to));
}

HttpResult FakeHttpsTransport::Do(const std::shared_ptr<Context>& ctx, const HttpRequest& request) {
  {
    corva::MutexLock lock(mu_);
    requests_.push_back(request);
  }
  if (ctx && ctx->Done()) return std::unexpected(ContextError(*ctx));
  if (!handler_) {
    HttpResponse ok;
    ok.status = 200;
    return ok;
  }
  return handler_(request);
}

std::vector<HttpRequest> FakeHttpsTransport::Requests() const {
  corva::MutexLock lock(mu_);
  return requests_;
}

}  // namespace net
