// Identifiers between the page and the service: the page sends them as
// decimal text and receives them as decimal text.
//
// All functions are pure and thread-safe.
#ifndef CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_BASE_IDS_H_
#define CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_BASE_IDS_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "desktop-app/internal/chat/base/error.h"

namespace chat {

// The failure text of ParseId (an Error::Text); every caller replaces it with its own.
inline constexpr std::string_view kInvalidID = "invalid id";

// A positive identifier from the page: base-10 text of a signed 64-bit value
// with an optional leading "+" or "-" and leading zeros allowed, no white
// space, and a value greater than 0. Anything else fails with kInvalidID.
// Looser than WorkspaceNumber (helpers.h) because the conversation views
// hand back identifiers in whatever form the page stored them.
[[nodiscard]] Result<int64_t> ParseId(std::string_view text);

// Empty text for 0, else the decimal text of `value`. The page treats an
// empty identifier as "none", so fields that the service leaves at 0 for
// "none" use this form.
std::string DecimalOrEmpty(int64_t value);

}  // namespace chat

#endif  // CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_BASE_IDS_H_
