/*
 * Reduces a backend failure to a fixed user text by its kind and gRPC code, so the status message
 * is never copied out. AuthSafe tries its sentinels first and hands what is left to Safe.
 */
#include "desktop-app/internal/chat/base/error.h"

#include <array>

#include "desktop-app/internal/chat/base/texts.h"
#include "internal/errors/errors.h"

namespace chat {

std::string Safe(const Error& error) {
  if (error.kind() == Error::Kind::kDeadline ||
      error.code() == grpc::StatusCode::DEADLINE_EXCEEDED) {
    return std::string(texts::kTimedOut);
  }
  if (error.code() == grpc::StatusCode::UNAVAILABLE) return std::string(texts::kUnreachable);
  return std::string(texts::kSomethingWrong);
}

Error AuthSafe(const Error& error) {
  static constexpr std::array<std::string_view, 5> kSentinels = {
      texts::kSignIn, texts::kVerifyWithPassword, texts::kVerificationBusy,
      texts::kVerificationEnded, texts::kAlreadyVerified};
  for (auto sentinel : kSentinels) {
    if (error.Is(sentinel)) return Error::Text(sentinel);
  }
  if (error.Is(texts::kNoConnection)) return error;
  return Error::Text(Safe(error));
}

// The reason is read last, so a failure that is no status, or has another code, stops before its
// details are looked at.
bool EmailVerificationRequired(const Error& error) {
  return error.kind() == Error::Kind::kStatus &&
         error.code() == grpc::StatusCode::PERMISSION_DENIED &&
         errors::StatusReason(error.status()) == "EMAIL_VERIFICATION_REQUIRED";
}

}  // namespace chat
