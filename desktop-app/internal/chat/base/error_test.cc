/*
 * Checks that failures shrink to the fixed user texts and that the verification test looks at
 * structured details rather than at message wording. The expected texts are spelled out here
 * instead of taken from the constants, so a changed user text fails a test.
 */
#include "desktop-app/internal/chat/base/error.h"

#include <gtest/gtest.h>

#include "api/google/rpc/error_details.pb.h"
#include "api/google/rpc/status.pb.h"

namespace chat {
namespace {

// Builds a status whose serialized details hold two ErrorInfo entries. The first is a decoy with
// the wanted reason under a foreign domain, so a reader that takes the first entry, or ignores the
// domain, gives a wrong answer in the tests below.
grpc::Status WithReason(grpc::StatusCode code, const std::string& domain,
                        const std::string& reason) {
  google::rpc::Status st;
  st.set_code(code);
  google::rpc::ErrorInfo other;
  other.set_domain("other.domain");
  other.set_reason("EMAIL_VERIFICATION_REQUIRED");
  st.add_details()->PackFrom(other);
  google::rpc::ErrorInfo info;
  info.set_domain(domain);
  info.set_reason(reason);
  st.add_details()->PackFrom(info);
  // The third argument carries the binary details as a serialized google.rpc.Status, which repeats
  // the code of the outer status.
  return grpc::Status(code, "detail from the server", st.SerializeAsString());
}

// Messages such as "x" and "leaked server text" must not show up in the result. The last two rows
// show that texts of our own are flattened as well.
TEST(SafeTest, ReducesToTheFixedTexts) {
  struct Case {
    Error error;
    std::string want;
  };
  const std::vector<Case> cases = {
      {Error::Deadline(), "Request timed out. Try again"},
      {Error::FromStatus({grpc::StatusCode::DEADLINE_EXCEEDED, "x"}),
       "Request timed out. Try again"},
      {Error::FromStatus({grpc::StatusCode::UNAVAILABLE, "x"}),
       "Can't reach Corvamesh. Check your connection"},
      {Error::FromStatus({grpc::StatusCode::UNAUTHENTICATED, "x"}),
       "Something went wrong. Try again"},
      {Error::FromStatus({grpc::StatusCode::CANCELLED, "x"}), "Something went wrong. Try again"},
      {Error::FromStatus({grpc::StatusCode::INTERNAL, "leaked server text"}),
       "Something went wrong. Try again"},
      {Error::Text("Sign in to continue"), "Something went wrong. Try again"},
      {Error::Text("Conversation unavailable"), "Something went wrong. Try again"},
  };
  for (const auto& c : cases) EXPECT_EQ(Safe(c.error), c.want);
}

TEST(AuthSafeTest, LetsTheSentinelsThrough) {
  for (const std::string kept :
       {"Sign in to continue", "Sign in with your password to verify your email",
        "Email verification is already in progress",
        "Your verification session ended. Sign in again",
        "Your email is already verified. Sign in again", "API connection unavailable"}) {
    EXPECT_EQ(AuthSafe(Error::Text(kept)).text(), kept);
  }
  EXPECT_EQ(AuthSafe(Error::Text("Conversation unavailable")).text(),
            "Something went wrong. Try again");
  // The message equals a sentinel but arrives inside a status, so the code alone decides and the
  // text for UNAVAILABLE comes out.
  EXPECT_EQ(
      AuthSafe(Error::FromStatus({grpc::StatusCode::UNAVAILABLE, "Sign in to continue"})).text(),
      "Can't reach Corvamesh. Check your connection");
}

TEST(EmailVerificationRequiredTest, NeedsCodeAndAuthReason) {
  EXPECT_TRUE(EmailVerificationRequired(Error::FromStatus(WithReason(
      grpc::StatusCode::PERMISSION_DENIED, "auth.tembrix", "EMAIL_VERIFICATION_REQUIRED"))));
  EXPECT_FALSE(EmailVerificationRequired(Error::FromStatus(WithReason(
      grpc::StatusCode::UNAUTHENTICATED, "auth.tembrix", "EMAIL_VERIFICATION_REQUIRED"))));
  // Both entries now have the foreign domain, so the reason matches twice and still does not
  // count.
  EXPECT_FALSE(EmailVerificationRequired(Error::FromStatus(WithReason(
      grpc::StatusCode::PERMISSION_DENIED, "other.domain", "EMAIL_VERIFICATION_REQUIRED"))));
  // Here the reason stands only in the message and there are no details to read.
  EXPECT_FALSE(EmailVerificationRequired(
      Error::FromStatus({grpc::StatusCode::PERMISSION_DENIED, "EMAIL_VERIFICATION_REQUIRED"})));
}

}  // namespace
}  // namespace chat
