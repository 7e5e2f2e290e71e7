// Helpers of the bound operations of attachments, message operations, polls
// and account security: failures as the page's text, and lengths in code
// points.
#ifndef CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_OP_HELPERS_H_
#define CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_OP_HELPERS_H_

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "desktop-app/internal/chat/error.h"

namespace chat::opargs {

inline std::unexpected<std::string> Fail(std::string_view text) {
  return std::unexpected(std::string(text));
}

// The page's text of a failure that `call` (or snapshot, authCurrent)
// already reduced to a fixed text.
inline std::unexpected<std::string> Fail(const Error& error) {
  return Fail(error.kind() == Error::Kind::kText ? error.text() : safe(error));
}

// The number of code points of UTF-8 text (each byte that does not continue
// a sequence starts one).
inline size_t CodePoints(std::string_view text) {
  size_t n = 0;
  for (char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

}  // namespace chat::opargs

#endif  // CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_OP_HELPERS_H_
