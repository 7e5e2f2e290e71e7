// The local service started in-process and called over TLS with the
// generated stubs, for what a client cannot see for itself.
#include "testing/localservice/local_service.h"

#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "api/google/rpc/error_details.pb.h"
#include "api/google/rpc/status.pb.h"
#include "api/v1/auth_service.grpc.pb.h"
#include "api/v1/chat_service.grpc.pb.h"
#include "api/v1/file_service.grpc.pb.h"
#include "api/v1/message_service.grpc.pb.h"
#include "api/v1/stream_service.grpc.pb.h"
#include "testing/localservice/control.h"
#include "testing/localservice/core.h"
#include "testing/localservice/demo.h"
#include "testing/localservice/history.h"

namespace corva::localservice {
namespace {

namespace v1 = api::v1;
using std::chrono::seconds;

// Used both as the deadline of calls made through Context() and as the limit for WaitForStreams().
// A stream read that never gets its event therefore ends after 10 seconds and fails its test
// instead of hanging the run.
constexpr auto kWait = std::chrono::milliseconds(10000);

// Makes a fresh context because gRPC allows one ClientContext per call, and returns it by pointer
// because the type can be neither copied nor moved. An empty token adds no authorization entry,
// which is what sign-in and refresh calls use. A temporary `Context(...).get()` lives until the
// end of its full expression, long enough for a blocking unary call; a stream needs the context
// held in a variable that outlives the reader.
std::unique_ptr<grpc::ClientContext> Context(const std::string& token = "") {
  auto ctx = std::make_unique<grpc::ClientContext>();
  ctx->set_deadline(std::chrono::system_clock::now() + kWait);
  if (!token.empty()) Authorize(ctx.get(), token);
  return ctx;
}

// Leaves sequence_id at zero so that Push() assigns the next number. The text is the mark by which
// a test recognises the event when it comes back.
v1::ChatEventResponse Pong(const std::string& text) {
  v1::ChatEventResponse e;
  e.set_pong(text);
  return e;
}

// GoogleTest builds a new fixture object for each test, so accounts, logs and scripted faults
// never carry over from one test to the next. service_ is declared first and so destroyed last,
// after the stubs and the channel that talk to it.
class LocalServiceTest : public ::testing::Test {
 protected:
  // The assertion comes before NewChannel() because that call needs a successful Start(). A fatal
  // failure here also makes GoogleTest skip the test body, so no test runs with null stubs.
  void SetUp() override {
    auto started = service_.Start();
    ASSERT_TRUE(started.has_value()) << started.error().text();
    channel_ = service_.NewChannel();
    auth_ = v1::AuthService::NewStub(channel_);
    stream_ = v1::StreamService::NewStub(channel_);
  }

  // Derives the e-mail address, user name and display name from one word, so names must differ
  // within a test or the result is 0. The defaults of NewUser leave the account verified, as
  // SignIn() requires, with the password "password123" that a later test signs in with.
  int64_t AddUser(const std::string& name) {
    NewUser fields;
    fields.email = name + "@example.test";
    fields.username = name;
    fields.name = name;
    return service_.AddUser(fields);
  }

  // The probe by which the tests learn whether a token is accepted: they look at the status code.
  // `out` is optional and is written on failure too, so check the status before relying on its
  // contents.
  grpc::Status GetMe(const std::string& token, v1::GetMeResponse* out = nullptr) {
    v1::GetMeResponse resp;
    grpc::Status st = auth_->GetMe(Context(token).get(), {}, &resp);
    if (out != nullptr) *out = resp;
    return st;
  }

  // Opens ChatEvent, reads `n` events, then cancels the call.
  std::vector<v1::ChatEventResponse> Read(const std::string& token, int64_t last_sequence_id,
                                          int n) {
    // Kept in a variable because the reader uses the context until Finish() returns.
    auto ctx = Context(token);
    v1::ChatEventRequest req;
    req.set_last_sequence_id(last_sequence_id);
    auto reader = stream_->ChatEvent(ctx.get(), req);
    std::vector<v1::ChatEventResponse> out;
    // The loop below compares the count before it calls Read(), so after the n-th event it stops
    // without waiting for another. If the stream ends or the deadline passes first, the result is
    // shorter than `n`, which is why callers check its size before indexing.
    v1::ChatEventResponse e;
    while (static_cast<int>(out.size()) < n && reader->Read(&e)) out.push_back(e);
    // A live stream stays open after the wanted events, so Finish() without this cancel would wait
    // for the stream to end or the deadline to pass. The status of Finish() is dropped because the
    // cancellation is deliberate.
    ctx->TryCancel();
    reader->Finish();
    return out;
  }

