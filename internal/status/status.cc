/*
 * Builds the three kinds of Error, each with an empty text or an OK status in the field it does
 * not use, prints them, and turns a gRPC status into a Result.
 */
#include "internal/status/status.h"

namespace corva {

Error Error::FromStatus(grpc::Status status) { return Error(Kind::kStatus, std::move(status), ""); }

Error Error::Deadline() { return Error(Kind::kDeadline, grpc::Status::OK, ""); }

Error Error::Text(std::string_view text) {
  return Error(Kind::kText, grpc::Status::OK, std::string(text));
}

std::ostream& operator<<(std::ostream& out, const Error& error) {
  switch (error.kind()) {
    case Error::Kind::kText:
      return out << error.text();
    case Error::Kind::kDeadline:
      return out << "deadline exceeded";
    case Error::Kind::kStatus:
      break;
  }
  return out << "status " << static_cast<int>(error.code()) << ": "
             << error.status().error_message();
}

Result<> FromGrpc(const grpc::Status& status) {
  // A default Result<> is a success; testing ok first keeps FromStatus to its rule of no OK
  // status.
  if (status.ok()) return {};
  return std::unexpected(Error::FromStatus(status));
}

}  // namespace corva
