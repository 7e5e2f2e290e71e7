// The HTTPS transport lives in desktop-app/internal/net, in namespace net;
// this header gives it to the backend's files under the names they use.
#ifndef CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_BASE_HTTPS_H_
#define CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_BASE_HTTPS_H_

#include "desktop-app/internal/chat/base/context.h"  // IWYU pragma: export
#include "desktop-app/internal/net/https.h"          // IWYU pragma: export

namespace chat {
using net::CurlTransportOptions;
using net::FakeHttpsTransport;
using net::HttpError;
using net::HttpErrorKind;
using net::HttpHeaders;
using net::HttpProgress;
using net::HttpRequest;
using net::HttpResponse;
using net::HttpResult;
using net::HttpsTransport;
using net::NewCurlTransport;
}  // namespace chat

#endif  // CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_BASE_HTTPS_H_