  LocalService service_;
  std::shared_ptr<grpc::Channel> channel_;
  std::unique_ptr<v1::AuthService::Stub> auth_;
  std::unique_ptr<v1::StreamService::Stub> stream_;
};

// Helpers that several services answer through: a slip at an edge shows
// in every method that uses them.
TEST(ServiceHelpers, CursorOffsetTakesOnlyTheCursorsItHandsOut) {
  // `want` is optional so that a refused cursor differs from offset 0: the empty cursor means the
  // start of the list and gives 0, while "bm1." has the right prefix but no number and gives
  // nothing.
  struct Case {
    const char* cursor;
    std::optional<size_t> want;
  } cases[] = {
      {"", 0},
      {"bm1.0", 0},
      {"bm1.42", 42},
      {"bm1.", std::nullopt},    // no position
      {"bm1.4x", std::nullopt},  // trailing text
      {"bm1.-1", std::nullopt},
      {"tl1.3", std::nullopt},  // another list's cursor
      {"42", std::nullopt},
      {"bm1", std::nullopt},
  };
  // The prefix includes the dot, so "bm1" is refused as well as cursors with a different prefix.
  for (const Case& c : cases) EXPECT_EQ(CursorOffset(c.cursor, "bm1."), c.want) << c.cursor;
}

// The window is half open: `from` is included and `to` is not. For 10 rows with the target at 5
// and two wanted on either side, from is 5 - 2 = 3 and to is 5 + 2 + 1 = 8; rows remain on both
// sides because 3 > 0 and 8 < 10. In the last row -4 becomes 0 and 500 becomes 100, giving 150 and
// 150 + 100 + 1 = 251.
TEST(ServiceHelpers, AroundPageStaysInsideTheListAndSaysWhatLiesBeyond) {
  struct Case {
    size_t size, pos;
    int before, after;
    size_t from, to;
    bool more_before, more_after;
  } cases[] = {
      {10, 5, 2, 2, 3, 8, true, true},            // room on both sides
      {10, 0, 3, 3, 0, 4, false, true},           // the oldest row
      {10, 9, 3, 3, 6, 10, true, false},          // the newest row
      {10, 5, 9, 9, 0, 10, false, false},         // asks for more than there is
      {1, 0, 0, 0, 0, 1, false, false},           // the target alone
      {300, 150, -4, 500, 150, 251, true, true},  // counts clamped to 0..100
  };
  for (const Case& c : cases) {
    const AroundWindow w = AroundPage(c.size, c.pos, c.before, c.after);
    EXPECT_EQ(w.from, c.from) << c.size << "/" << c.pos;
    EXPECT_EQ(w.to, c.to) << c.size << "/" << c.pos;
    EXPECT_EQ(w.more_before, c.more_before) << c.size << "/" << c.pos;
    EXPECT_EQ(w.more_after, c.more_after) << c.size << "/" << c.pos;
  }
}

TEST(ServiceHelpers, AroundSidesHoldTheWindowButTheTargetWithItsEndsAsCursors) {
  // Six messages, ids 10 to 15, oldest first.
  std::vector<v1::Message> stored(6);
  // Holds pointers into `stored`, which has its full size from the start. Growing that vector
  // after this point could reallocate it and leave these pointers dangling.
  std::vector<const v1::Message*> rows;
  for (size_t i = 0; i < stored.size(); ++i) {
    stored[i].set_message_id(static_cast<int64_t>(10 + i));
    rows.push_back(&stored[i]);
  }
  // Positions index the rows, so position 3 is id 13. With two before and one after, the window
  // covers ids 11 to 14; the target is left out of both sides, and the cursors are the window's
  // end ids, "11" and "14". When a side is empty the target's own id serves as that cursor, as
  // "10" does for position 0.
  struct Case {
    size_t pos;
    int before, after;
    std::vector<int64_t> want_before, want_after;
    bool more_before, more_after;
    std::string older, newer;
  } cases[] = {
      {3, 2, 1, {11, 12}, {14}, true, true, "11", "14"},
      {0, 5, 2, {}, {11, 12}, false, true, "10", "12"},  // the oldest: it is the first cursor
      {5, 1, 4, {14}, {}, true, false, "14", "15"},      // the newest: it is the last cursor
      {2, 0, 0, {}, {}, true, true, "12", "12"},         // the target alone
  };
  // Reduces a side to its ids, so that one comparison checks length, order and content, and a
  // mismatch prints readable numbers.
  auto ids = [](const google::protobuf::RepeatedPtrField<v1::Message>& side) {
    std::vector<int64_t> out;
    for (const v1::Message& m : side) out.push_back(m.message_id());
    return out;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("target " + std::to_string(c.pos));
    // A new response for each case, so fields written for an earlier target cannot satisfy or
    // spoil the checks below.
    v1::ListMessagesAroundResponse page;
    PutAroundSides(
        rows, c.pos, AroundPage(rows.size(), c.pos, c.before, c.after),
        [](const v1::Message& m, v1::Message* out) { *out = m; },
        [](const v1::Message& m) { return m.message_id(); }, page.mutable_messages_before(),
        page.mutable_messages_after(), &page);
    EXPECT_EQ(ids(page.messages_before()), c.want_before);
    EXPECT_EQ(ids(page.messages_after()), c.want_after);
    EXPECT_FALSE(page.has_target_message());  // the caller's to write
    EXPECT_EQ(page.has_more_before(), c.more_before);
    EXPECT_EQ(page.has_more_after(), c.more_after);
    EXPECT_EQ(page.older_cursor(), c.older);
    EXPECT_EQ(page.newer_cursor(), c.newer);
  }
}

TEST(ServiceHelpers, CodePointsCountsCharactersNotBytes) {
  EXPECT_EQ(CodePoints(""), 0u);
  EXPECT_EQ(CodePoints("abc"), 3u);
  // Six bytes but five characters. The hex escape ends at the "l" because that is not a hex digit;
  // a letter from a to f in that place would be read as part of the escape.
  EXPECT_EQ(CodePoints("h\xc3\xa9llo"), 5u);  // an e with an accent takes two bytes
  EXPECT_EQ(CodePoints("\xf0\x9f\x91\x8d\xf0\x9f\x91\x8d"), 2u);  // two four-byte emoji
}

// Builds each kind of token first, then sends them all through the same call. The codes separate
// two refusals: UNAUTHENTICATED for a token that stands for no current session, and
// PERMISSION_DENIED for a valid one whose session is still limited.
TEST_F(LocalServiceTest, BearerCheckRefusesEveryTokenButACurrentFullOne) {
  int64_t ada = AddUser("ada");
  SessionTokens good = service_.SignIn(ada);
  SessionTokens expired = service_.SignIn(ada);
  SessionTokens revoked = service_.SignIn(ada);
  {
    // Expire one session's token only: all of them, then refresh the others.
    service_.ExpireAccessTokens(ada);
    // Iterates over pointers so that the new access token lands in `good` and `revoked`
    // themselves; with copies both would keep their expired tokens. `expired` is left out on
    // purpose and keeps its old one.
    for (SessionTokens* t : {&good, &revoked}) {
      v1::RefreshTokenRequest req;
      req.set_refresh_token(t->refresh_token);
      v1::RefreshTokenResponse resp;
      ASSERT_TRUE(auth_->RefreshToken(Context().get(), req, &resp).ok());
      t->access_token = resp.access_token();
    }
  }
  // Done after the refresh, so this session's access token is otherwise current and only the
  // revocation can explain its refusal.
  service_.RevokeSession(revoked.session_id);

  // Under the default options a new e-mail sign-up gets a limited token until the address is
  // verified. AddUser() creates verified accounts, so this token has to come from the real call.
  v1::EmailSignUpRequest sign_up;
  sign_up.set_email("new@example.test");
  sign_up.set_username("newcomer");
  sign_up.set_name("New");
  sign_up.set_password("long enough");
  v1::EmailSignUpResponse limited;
  ASSERT_TRUE(auth_->EmailSignUp(Context().get(), sign_up, &limited).ok());
  ASSERT_EQ(limited.session_access(), v1::SESSION_ACCESS_EMAIL_VERIFICATION_REQUIRED);

  struct Case {
    const char* name;
    std::string token;
    grpc::StatusCode want;
  } cases[] = {
      {"current", good.access_token, grpc::StatusCode::OK},
      {"missing", "", grpc::StatusCode::UNAUTHENTICATED},
      {"unknown", "acc_0000", grpc::StatusCode::UNAUTHENTICATED},
      {"expired", expired.access_token, grpc::StatusCode::UNAUTHENTICATED},
      {"revoked", revoked.access_token, grpc::StatusCode::UNAUTHENTICATED},
      {"refresh token", good.refresh_token, grpc::StatusCode::UNAUTHENTICATED},
      {"limited", limited.access_token(), grpc::StatusCode::PERMISSION_DENIED},
  };
  for (const Case& c : cases) {
    v1::GetMeResponse me;
    EXPECT_EQ(GetMe(c.token, &me).error_code(), c.want) << c.name;
    // Only an accepted call returns a user, and the id shows that the token led to the right
    // account.
    if (c.want == grpc::StatusCode::OK) {
      EXPECT_EQ(me.user().user_id(), ada);
    }
  }
}

TEST_F(LocalServiceTest, RefreshRotatesTokensAndRetiresTheOldOnes) {
  SessionTokens t = service_.SignIn(AddUser("ada"));
  v1::RefreshTokenRequest req;
  req.set_refresh_token(t.refresh_token);
  v1::RefreshTokenResponse first;
  ASSERT_TRUE(auth_->RefreshToken(Context().get(), req, &first).ok());
  EXPECT_NE(first.refresh_token(), t.refresh_token);
  EXPECT_NE(first.access_token(), t.access_token);
  EXPECT_EQ(first.session_access(), v1::SESSION_ACCESS_FULL);

  // The same request is sent again on purpose: the refresh token in it was retired by the first
  // call.
  v1::RefreshTokenResponse again;
  EXPECT_EQ(auth_->RefreshToken(Context().get(), req, &again).error_code(),
            grpc::StatusCode::UNAUTHENTICATED);
  EXPECT_EQ(GetMe(t.access_token).error_code(), grpc::StatusCode::UNAUTHENTICATED);
  // Comes after the refused second refresh, so it also shows that presenting a retired refresh
  // token did not end the session.
  EXPECT_TRUE(GetMe(first.access_token()).ok());
}

TEST_F(LocalServiceTest, EmailVerificationUpgradesTheLimitedSession) {
  v1::EmailSignUpRequest sign_up;
  sign_up.set_email("grace@example.test");
  sign_up.set_username("grace");
  sign_up.set_name("Grace");
  sign_up.set_password("long enough");
  sign_up.set_device_id("device-1");
  v1::EmailSignUpResponse up;
  ASSERT_TRUE(auth_->EmailSignUp(Context().get(), sign_up, &up).ok());
  ASSERT_FALSE(up.access_token().empty());

  // A wrong code must cost nothing: the next attempt uses the same limited token with the right
  // code and has to succeed.
  v1::VerifyEmailRequest wrong;
  wrong.set_token("not the code");
  v1::VerifyEmailResponse resp;
  EXPECT_EQ(auth_->VerifyEmail(Context(up.access_token()).get(), wrong, &resp).error_code(),
            grpc::StatusCode::INVALID_ARGUMENT);

  v1::VerifyEmailRequest right;
  // No mail is sent in this setup, so the code is read through the service's test hook.
  right.set_token(service_.VerificationCode("grace@example.test"));
  ASSERT_TRUE(auth_->VerifyEmail(Context(up.access_token()).get(), right, &resp).ok());
  EXPECT_TRUE(resp.success());
  EXPECT_EQ(resp.user_id(), up.user_id());
  EXPECT_EQ(resp.session_access(), v1::SESSION_ACCESS_FULL);
  // Verification hands out a new access token rather than upgrading the one that was presented, so
  // a client has to store the token from this answer.
  EXPECT_NE(resp.access_token(), up.access_token());
  EXPECT_TRUE(GetMe(resp.access_token()).ok());
  // The limited token is spent; asking again finds the address verified.
  EXPECT_EQ(auth_->VerifyEmail(Context(resp.access_token()).get(), right, &resp).error_code(),
            grpc::StatusCode::FAILED_PRECONDITION);
}

TEST_F(LocalServiceTest, ResumptionReplaysExactlyTheMissedEvents) {
  int64_t ada = AddUser("ada");
  SessionTokens t = service_.SignIn(ada);
  int64_t base = 0;  // sign-in itself may have produced events
  // Takes the highest number so far as the resume point. Starting from 0 could let sign-in events
  // take some of the three places read below.
  for (const auto& e : service_.Events(ada)) base = std::max(base, e.sequence_id());
  for (const char* text : {"one", "two", "three"}) service_.Push(ada, Pong(text));

  std::vector<v1::ChatEventResponse> first = Read(t.access_token, base, 3);
  ASSERT_EQ(first.size(), 3u);
  EXPECT_EQ(first[2].pong(), "three");
  // Checks that the numbers rise, not that they are consecutive, since events for other users draw
  // from the same sequence.
  for (size_t i = 1; i < first.size(); ++i) {
    EXPECT_GT(first[i].sequence_id(), first[i - 1].sequence_id());
  }

  // Missed while disconnected.
  service_.Push(ada, Pong("four"));
  service_.Push(ada, Pong("five"));

  auto ctx = Context(t.access_token);
  v1::ChatEventRequest req;
  // Resumes from the last event actually read, as a reconnecting client would; "four" and "five"
  // have higher numbers and are due for replay.
  req.set_last_sequence_id(first.back().sequence_id());
  auto reader = stream_->ChatEvent(ctx.get(), req);
  // Without this wait "six" could be pushed before the stream is open and arrive as part of the
  // replay, leaving live delivery untested.
  ASSERT_TRUE(service_.WaitForStreams(ada, 1, kWait));
  service_.Push(ada, Pong("six"));  // live, after the replay
  std::vector<std::string> got;
  v1::ChatEventResponse e;
  while (got.size() < 3 && reader->Read(&e)) got.push_back(e.pong());
  EXPECT_EQ(got, (std::vector<std::string>{"four", "five", "six"}));
  // All three expected events have been read, so without this the next Read() would block until
  // the deadline. Ending the stream makes it return false, and the default status of
  // BreakStreams() is the UNAVAILABLE checked below.
  service_.BreakStreams(ada);
  EXPECT_FALSE(reader->Read(&e)) << "nothing was replayed twice: " << e.ShortDebugString();
  EXPECT_EQ(reader->Finish().error_code(), grpc::StatusCode::UNAVAILABLE);
}

// As on the hosted service, one sequence numbers every user's events: the
// numbers one user sees have gaps, and a resume point inside a gap replays
// the user's next event.
TEST_F(LocalServiceTest, EveryUsersEventsShareOneSequence) {
  int64_t ada = AddUser("ada");
  int64_t bob = AddUser("bob");
  SessionTokens t = service_.SignIn(ada);
  // If this push gets number n, Bob's gets n + 1 and Ada's next n + 2. The exact checks hold only
  // while nothing else causes an event between these three pushes.
  const int64_t first = service_.Push(ada, Pong("one"));
  const int64_t bobs = service_.Push(bob, Pong("for bob"));
  const int64_t second = service_.Push(ada, Pong("two"));
  EXPECT_EQ(bobs, first + 1);
  EXPECT_EQ(second, bobs + 1);
  // Resumes Ada's stream from Bob's number, one that she never received herself.
  std::vector<v1::ChatEventResponse> got = Read(t.access_token, bobs, 1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].pong(), "two");
  EXPECT_EQ(got[0].sequence_id(), second);
}

TEST_F(LocalServiceTest, FaultsFailTheNextCallsWithErrorInfoAndTheLogRecordsThem) {
  SessionTokens t = service_.SignIn(AddUser("ada"));
  Fault fault;
  fault.code = grpc::StatusCode::PERMISSION_DENIED;
  fault.message = "verify first";
  fault.reason = "EMAIL_VERIFICATION_REQUIRED";
  // Scripted under the short method name, while the log is queried further down with the full one;
  // both forms name the same method.
  service_.FailNext("AuthService/GetMe", 2, fault);

  std::vector<grpc::StatusCode> codes;
  std::string reason;
  // Three calls meet two scripted faults, so the third must be served normally.
  for (int i = 0; i < 3; ++i) {
    grpc::Status st = GetMe(t.access_token);
    codes.push_back(st.error_code());
    // gRPC carries error details as a serialized google.rpc.Status. Its first detail is the
    // scripted ErrorInfo because `earlier_infos` is empty, and UnpackTo() returns false if the
    // entry holds another message type. The domain was not set above, so it is the default of
    // Fault.
    google::rpc::Status details;
    if (!st.ok() && details.ParseFromString(st.error_details()) && details.details_size() > 0) {
      google::rpc::ErrorInfo info;
      ASSERT_TRUE(details.details(0).UnpackTo(&info));
      EXPECT_EQ(info.domain(), "auth.tembrix");
      reason = info.reason();
    }
  }
  EXPECT_EQ(codes, (std::vector<grpc::StatusCode>{grpc::StatusCode::PERMISSION_DENIED,
                                                  grpc::StatusCode::PERMISSION_DENIED,
                                                  grpc::StatusCode::OK}));
  EXPECT_EQ(reason, "EMAIL_VERIFICATION_REQUIRED");

  // A refused stream ends at once with the fault, before any event.
  service_.FailNext("StreamService/ChatEvent", 1, Fault{grpc::StatusCode::UNAUTHENTICATED});
  service_.Push(t.user_id, Pong("kept for later"));
  auto ctx = Context(t.access_token);
  auto reader = stream_->ChatEvent(ctx.get(), {});
  v1::ChatEventResponse e;
  EXPECT_FALSE(reader->Read(&e));
  EXPECT_EQ(reader->Finish().error_code(), grpc::StatusCode::UNAUTHENTICATED);

  std::vector<RequestRecord> log = service_.Requests("/api.v1.AuthService/GetMe");
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].Bearer(), t.access_token);
  EXPECT_EQ(log[0].message_type, "api.v1.GetMeRequest");
  EXPECT_EQ(log[0].status, grpc::StatusCode::PERMISSION_DENIED);
  EXPECT_EQ(log[2].status, grpc::StatusCode::OK);

  v1::EmailSignInRequest sign_in;
  sign_in.set_username("ada");
  sign_in.set_password("password123");
  v1::EmailSignInResponse resp;
  ASSERT_TRUE(auth_->EmailSignIn(Context().get(), sign_in, &resp).ok());
  // Exactly one entry, although SignIn() was used at the start: that helper acts on the state
  // directly and leaves no request in the log.
  log = service_.Requests("AuthService/EmailSignIn");
  ASSERT_EQ(log.size(), 1u);
  // Parsed instead of compared as text, because protobuf does not promise stable spacing in its
  // JSON output. Fields the caller left unset are absent, hence the check that there is no
  // "email".
  nlohmann::json message = nlohmann::json::parse(log[0].json);
  EXPECT_EQ(message.value("username", ""), "ada");
  EXPECT_FALSE(message.contains("email"));
  EXPECT_EQ(log[0].Bearer(), "");
}

