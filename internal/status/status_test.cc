/*
 * Checks how an Error is built, compared and printed, and how a Result carries one. The
 * comparisons lean on pairs that differ in a single respect: the kind, the gRPC code, the message
 * or a letter of the text. FromGrpc is tested apart, for a success and for a status whose details
 * must come through.
 */
#include "internal/status/status.h"

#include <gtest/gtest.h>

#include <sstream>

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
  // Is compares whole texts, so a prefix is no match.
  EXPECT_FALSE(Error::Text("refused").Is("refuse"));
}

TEST(FromGrpcTest, OkIsAValueAndAnythingElseKeepsItsStatus) {
  EXPECT_TRUE(FromGrpc(grpc::Status::OK).has_value());
  // The third argument is the details, which neither printing nor comparing looks at; they survive
  // because the Error holds the entire status.
  Result<> failed = FromGrpc({grpc::StatusCode::PERMISSION_DENIED, "no", "details"});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), Error::Kind::kStatus);
  EXPECT_EQ(failed.error().code(), grpc::StatusCode::PERMISSION_DENIED);
  EXPECT_EQ(failed.error().status().error_details(), "details");
}

// The shell, the wiring and the page's answers fail with texts of our own
// and are read and tested by them: a text compares equal only to an error of
// that text, never to a server's message or to another kind.
TEST(ErrorTest, ComparesAndPrintsByWhatItIs) {
  Result<int> failed = Unexpected("no page");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), Error::Kind::kText);
  EXPECT_TRUE(failed.error() == "no page");
  EXPECT_FALSE(failed.error() == "no pag");
  EXPECT_FALSE(Error::FromStatus({grpc::StatusCode::INTERNAL, "no page"}) == "no page");
  // A deadline's text is empty too, so the kind check in Is is what keeps it from equalling "".
  EXPECT_FALSE(Error::Deadline() == "");

  EXPECT_TRUE(Error::Text("a") == Error::Text("a"));
  EXPECT_FALSE(Error::Text("a") == Error::Text("b"));
  // Text, code and message are all equal here (empty, OK, empty), so the kind alone tells these
  // two apart.
  EXPECT_FALSE(Error::Text("") == Error::Deadline());
  EXPECT_TRUE(Error::FromStatus({grpc::StatusCode::INTERNAL, "x"}) ==
              Error::FromStatus({grpc::StatusCode::INTERNAL, "x"}));
  EXPECT_FALSE(Error::FromStatus({grpc::StatusCode::INTERNAL, "x"}) ==
               Error::FromStatus({grpc::StatusCode::INTERNAL, "y"}));
  EXPECT_FALSE(Error::FromStatus({grpc::StatusCode::INTERNAL, "x"}) ==
               Error::FromStatus({grpc::StatusCode::UNAVAILABLE, "x"}));

  EXPECT_TRUE(Result<int>(1) == Result<int>(1));
  EXPECT_FALSE(Result<int>(1) == Result<int>(2));
  // A value and an error differ even where the error's text reads like the value.
  EXPECT_FALSE(Result<int>(1) == Result<int>(Unexpected("1")));
  EXPECT_TRUE(Result<>(Unexpected("a")) == Result<>(Unexpected("a")));
  EXPECT_FALSE(Result<>(Unexpected("a")) == Result<>());

  auto printed = [](const Error& e) {
    std::ostringstream out;
    out << e;
    return out.str();
  };
  EXPECT_EQ(printed(Error::Text("no page")), "no page");
  EXPECT_EQ(printed(Error::Deadline()), "deadline exceeded");
  // The code prints as its number; UNAVAILABLE is 14.
  EXPECT_EQ(printed(Error::FromStatus({grpc::StatusCode::UNAVAILABLE, "down"})), "status 14: down");
}

}  // namespace
}  // namespace corva
