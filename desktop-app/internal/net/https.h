// The one HTTPS client interface of the backend, shared by every caller that
// talks HTTPS rather than gRPC (Google's token endpoint, storage uploads, the
// bots API, updates).
//
// A transport sends one request and returns the whole answer, or an error
// value. It never follows a redirect, speaks only https, bounds every
// request in time and every answer body in size, and stops at once when the
// caller's Context is cancelled.
#ifndef CORVAMESH_DESKTOP_APP_INTERNAL_NET_HTTPS_H_
#define CORVAMESH_DESKTOP_APP_INTERNAL_NET_HTTPS_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop-app/internal/net/context.h"
#include "internal/threads/mutex.h"

namespace net {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpProgress {
  uint64_t upload_total = 0;  // 0 while unknown
  uint64_t uploaded = 0;
  uint64_t download_total = 0;  // 0 while unknown
  uint64_t downloaded = 0;
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;  // must be https
  // Sent in this order. A name or value holding CR, LF or NUL is refused
  // (kBadRequest), so a caller can never smuggle a second header or request.
  HttpHeaders headers;
  // Sent when non-empty (with a Content-Length). No Content-Type is added:
  // give one in `headers` when the body needs it.
  std::string body;
  // Limit of the whole request, connection and TLS included; the nearer of
  // this and the Context's deadline applies. Zero or negative: only the
  // Context's deadline.
  std::chrono::milliseconds timeout{30000};
  // The largest answer body accepted. A longer body fails with kTooLarge, or,
  // with `truncate_body`, is cut at this size and the transfer stopped.
  size_t max_response_bytes = 1 << 20;
  bool truncate_body = false;
  // Ignore the proxy that the environment names (https_proxy and friends).
  bool no_proxy = false;
  // When set, the answer body goes here chunk by chunk instead of into
  // HttpResponse::body (the size limit still applies); returning false stops
  // the transfer with kCancelled.
  std::function<bool(std::string_view chunk)> sink;
  // With a sink: asked once with the final answer's status before its first
  // body byte would reach the sink. An answer whose status it refuses keeps
  // its body away from the sink: the transfer stops there and the answer
  // comes back with its status and headers and an empty body. Unset: every
  // status is accepted.
  std::function<bool(int status)> accept_status;
  // Called from time to time while the request runs; returning false stops
  // it with kCancelled.
  std::function<bool(const HttpProgress&)> progress;
};

struct HttpResponse {
  int status = 0;
  HttpHeaders headers;     // of the final answer, in the order received
  std::string body;        // empty when the request had a sink
  bool truncated = false;  // the body was cut at max_response_bytes

  // The first value of a header, the name compared without regard to case.
  std::optional<std::string> Header(std::string_view name) const;
};

enum class HttpErrorKind {
  kBadRequest,  // the request cannot be made: bad URL, not https, bad header
  kCancelled,   // the Context was cancelled, or a hook asked to stop
  kTimeout,     // the request's time-out or the Context's deadline passed
  kRedirect,    // the server redirected: 301, 302, 303, 307 or 308 with a Location
  kTooLarge,    // the answer body is longer than max_response_bytes
  kNetwork,     // anything else on the way: DNS, connection, TLS, protocol
};

struct HttpError {
  HttpErrorKind kind;
  // A technical one-line reason for developers. It never holds request or
  // answer content, but is not meant for the page either.
  std::string detail;
};

using HttpResult = std::expected<HttpResponse, HttpError>;

class HttpsTransport {
 public:
  virtual ~HttpsTransport() = default;

  // Sends `request` and blocks until the whole answer has arrived, the
  // request failed, or `ctx` (may be null: no cancellation, no deadline) was
  // cancelled or passed its deadline. Any HTTP status other than a redirect
  // is a response, not an error; a redirect status without a Location (or
  // with an empty one) is a response too. Safe to call from several threads at once.
  virtual HttpResult Do(const std::shared_ptr<Context>& ctx, const HttpRequest& request) = 0;
};

struct CurlTransportOptions {
  // PEM file of the trusted roots. Empty: SystemTrustRoots() of
  // trust_roots.h, read when the transport is made.
  std::string ca_file;
  // Development runs only: libcurl connect-to entries
  // ("HOST:PORT:CONNECT-HOST:CONNECT-PORT") that send the connections for
  // HOST:PORT somewhere else, such as a storage host to a local stand-in.
  // The URL, and so the host name that TLS verifies, stay as they are.
  std::vector<std::string> connect_to;
};

// The libcurl transport: TLS 1.2 or newer with the peer and host name
// verified. One connection per request; nothing is shared between requests.
std::shared_ptr<HttpsTransport> NewCurlTransport(CurlTransportOptions options = {});

// A transport for tests: records every request and answers it with
// `handler`, or with a 200 and an empty body when there is none.
class FakeHttpsTransport : public HttpsTransport {
 public:
  using Handler = std::function<HttpResult(const HttpRequest&)>;

  FakeHttpsTransport() = default;
  explicit FakeHttpsTransport(Handler handler) : handler_(std::move(handler)) {}

  HttpResult Do(const std::shared_ptr<Context>& ctx, const HttpRequest& request) override;

  // Copies of the requests received so far, in order.
  std::vector<HttpRequest> Requests() const;

 private:
  Handler handler_;
  mutable corva::Mutex mu_;
  std::vector<HttpRequest> requests_ CORVA_GUARDED_BY(mu_);
};

}  // namespace net

#endif  // CORVAMESH_DESKTOP_APP_INTERNAL_NET_HTTPS_H_