TEST_F(LocalServiceTest, ScriptedResponsesReplaceOrEditTheServedAnswer) {
  SessionTokens t = service_.SignIn(AddUser("ada"));
  v1::RefreshTokenResponse odd;
  odd.set_access_token("scripted");
  // The cast puts the bare number 3 in the field, and the check below expects the client to
  // receive it unchanged.
  odd.set_session_access(static_cast<v1::SessionAccess>(3));
  service_.RespondNext("AuthService/RefreshToken", 1, odd);

  v1::RefreshTokenRequest req;
  req.set_refresh_token(t.refresh_token);
  v1::RefreshTokenResponse resp;
  ASSERT_TRUE(auth_->RefreshToken(Context().get(), req, &resp).ok());
  EXPECT_EQ(resp.access_token(), "scripted");
  EXPECT_EQ(resp.session_access(), 3);
  // The session was not touched: its tokens still work, and the next
  // refresh is served again.
  EXPECT_TRUE(GetMe(t.access_token).ok());
  // Reuses the refresh token of the first call. This works only because the scripted answer
  // skipped the handler, so no rotation took place.
  ASSERT_TRUE(auth_->RefreshToken(Context().get(), req, &resp).ok());
  EXPECT_EQ(resp.session_access(), v1::SESSION_ACCESS_FULL);

  service_.RespondNext("AuthService/GetMe", 1, odd);  // the wrong type
  // `resp` now holds the token from the served refresh, which is valid, so INTERNAL comes from the
  // mismatched response type and not from the bearer check.
  EXPECT_EQ(GetMe(resp.access_token()).error_code(), grpc::StatusCode::INTERNAL);

  // An edit changes the served answer; the service rotated all the same.
  service_.ReplyNext("AuthService/RefreshToken", 1, [](google::protobuf::Message& m) {
    // The edit receives the base class, and static_cast does not check the real type, so the
    // method named in ReplyNext() and the type cast to here must belong together.
    static_cast<v1::RefreshTokenResponse&>(m).clear_refresh_token();
  });
  req.set_refresh_token(resp.refresh_token());
  v1::RefreshTokenResponse edited;
  ASSERT_TRUE(auth_->RefreshToken(Context().get(), req, &edited).ok());
  EXPECT_EQ(edited.refresh_token(), "");
  EXPECT_TRUE(GetMe(edited.access_token()).ok());
  // Sends the same request again. Its token was retired by the call before, so clearing the field
  // changed the answer but not the rotation.
  EXPECT_EQ(auth_->RefreshToken(Context().get(), req, &edited).error_code(),
            grpc::StatusCode::UNAUTHENTICATED);
}

