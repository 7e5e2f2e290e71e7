// The backend's one status type: `Error`, the value of a failed step, and
// `Result`, a value or the Error of a failure.
//
// A failure is either a gRPC status from the service, a context whose
// deadline passed, or a text of our own (a fixed user text, a sentinel, or a
// one-line technical reason meant for developers). This library only carries
// a failure; what the user sees of it is decided by the layer that shows it
// (the chat backend's `Safe` and `AuthSafe`, the update manager's fixed
// texts), so no server message or technical reason reaches the page.
#ifndef CORVAMESH_INTERNAL_STATUS_STATUS_H_
#define CORVAMESH_INTERNAL_STATUS_STATUS_H_

#include <expected>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

#include <grpcpp/support/status.h>

namespace corva {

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

// A failure compares equal to a text when it is that text of our own (Is):
// the page's answers and the shell's failures are texts, and are read and
// tested by them.
inline bool operator==(const Error& error, std::string_view text) { return error.Is(text); }
// Two failures are equal when they are of one kind with the same text, or
// the same gRPC code and message.
inline bool operator==(const Error& a, const Error& b) {
  return a.kind() == b.kind() && a.text() == b.text() && a.code() == b.code() &&
         a.status().error_message() == b.status().error_message();
}

// The text of our own; for a gRPC status its code and message, for a
// deadline "deadline exceeded" (log lines and test failures only, never the
// page).
std::ostream& operator<<(std::ostream& out, const Error& error);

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

// Two results are equal when both hold equal values, or equal errors. (The
// comparison of std::expected would take one of them for a value to compare
// the other's with.)
template <class T>
bool operator==(const Result<T>& a, const Result<T>& b) {
  using Base = typename Result<T>::Base;
  return static_cast<const Base&>(a) == static_cast<const Base&>(b);
}

// The gRPC status of a call as a Result.
Result<> FromGrpc(const grpc::Status& status);

// The failure of a Result whose error is a text of our own (Error::Text).
inline std::unexpected<Error> Unexpected(std::string_view text) {
  return std::unexpected(Error::Text(text));
}

}  // namespace corva

#endif  // CORVAMESH_INTERNAL_STATUS_STATUS_H_
