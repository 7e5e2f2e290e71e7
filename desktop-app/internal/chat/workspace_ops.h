// Small helpers shared by the workspace operations' files: the page's
// failure values and the refusal of a call body.
#ifndef CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_WORKSPACE_OPS_H_
#define CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_WORKSPACE_OPS_H_

#include <expected>
#include <string>
#include <string_view>

#include "desktop-app/internal/chat/error.h"
#include "desktop-app/internal/chat/texts.h"

namespace chat::workspace {

// The page receives this text as the message of the rejected call.
inline std::unexpected<std::string> Fail(std::string_view text) {
  return std::unexpected(std::string(text));
}

// A failure of `call`, which already holds one of the fixed texts.
inline std::unexpected<std::string> Fail(const Error& error) {
  return Fail(error.kind() == Error::Kind::kText ? error.text() : safe(error));
}

// A call body that will not send its request (an unknown choice, an answer
// that does not confirm the change). `call` reduces it like any failure of
// a service call, so the page learns nothing beyond the fixed text.
inline std::unexpected<Error> Refuse() { return std::unexpected(Error::Text("refused")); }

}  // namespace chat::workspace

#endif  // CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_WORKSPACE_OPS_H_