TEST_F(LocalServiceTest, TlsVerifiesOnlyWithTheTestCa) {
  // A second authority, unrelated to the server's certificate, supplies the roots for the refused
  // case.
  auto other = TestCa::Create();
  ASSERT_TRUE(other.has_value()) << other.error().text();
  struct Case {
    const char* name;
    std::string roots;
    std::string target;
    grpc::StatusCode want;  // no token: a verified connection gets as far as the bearer check
  } cases[] = {
      {"test CA by address", service_.ca().ca_pem(), service_.Address(),
       grpc::StatusCode::UNAUTHENTICATED},
      {"test CA by name", service_.ca().ca_pem(),
       "localhost:" + service_.Address().substr(service_.Address().rfind(':') + 1),
       grpc::StatusCode::UNAUTHENTICATED},
      {"another CA", (*other)->ca_pem(), service_.Address(), grpc::StatusCode::UNAVAILABLE},
  };
  for (const Case& c : cases) {
    grpc::SslCredentialsOptions tls;
    tls.pem_root_certs = c.roots;
    // Builds its own channel for each row because the roots belong to the channel's credentials;
    // NewChannel() would trust the test CA in every case.
    auto stub = v1::AuthService::NewStub(grpc::CreateChannel(c.target, grpc::SslCredentials(tls)));
    v1::GetMeResponse resp;
    EXPECT_EQ(stub->GetMe(Context().get(), {}, &resp).error_code(), c.want) << c.name;
  }
}

