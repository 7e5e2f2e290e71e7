/*
 * Checks StatusReason against statuses built the way a server sends them: WithDetails packs each
 * Detail into a google.rpc.Status and serializes it into the gRPC status's binary details. The
 * table covers the choice among decoded entries, and the second test covers statuses with nothing
 * to decode.
 */
#include "internal/errors/errors.h"

#include <gtest/gtest.h>

#include <google/protobuf/duration.pb.h>

#include "api/google/rpc/error_details.pb.h"
#include "api/google/rpc/status.pb.h"

namespace errors {
namespace {

struct Detail {
  bool info;  // an ErrorInfo, else a detail of another type
  std::string domain;
  std::string reason;
};

// The order of `details` is kept, which the first-match cases depend on. A Duration plays the
// other type: its type URL is not ErrorInfo's, so StatusReason skips it, and the domain and reason
// of such a Detail go unused.
grpc::Status WithDetails(grpc::StatusCode code, const std::vector<Detail>& details) {
  google::rpc::Status st;
  st.set_code(code);
  st.set_message("server text");
  for (const auto& d : details) {
    if (d.info) {
      google::rpc::ErrorInfo info;
      info.set_domain(d.domain);
      info.set_reason(d.reason);
      st.add_details()->PackFrom(info);
    } else {
      google::protobuf::Duration other;
      other.set_seconds(5);
      st.add_details()->PackFrom(other);
    }
  }
  return grpc::Status(code, "server text", st.SerializeAsString());
}

TEST(StatusReasonTest, Table) {
  struct Case {
    std::string name;
    std::vector<Detail> details;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"no details", {}, ""},
      {"auth domain",
       {{true, "auth.tembrix", "EMAIL_VERIFICATION_REQUIRED"}},
       "EMAIL_VERIFICATION_REQUIRED"},
      {"other domain first",
       {{true, "billing.tembrix", "QUOTA"}, {true, "auth.tembrix", "EMAIL_VERIFICATION_REQUIRED"}},
       "EMAIL_VERIFICATION_REQUIRED"},
      {"other type first",
       {{false, "", ""}, {true, "auth.tembrix", "PROVIDER_EMAIL_UNVERIFIED"}},
       "PROVIDER_EMAIL_UNVERIFIED"},
      {"first auth detail wins even when empty",
       {{true, "auth.tembrix", ""}, {true, "auth.tembrix", "EMAIL_VERIFICATION_REQUIRED"}},
       ""},
      {"domain must match exactly",
       {{true, "AUTH.TEMBRIX", "X"}, {true, "auth.tembrix.", "Y"}},
       ""},
      {"only other domains", {{true, "other", "EMAIL_VERIFICATION_REQUIRED"}}, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(StatusReason(WithDetails(grpc::StatusCode::PERMISSION_DENIED, c.details)), c.want)
        << c.name;
  }
}

// Each line leaves StatusReason by an early return: an OK status, empty details, then bytes that
// fail to parse, since the low three bits of 0xff give 7, which is no protobuf wire type.
TEST(StatusReasonTest, NoStatusDetail) {
  EXPECT_EQ(StatusReason(grpc::Status::OK), "");
  EXPECT_EQ(StatusReason(grpc::Status(grpc::StatusCode::PERMISSION_DENIED, "x")), "");
  EXPECT_EQ(
      StatusReason(grpc::Status(grpc::StatusCode::PERMISSION_DENIED, "x", "\xff\xfe garbage")), "");
}

}  // namespace
}  // namespace errors
