// The request Context lives in desktop-app/internal/net, in namespace net;
// this header gives it to the backend's files under the name they use.
#ifndef CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_BASE_CONTEXT_H_
#define CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_BASE_CONTEXT_H_

#include "desktop-app/internal/net/context.h"  // IWYU pragma: export

namespace chat {
using net::Context;
}  // namespace chat

#endif  // CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_BASE_CONTEXT_H_