TEST_F(LocalServiceTest, OthersSeeNewMessagesAndEditsNeedTheCurrentRevision) {
  int64_t ada = AddUser("ada");
  int64_t alan = AddUser("alan");
  // The braces fill NewChat in declaration order: title, type, owner, members, description. The
  // owner is a member without being listed.
  std::string chat = service_.AddChat({"Team", 1, ada, {alan}, ""});
  SessionTokens t = service_.SignIn(ada);
  auto messages = v1::MessageService::NewStub(channel_);

  v1::SendMessageRequest send;
  send.set_chat_id(chat);
  send.set_content("hello");
  send.set_sender_id(ada);
  v1::SendMessageResponse sent;
  ASSERT_TRUE(messages->SendMessage(Context(t.access_token).get(), send, &sent).ok());
  EXPECT_EQ(sent.message().content(), "hello");
  bool alan_told = false;
  // Reads Alan's stored events directly, so he needs neither a session nor an open stream. For an
  // event of another kind the accessor returns an empty message whose id is 0, which cannot match
  // the sent one.
  for (const auto& e : service_.Events(alan)) {
    alan_told |= e.new_message_event().message_id() == sent.message_id() &&
                 e.new_message_event().sender_id() == ada;
  }
  EXPECT_TRUE(alan_told);

  v1::EditMessageRequest edit;
  edit.set_chat_id(chat);
  edit.set_message_id(sent.message_id());
  edit.set_content("hello, world");
  // An unedited message is at revision 0. The edit is accepted because that is still current, and
  // it raises the revision to 1, so repeating the same request conflicts.
  edit.set_expected_revision(0);
  v1::EditMessageResponse edited;
  ASSERT_TRUE(messages->EditMessage(Context(t.access_token).get(), edit, &edited).ok());
  EXPECT_EQ(edited.message().edit_revision(), 1);
  // A second edit based on revision 0 conflicts.
  EXPECT_EQ(messages->EditMessage(Context(t.access_token).get(), edit, &edited).error_code(),
            grpc::StatusCode::ABORTED);

  v1::ListMessageEditsRequest history;
  history.set_chat_id(chat);
  history.set_message_id(sent.message_id());
  v1::ListMessageEditsResponse edits;
  ASSERT_TRUE(messages->ListMessageEdits(Context(t.access_token).get(), history, &edits).ok());
  // Newest first, the current version included: a client that met the
  // conflict above finds the revision to save against at the head.
  ASSERT_EQ(edits.edits_size(), 2);
  EXPECT_EQ(edits.edits(0).revision(), 1);
  EXPECT_EQ(edits.edits(0).content(), "hello, world");
  EXPECT_EQ(edits.edits(1).revision(), 0);
  EXPECT_EQ(edits.edits(1).content(), "hello");
  EXPECT_FALSE(edits.has_more());
  // Paging on below the current revision lists only the original.
  history.set_before_revision(1);
  // The bound is exclusive: before revision 1 leaves only revision 0. Reusing `edits` is fine
  // because parsing a response clears the message first, so the two earlier entries do not remain.
  ASSERT_TRUE(messages->ListMessageEdits(Context(t.access_token).get(), history, &edits).ok());
  ASSERT_EQ(edits.edits_size(), 1);
  EXPECT_EQ(edits.edits(0).content(), "hello");
}

