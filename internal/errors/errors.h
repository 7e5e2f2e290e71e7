// Reading the machine-readable reason of a service error.
#ifndef CORVAMESH_INTERNAL_ERRORS_ERRORS_H_
#define CORVAMESH_INTERNAL_ERRORS_ERRORS_H_

#include <string>
#include <string_view>

#include <grpcpp/support/status.h>

namespace errors {

// The domain of the service's authentication errors.
inline constexpr std::string_view kAuthDomain = "auth.tembrix";

// The reason of the first google.rpc.ErrorInfo among the status details
// whose domain is exactly kAuthDomain, even when that reason is empty.
// Details of other types or domains are skipped. An OK status, a status
// without details, or details that do not decode give empty text.
std::string StatusReason(const grpc::Status& status);

}  // namespace errors

#endif  // CORVAMESH_INTERNAL_ERRORS_ERRORS_H_
