/*
 * Parses the status's binary details as a google.rpc.Status and walks its entries in order.
 */
#include "internal/errors/errors.h"

#include "api/google/rpc/error_details.pb.h"
#include "api/google/rpc/status.pb.h"

namespace errors {

std::string StatusReason(const grpc::Status& status) {
  if (status.ok() || status.error_details().empty()) return "";
  google::rpc::Status detail;
  if (!detail.ParseFromString(status.error_details())) return "";
  for (const auto& any : detail.details()) {
    if (!any.Is<google::rpc::ErrorInfo>()) continue;
    google::rpc::ErrorInfo info;
    // An entry that does not unpack is passed over, so a later one can still give the reason.
    if (!any.UnpackTo(&info)) continue;
    if (info.domain() == kAuthDomain) return info.reason();
  }
  return "";
}

}  // namespace errors