TEST_F(LocalServiceTest, UploadCompletesOnlyAfterTheStoragePut) {
  SessionTokens t = service_.SignIn(AddUser("ada"));
  auto files = v1::FileService::NewStub(channel_);
  v1::GetFileUploadUrlRequest req;
  req.set_file_type(v1::FILE_TYPE_DOCUMENT);
  req.set_original_filename("notes.txt");
  req.set_mime_type("text/plain");
  // Matches the five bytes of "hello" that are uploaded below.
  req.set_file_size(5);
  v1::GetFileUploadUrlResponse url;
  ASSERT_TRUE(files->GetFileUploadUrl(Context(t.access_token).get(), req, &url).ok());

  v1::CompleteFileUploadRequest complete;
  complete.set_file_id(url.file_id());
  v1::CompleteFileUploadResponse done;
  // Completing too early is refused but does not spoil the upload, since the same request succeeds
  // after the PUT.
  EXPECT_EQ(files->CompleteFileUpload(Context(t.access_token).get(), complete, &done).error_code(),
            grpc::StatusCode::FAILED_PRECONDITION);

  // The address names the bucket host; the storage receiver listens on
  // loopback under a certificate that names it.
  std::string path = url.upload_url().substr(url.upload_url().find("/uploads/"));
  std::string host = url.upload_url().substr(8, url.upload_url().find('/', 8) - 8);
  httplib::SSLClient storage("127.0.0.1", std::stoi(service_.StorageAddress().substr(10)));
  storage.set_ca_cert_path(service_.CaPath());
  storage.enable_server_certificate_verification(true);
  // The connection goes to loopback, so the bucket's name is sent in the Host header, as it would
  // be by a client whose connection had been routed there.
  httplib::Headers headers = {{"Host", host}};
  auto put = storage.Put(path, headers, "hello", "text/plain");
  // The result is false only when no HTTP response arrived, for example after a failed certificate
  // check; an error status is checked separately.
  ASSERT_TRUE(put) << httplib::to_string(put.error());
  EXPECT_EQ(put->status, 200);

  ASSERT_TRUE(files->CompleteFileUpload(Context(t.access_token).get(), complete, &done).ok());
  // The id is a number in the file record but text in the upload answer, so it is converted before
  // comparing.
  EXPECT_EQ(std::to_string(done.file().id()), url.file_id());
  EXPECT_EQ(done.file().processing_status(), v1::PROCESSING_STATUS_COMPLETED);
  std::vector<RequestRecord> puts = service_.Requests("PUT /uploads/" + url.file_id());
  ASSERT_EQ(puts.size(), 1u);
  EXPECT_EQ(puts[0].http_status, 200);
}

