#include "internal/status/status.h"

#include <gtest/gtest.h>

namespace corva {
namespace {

TEST(ErrorTest, KindCodeAndText) {
  struct Case {
    const char* name;
    Error error;
    Error::Kind kind;
    grpc::StatusCode code;
    std::string text;
  };
  const Case cases[] = {
      {"status", Error::FromStatus({grpc::StatusCode::UNAVAILABLE, "server text"}),
       Error::Kind::kStatus, grpc::StatusCode::UNAVAILABLE, ""},
      {"deadline", Error::Deadline(), Error::Kind::kDeadline, grpc::StatusCode::OK, ""},
      {"text", Error::Text("Sign in to continue"), Error::Kind::kText, grpc::StatusCode::OK,
       "Sign in to continue"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.kind(), c.kind) << c.name;
    EXPECT_EQ(c.error.code(), c.code) << c.name;
    EXPECT_EQ(c.error.text(), c.text) << c.name;
  }
  // A server message is never taken for a text of our own.
  EXPECT_FALSE(Error::FromStatus({grpc::StatusCode::INTERNAL, "refused"}).Is("refused"));
  EXPECT_TRUE(Error::Text("refused").Is("refused"));
  EXPECT_FALSE(Error::Text("refused").Is("refuse"));
}

TEST(FromGrpcTest, OkIsAValueAndAnythingElseKeepsItsStatus) {
  EXPECT_TRUE(FromGrpc(grpc::Status::OK).has_value());
  Result<> failed = FromGrpc({grpc::StatusCode::PERMISSION_DENIED, "no", "details"});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), Error::Kind::kStatus);
  EXPECT_EQ(failed.error().code(), grpc::StatusCode::PERMISSION_DENIED);
  EXPECT_EQ(failed.error().status().error_details(), "details");
}

}  // namespace
}  // namespace corva
