// The backend's error value and the one reduction of failures to the fixed
// user texts.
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
#include <utility>

#include <grpcpp/support/status.h>

#include "desktop-app/internal/chat/base/texts.h"

namespace chat {

class Error {
 public:
  enum class Kind { kStatus, kDeadline, kText };

  // A failed gRPC call (status must not be OK).
  static Error FromStatus(grpc::Status status);
  // A context's deadline passed before or while the work ran.
  static Error Deadline();
  // A text of our own.
  static Error Text(std::string_view text);

  Kind kind() const { return kind_; }
  // The gRPC code; OK for a deadline or a text.
  grpc::StatusCode code() const { return status_.error_code(); }
  const grpc::Status& status() const { return status_; }
  // The text of a kText error; empty otherwise.
  const std::string& text() const { return text_; }
  bool Is(std::string_view text) const { return kind_ == Kind::kText && text_ == text; }

 private:
  Error(Kind kind, grpc::Status status, std::string text)
      : kind_(kind), status_(std::move(status)), text_(std::move(text)) {}
  Kind kind_;
  grpc::Status status_;
  std::string text_;
};

// A value or the Error of a failure. A class rather than an alias so that a
// result nobody reads is a compiler warning.
template <class T = void>
class [[nodiscard]] Result : public std::expected<T, Error> {
 public:
  using Base = std::expected<T, Error>;
  using Base::Base;
  Result() = default;
  Result(Base base) : Base(std::move(base)) {}  // NOLINT: same value
};

// The sentinel "Sign in to continue" as an error.
inline std::unexpected<Error> ErrSignIn() { return std::unexpected(Error::Text(texts::kSignIn)); }

// The gRPC status of a call as a Result.
Result<> FromGrpc(const grpc::Status& status);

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
