// The chat backend's side of the status type (internal/status/status.h):
// the sign-in sentinel and the one reduction of failures to the fixed user
// texts.
//
// A failure inside the backend is either a gRPC status from the service, a
// context whose deadline passed, or a text of our own (a fixed user text or
// a sentinel such as texts::kSignIn). Only `Safe` and `AuthSafe` turn one
// into what the page sees, so no server message or detail ever reaches it.
#ifndef CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_BASE_ERROR_H_
#define CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_BASE_ERROR_H_

#include <expected>
#include <string>
#include <string_view>

#include "desktop-app/internal/chat/base/texts.h"
#include "internal/status/status.h"

namespace chat {

// The backend's status type, product-agnostic in internal/status, under
// the names every file of the backend already uses.
using corva::Error;
using corva::FromGrpc;
using corva::Result;

// The sentinel "Sign in to continue" as an error.
inline std::unexpected<Error> ErrSignIn() { return std::unexpected(Error::Text(texts::kSignIn)); }

// A failure with one of our own texts.
inline std::unexpected<Error> ErrText(std::string_view text) {
  return std::unexpected(Error::Text(text));
}

// The general reduction: "Request timed out. Try again" for a passed deadline
// or DEADLINE_EXCEEDED, "Can't reach Corvamesh. Check your connection" for
// UNAVAILABLE, "Something went wrong. Try again" for everything else, texts
// of our own included.
std::string Safe(const Error& error);

// The filter of the sign-in operations: the five sign-in sentinels
// ("Sign in to continue" and the four e-mail verification texts) and
// "API connection unavailable" pass unchanged; everything else goes through
// `Safe`. The result is always a kText error.
Error AuthSafe(const Error& error);

// True exactly when the status is PERMISSION_DENIED and its auth reason is
// "EMAIL_VERIFICATION_REQUIRED".
bool EmailVerificationRequired(const Error& error);

}  // namespace chat

#endif  // CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_BASE_ERROR_H_
