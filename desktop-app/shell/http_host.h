// The loopback HTTP transport of the page bridge, for browser end-to-end
// tests and page development only; the shipped program never starts it.
//
// It listens on 127.0.0.1 at a random port and answers only requests whose
// Host header is that address and port (421 otherwise), so a web page
// whose name has been rebound to 127.0.0.1 reaches nothing:
//   GET /<file>                   the embedded page's files ("/": the page);
//                                 the page reads the token from the URL's
//                                 fragment ("#token=T"), which no request
//                                 carries
//   POST /bridge                  body: a bridge message; answer: the reply
//                                 JSON
//   GET /events                   Server-Sent Events, one per backend event:
//                                 "event: <name>\ndata: <payload json>\n\n"
// The bridge and the events require the header "X-Corva-Token: T"; the
// token is never read from a cookie or the URL. A missing or wrong token,
// or an Origin header other than this host's own, is answered with 403.
// Every file carries the page's Content-Security-Policy.
//
// A page sends "X-Corva-Page: <id of this page load>" with its requests: a
// new id starts a new bridge session (the calls of the page before it are
// cancelled, and events wait for the new page's ready message). Requests
// without it use the current session. Only the newest page load gets
// events: its session ends the event streams of earlier ones, which are
// refused with 409 when they come back. Events emitted before the page's
// ready message (or while no event stream is connected) are queued and
// sent in order later.
#ifndef CORVAMESH_DESKTOP_APP_SHELL_HTTP_HOST_H_
#define CORVAMESH_DESKTOP_APP_SHELL_HTTP_HOST_H_

#include <expected>
#include <memory>
#include <string>

#include "desktop-app/shell/assets.h"
#include "desktop-app/shell/bridge.h"
#include "desktop-app/shell/events.h"
#include "internal/status/status.h"

namespace shell {

class HttpHost {
 public:
  // Binds and starts serving on a thread of its own.
  [[nodiscard]] static corva::Result<std::unique_ptr<HttpHost>> Start(
      std::shared_ptr<Bridge> bridge, Events* events, const AssetTable* assets);
  // Stops serving, cancels calls in flight and waits for the server thread.
  ~HttpHost();

  int port() const;
  const std::string& token() const;
  // "http://127.0.0.1:PORT/#token=T"
  std::string Url() const;

  struct Impl;

 private:
  explicit HttpHost(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace shell

#endif  // CORVAMESH_DESKTOP_APP_SHELL_HTTP_HOST_H_