TEST_F(LocalServiceTest, ControlEndpointScriptsFaultsAndShowsTheLog) {
  // Holds a pointer to the service. As a local it is destroyed at the end of the test body, before
  // the fixture's service_.
  ControlServer control(&service_);
  ASSERT_TRUE(control.Start().has_value());
  httplib::Client http(control.Url());
  // The body gives no count and one call fails: the first GetMe below gets the fault, the second
  // the ordinary refusal for a missing token. The two codes differ so that the calls can be told
  // apart.
  auto fail = http.Post("/faults/fail",
                        R"({"method": "AuthService/GetMe", "code": "UNAVAILABLE", "reason": "X"})",
                        "application/json");
  ASSERT_TRUE(fail);
  EXPECT_EQ(fail->status, 200);
  EXPECT_EQ(GetMe("").error_code(), grpc::StatusCode::UNAVAILABLE);
  EXPECT_EQ(GetMe("").error_code(), grpc::StatusCode::UNAUTHENTICATED);

  auto log = http.Get("/requests?method=AuthService/GetMe");
  ASSERT_TRUE(log);
  nlohmann::json records = nlohmann::json::parse(log->body);
  ASSERT_EQ(records.size(), 2u);
  // Records come in the order the calls were made, so the faulted one is first. Scripted failures
  // are logged like served calls.
  EXPECT_EQ(records[0]["status"], "UNAVAILABLE");
  EXPECT_EQ(records[1]["status"], "UNAUTHENTICATED");

  auto bad = http.Post("/faults/fail", R"({"code": "NOPE"})", "application/json");
  // An HTTP 400 is still a response, so the result tests true here and the refusal shows in the
  // status.
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->status, 400);
}

TEST_F(LocalServiceTest, DemoAccountSignsInAndSeesConversationsWithUnreadMessages) {
  DemoInfo demo = SeedDemo(service_);
  // Stops here if seeding produced no login, since the sign-in below could only fail in a less
  // telling way.
  ASSERT_FALSE(demo.login.empty());
  v1::EmailSignInRequest req;
  req.set_email(demo.login);
  req.set_password(demo.password);
  req.set_device_id("demo-device");
  v1::EmailSignInResponse resp;
  ASSERT_TRUE(auth_->EmailSignIn(Context().get(), req, &resp).ok());
  ASSERT_EQ(resp.session_access(), v1::SESSION_ACCESS_FULL);

  auto chats = v1::ChatService::NewStub(channel_);
  v1::ListChatsRequest list;
  // Well above the three seeded conversations, so a single page holds them all.
  list.set_limit(30);
  v1::ListChatsResponse page;
  ASSERT_TRUE(chats->ListChats(Context(resp.access_token()).get(), list, &page).ok());
  ASSERT_EQ(page.chats_size(), 3);
  // Sums over the whole page, so the test does not depend on which demo conversation holds the
  // unread messages.
  int unread = 0;
  for (const auto& c : page.chats()) unread += c.unread_count();
  EXPECT_GT(unread, 0);
}

}  // namespace
}  // namespace corva::localservice
