// Sign-in, sign-up, the held e-mail verification, passwords, sign-out and
// resumption, against the local service over TLS and a real Secret Service
// (gnome-keyring on a private bus); Google through a fake token endpoint.
#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <thread>

#include "api/v1/auth_service.pb.h"
#include "desktop-app/internal/chat/base/url_encoding.h"
#include "desktop-app/internal/chat/client.h"
#include "desktop-app/internal/chat/secrets/keychain.h"
#include "desktop-app/internal/chat/signin/google.h"
#include "testing/backend/https_fixture.h"
#include "testing/backend/local_fixture.h"
#include "testing/localservice/local_service.h"

namespace chat::testing {
namespace {

namespace v1 = api::v1;
using std::chrono::milliseconds;
using std::chrono::seconds;

// These strings name the method in the service's request log and in its scripted delays, failures
// and replies, so one constant ties a fault to the requests counted for it.
constexpr char kEmailSignIn[] = "AuthService/EmailSignIn";
constexpr char kEmailSignUp[] = "AuthService/EmailSignUp";
constexpr char kVerify[] = "AuthService/VerifyEmail";
constexpr char kResend[] = "AuthService/ResendVerificationEmail";
constexpr char kCheck[] = "AuthService/CheckEmailVerificationStatus";
constexpr char kReset[] = "AuthService/RequestPasswordReset";

// Texts the user sees, compared whole. Several tests use each of the two hold texts, one for a
// verification that has just been held and one for a call made when none is held.
constexpr char kVerifyToContinue[] = "Verify your email to continue";
constexpr char kIncomplete[] = "Sign-in response was incomplete";
constexpr char kNoInApp[] =
    "This server does not support in-app email verification. Use password reset, then sign in "
    "again";
constexpr char kMayBeVerified[] =
    "Your email may be verified, but the sign-in response was incomplete. Sign in again";
constexpr char kVerifyWithPassword[] = "Sign in with your password to verify your email";

// A store whose Clear always fails, as a keychain that refuses deletion
// does; everything else goes to the real one.
class RefusingClear final : public Secrets {
 public:
  // Shares ownership of the wrapped store, so whatever a client saves through the wrapper can also
  // be read through the test's own handle.
  explicit RefusingClear(std::shared_ptr<Secrets> inner) : inner_(std::move(inner)) {}
  SecretLoad Load() override { return inner_->Load(); }
  SecretStatus Save(const Stored& record) override { return inner_->Save(record); }
  // Returns the error without touching the inner store, so a record saved earlier is still there
  // after the refusal.
  SecretStatus Clear() override {
    return SecretError{SecretError::Kind::kUnavailable, "refused by the test"};
  }

 private:
  std::shared_ptr<Secrets> inner_;
};

// Adds a third account, Cy, whose address is not verified, to the accounts of the base fixture.
// Ada and Bob get a session from a correct password, while Cy gets a held verification. Each test
// starts with a client that has no session.
class SignInTest : public AccountsTest {
 protected:
  SignInTest() : AccountsTest("signin-") {}

  void SetUp() override {
    AccountsTest::SetUp();
    // A fatal assertion in the base SetUp only returns from that function, so without this check
    // the set-up would go on with a service that may not be running.
    if (HasFatalFailure()) return;
    cy_ = service_.AddUser(User("cy", "Cy", false));
    ASSERT_GT(cy_, 0);
    client_ = NewClient(keychain_);
  }

  // Makes a client on its own channel over the given store. A second call with the same store
  // behaves like an application restart: the session in memory is gone and the saved record
  // remains. A null google leaves Google sign-in unavailable.
  std::unique_ptr<Client> NewClient(std::shared_ptr<Secrets> secrets,
                                    std::shared_ptr<Google> google = nullptr) {
    Options opts;
    opts.secrets = std::move(secrets);
    opts.google = std::move(google);
    return std::make_unique<Client>(service_.NewChannel(), std::move(opts));
  }

  // The next served EmailSignIn answer passes through `edit`; its limited
  // or full access token is remembered in `token`.
  void EditSignIn(std::function<void(v1::EmailSignInResponse&)> edit,
                  std::string* token = nullptr) {
    // The token is read before the edit runs, so an edit that clears it still leaves the served
    // value in `token`. The pointer is written when the answer is served, so its target must live
    // until that sign-in has returned.
    service_.ReplyNext(kEmailSignIn, 1, [edit, token](google::protobuf::Message& m) {
      auto& r = static_cast<v1::EmailSignInResponse&>(m);
      if (token) *token = r.access_token();
      if (edit) edit(r);
    });
  }

  // The usual probe for a session: "ok" while one is started, "Sign in to continue" when there is
  // none.
  std::string MeText() { return TextOf(client_->session().Me()); }

  // Cy signs in and gets a held verification; returns the limited token.
  std::string HoldForCy() {
    // The capture by pointer into a local works because SignIn below blocks until the edited
    // answer has come back. The check is EXPECT, since a fatal assertion cannot be used in a
    // function that returns a value.
    std::string limited;
    EditSignIn(nullptr, &limited);
    EXPECT_EQ(TextOf(client_->authentication().SignIn("cy", "password123")), kVerifyToContinue);
    return limited;
  }

  int64_t cy_ = 0;
};

// ---- Identifier and password rules ----

TEST_F(SignInTest, IdentifierGoesToEmailOrUsernameTrimmedAndPasswordsAreSentAsTyped) {
  // For each row exactly one of email and username is filled; the other must reach the service
  // empty.
  struct Case {
    std::string identifier, password;
    std::string email, username;  // as sent
    std::string outcome;
  };
  // An identifier with an @ goes out as the email, any other as the user name. "  ada \t" is sent
  // as user name "ada", while " password123" keeps its space and is therefore refused, which shows
  // that passwords are not trimmed.
  const std::vector<Case> cases = {
      {"  ada \t", "password123", "", "ada", "ok"},
      {" ada@example.com ", "password123", "ada@example.com", "", "ok"},
      // A pasted no-break space and an input method's ideographic space.
      {"\u00a0ada\u3000", "password123", "", "ada", "ok"},
      {"\u2003ada@example.com\u202f\n", "password123", "ada@example.com", "", "ok"},
      {"ada", " password123", "", "ada", "Incorrect email or password"},
      {"ada", "password123 ", "", "ada", "Incorrect email or password"},
  };
  for (const auto& c : cases) {
    // Emptying the log for each row makes the count of one, and sent[0] below, belong to this row
    // alone.
    service_.ClearRequests();
    EXPECT_EQ(TextOf(client_->authentication().SignIn(c.identifier, c.password)), c.outcome)
        << c.identifier;
    auto sent = service_.Requests(kEmailSignIn);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(TextField(sent[0], "email"), c.email);
    EXPECT_EQ(TextField(sent[0], "username"), c.username);
    EXPECT_EQ(TextField(sent[0], "deviceType"), "desktop");
    EXPECT_EQ(TextField(sent[0], "deviceName"), "Corvamesh Desktop");
    EXPECT_EQ(TextField(sent[0], "appVersion"), "0.2.0");
    EXPECT_FALSE(TextField(sent[0], "deviceId").empty());
  }
}

// The client calls run while the table is being built, in the order of its rows. The log must
// therefore be cleared before the table, and the loop afterwards only compares texts already
// collected.
TEST_F(SignInTest, ArgumentChecksCallNothing) {
  service_.ClearRequests();
  struct Case {
    std::string what, got, want;
  };
  // The password minimum counts bytes: "passwor" has 7 and is refused, while four characters of 2
  // bytes make 8 and pass. ChangePassword is called without a session and still answers about its
  // arguments, so those checks come before the session check.
  const std::vector<Case> cases = {
      {"blank identifier", TextOf(client_->authentication().SignIn(" \t ", "password123")),
       "Enter your email or username and password"},
      {"identifier of Unicode spaces",
       TextOf(client_->authentication().SignIn("\u00a0\u3000", "password123")),
       "Enter your email or username and password"},
      {"empty password", TextOf(client_->authentication().SignIn("ada", "")),
       "Enter your email or username and password"},
      {"blank display name",
       TextOf(client_->authentication().SignUp("d@example.com", "password123", "d", "  ", "")),
       "Enter your email, username and display name"},
      {"display name of a no-break space",
       TextOf(client_->authentication().SignUp("d@example.com", "password123", "d", "\u00a0", "")),
       "Enter your email, username and display name"},
      {"7-byte password",
       TextOf(client_->authentication().SignUp("d@example.com", "passwor", "d", "D", "")),
       "Use a password with at least 8 characters"},
      {"four 2-byte characters",
       TextOf(client_->authentication().SignUp("dora@example.com", "éééé", "dora", "Dora", "")),
       "ok"},
      {"65-byte code", TextOf(client_->authentication().VerifyEmail(std::string(65, '1'))),
       "Enter the verification code from your email"},
      {"blank code", TextOf(client_->authentication().VerifyEmail("  ")),
       "Enter the verification code from your email"},
      {"code of an ideographic space", TextOf(client_->authentication().VerifyEmail("\u3000")),
       "Enter the verification code from your email"},
      {"blank reset address", TextOf(client_->authentication().RequestPasswordReset("  ")),
       "Enter your email address"},
      {"reset address of a no-break space",
       TextOf(client_->authentication().RequestPasswordReset("\u00a0")),
       "Enter your email address"},
      {"blank reset code", TextOf(client_->authentication().ResetPassword(" ", "password123")),
       "Enter the reset code from your email"},
      {"reset code of Unicode spaces",
       TextOf(client_->authentication().ResetPassword("\u2028\u00a0", "password123")),
       "Enter the reset code from your email"},
      {"short new password", TextOf(client_->authentication().ResetPassword("c", "1234567")),
       "Use a password with at least 8 characters"},
      {"no current password", TextOf(client_->authentication().ChangePassword("", "password123")),
       "Enter your current password"},
      {"short changed password", TextOf(client_->authentication().ChangePassword("x", "1234567")),
       "Use a password with at least 8 characters"},
      {"no Google helper",
       TextOf(client_->authentication().SignInWithGoogle(net::Context::Background())),
       "Google sign-in is unavailable in this build"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
  // Only the valid sign-up reached the service.
  EXPECT_EQ(service_.Requests().size(), 1u);
  EXPECT_EQ(service_.Requests(kEmailSignUp).size(), 1u);
}

TEST_F(SignInTest, SignUpCountsPasswordBytesAndUsesANewDeviceID) {
  // A saved device id that the sign-up must not reuse.
  ASSERT_FALSE(keychain_->Save(Stored{ada_, "r", "saved-device", "", "", ""}));
  // Three 3-byte characters: 9 bytes.
  // Surrounding white space of any kind is trimmed: a no-break space, an
  // ideographic space, a line separator.
  auto ready = client_->authentication().SignUp(" dee@example.com\u00a0", "€€€", "\u3000dee ",
                                                "\u2028Dee\u00a0", "\u00a0");
  ASSERT_TRUE(ready) << ready.error().text();
  // SignUp has three outcomes: an error, true for an account that is ready to sign in, and false
  // when the address must be verified first.
  EXPECT_FALSE(*ready);  // a verification is held
  auto sent = service_.Requests(kEmailSignUp);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(TextField(sent[0], "email"), "dee@example.com");
  EXPECT_EQ(TextField(sent[0], "username"), "dee");
  EXPECT_EQ(TextField(sent[0], "name"), "Dee");
  EXPECT_EQ(TextField(sent[0], "password"), "€€€");
  EXPECT_EQ(TextField(sent[0], "inviteCode"), "");
  // The id is kept because the session started by the verification must be saved under the same
  // device that the sign-up announced.
  const std::string device = TextField(sent[0], "deviceId");
  EXPECT_NE(device, "saved-device");
  EXPECT_EQ(device.size(), 36u);

  // Verifying starts the session with the sign-up's device id.
  auto profile =
      client_->authentication().VerifyEmail(service_.VerificationCode("dee@example.com"));
  ASSERT_TRUE(profile) << profile.error().text();
  EXPECT_EQ(profile->username, "dee");
  // The verified session replaces the earlier record, including its "saved-device".
  EXPECT_EQ(keychain_->Load().record.device_id, device);
}

// ---- Outcomes of a sign-in answer ----

TEST_F(SignInTest, EmailSignInAnswers) {
  using Edit = std::function<void(v1::EmailSignInResponse&)>;
  // Builds an edit for one pair of access value and verified flag. The value is an int so that
  // numbers outside the enum can be sent; both are captured by copy because the edit runs long
  // after this call returns.
  auto access = [](int value, bool verified) -> Edit {
    return [=](v1::EmailSignInResponse& r) {
      r.set_session_access(static_cast<v1::SessionAccess>(value));
      r.set_email_verified(verified);
    };
  };
  struct Case {
    std::string what;
    Edit edit;
    std::string want;
  };
  // With access 0 the verified flag decides. Access 1 without the flag contradicts itself and
  // counts as incomplete. Access 2 holds a verification whatever the flag says, but only if both
  // tokens are present: the row without a refresh token gives the incomplete text, not the hold.
  const std::vector<Case> cases = {
      {"0, verified", access(0, true), "ok"},
      {"0, not verified", access(0, false), kNoInApp},
      {"1, verified", access(1, true), "ok"},
      {"1, not verified", access(1, false), kIncomplete},
      {"2, verified", access(2, true), kVerifyToContinue},
      {"2, not verified", access(2, false), kVerifyToContinue},
      {"unknown value", access(7, true), kIncomplete},
      {"no refresh token", [](v1::EmailSignInResponse& r) { r.clear_refresh_token(); },
       kIncomplete},
      {"no refresh token, 2",
       [](v1::EmailSignInResponse& r) {
         r.clear_refresh_token();
         r.set_session_access(v1::SESSION_ACCESS_EMAIL_VERIFICATION_REQUIRED);
       },
       kIncomplete},
      {"no access token", [](v1::EmailSignInResponse& r) { r.clear_access_token(); }, kIncomplete},
      {"no user id", [](v1::EmailSignInResponse& r) { r.set_user_id(0); }, kIncomplete},
  };
  for (const auto& c : cases) {
    // Ends the session that an earlier "ok" row started; otherwise Me could succeed on that
    // session and hide a row that failed.
    client_->authentication().BeginAccountSignIn();
    EditSignIn(c.edit);
    auto profile = client_->authentication().SignIn("ada", "password123");
    EXPECT_EQ(TextOf(profile), c.want) << c.what;
    if (profile) {
      EXPECT_EQ(profile->user_id, ada_) << c.what;
    }
    // Only a complete answer with full access may start a session; every other row must leave the
    // client signed out.
    EXPECT_EQ(MeText(), c.want == "ok" ? "ok" : "Sign in to continue") << c.what;
  }

  // The first three codes share one text, so the user is not told whether the account or the
  // password was wrong.
  const std::vector<CodeText> failures = {
      {grpc::StatusCode::UNAUTHENTICATED, "Incorrect email or password"},
      {grpc::StatusCode::PERMISSION_DENIED, "Incorrect email or password"},
      {grpc::StatusCode::NOT_FOUND, "Incorrect email or password"},
      {grpc::StatusCode::UNAVAILABLE, "Can't reach Corvamesh. Check your connection"},
      {grpc::StatusCode::DEADLINE_EXCEEDED, "Request timed out. Try again"},
      {grpc::StatusCode::INTERNAL, kSomethingWrong},
  };
  ExpectCodeTexts(kEmailSignIn, failures,
                  [&] { return TextOf(client_->authentication().SignIn("ada", "password123")); });
}

TEST_F(SignInTest, SignUpAnswers) {
  using Edit = std::function<void(v1::EmailSignUpResponse&)>;
  // The third argument drops the access token, which a held verification needs because its later
  // calls are sent with it.
  auto access = [](int value, bool verified, bool token = true) -> Edit {
    return [=](v1::EmailSignUpResponse& r) {
      r.set_session_access(static_cast<v1::SessionAccess>(value));
      r.set_email_verified(verified);
      if (!token) r.clear_access_token();
    };
  };
  struct Case {
    std::string what;
    Edit edit;
    std::string want;  // "true", "false" or the text
  };
  // The rules differ from those of a sign-in: access 1 without the verified flag and an unknown
  // access value give the text about in-app verification here, where a sign-in calls both
  // incomplete. A missing user id gets the general failure text.
  const std::vector<Case> cases = {
      {"1, verified", access(1, true), "true"},
      {"0, verified", access(0, true), "true"},
      {"2", access(2, false), "false"},
      {"2 without access token", access(2, false, false),
       "Sign-up response was incomplete. Sign in again"},
      {"1, not verified", access(1, false), kNoInApp},
      {"unknown value", access(9, true), kNoInApp},
      {"no user id", [](v1::EmailSignUpResponse& r) { r.set_user_id(0); }, kSomethingWrong},
  };
  // Numbers the accounts new0, new1 and so on, because the service may already have registered the
  // name and address of an earlier row even if its answer was edited into a failure.
  int n = 0;
  for (const auto& c : cases) {
    const std::string name = "new" + std::to_string(n++);
    service_.ReplyNext(kEmailSignUp, 1, [edit = c.edit](google::protobuf::Message& m) {
      edit(static_cast<v1::EmailSignUpResponse&>(m));
    });
    auto ready =
        client_->authentication().SignUp(name + "@example.com", "password123", name, "New", "");
    // Folds the three outcomes into one string, so a single comparison covers the value and the
    // error text.
    EXPECT_EQ(ready ? (*ready ? "true" : "false") : ready.error().text(), c.want) << c.what;
  }
  // A ready account stores nothing and starts no session.
  EXPECT_TRUE(keychain_->Load().error);
  // Even the rows that answered "true" must leave no session; the user still has to sign in.
  EXPECT_EQ(MeText(), "Sign in to continue");

  const std::vector<CodeText> failures = {
      {grpc::StatusCode::INVALID_ARGUMENT, "Check your email, username, password and invite code"},
      {grpc::StatusCode::ALREADY_EXISTS, "That email or username is already in use"},
      {grpc::StatusCode::PERMISSION_DENIED,
       "Sign-up is not available with those details. Check your invite code"},
      {grpc::StatusCode::UNAVAILABLE, "Can't reach Corvamesh. Check your connection"},
  };
  ExpectCodeTexts(kEmailSignUp, failures, [&] {
    return TextOf(client_->authentication().SignUp("z@example.com", "password123", "z", "Z", ""));
  });
}

TEST_F(SignInTest, AnOvertakenSignInEndsAsSignInToContinueAndStartsNothing) {
  // The delay covers one request only. Ada's answer is held back for 1.5 seconds while Bob's, sent
  // later, is answered at once.
  service_.Delay(kEmailSignIn, milliseconds(1500), 1);
  auto first = std::async(std::launch::async,
                          [&] { return client_->authentication().SignIn("ada", "password123"); });
  // Bob's sign-in may start only after Ada's has reached the service. Without the wait, the order
  // of the two would depend on thread timing, and Bob's request could take the delay.
  ASSERT_TRUE(service_.WaitForRequests(kEmailSignIn, 1, seconds(10)));
  auto second = client_->authentication().SignIn("bob", "password123");
  ASSERT_TRUE(second) << second.error().text();
  EXPECT_EQ(second->user_id, bob_);
  // Ada's password is correct and her answer does arrive, but a newer sign-in has begun, so the
  // answer is dropped and the caller gets an error.
  EXPECT_EQ(TextOf(first.get()), "Sign in to continue");

  // Waiting for Bob's stream first gives the counts below a settled state to read.
  ASSERT_TRUE(service_.WaitForStreams(bob_, 1, seconds(10)));
  EXPECT_EQ(service_.OpenStreams(ada_), 0);
  // The open count shows only the present moment. One stream request in the whole log shows that
  // Ada's was not even opened briefly.
  EXPECT_EQ(service_.Requests("StreamService/ChatEvent").size(), 1u);
  EXPECT_EQ(keychain_->Load().record.user_id, bob_);
  EXPECT_EQ(client_->session().Now().user_id, bob_);
}

TEST_F(SignInTest, SignInAsAnotherAccountKeepsTheDeviceAndEmptiesTheSavedProfile) {
  // Save returns an error or nothing, so a false result means that it worked. The record belongs
  // to Ada, and the sign-in below is for Bob.
  ASSERT_FALSE(keychain_->Save(Stored{ada_, "old", "kept-device", "Ada", "ada", "pic"}));
  // The profile fetch fails: the session stays started and saved.
  service_.FailNext(kGetMe, 1, WithCode(grpc::StatusCode::INTERNAL));
  // SignIn can return an error after the session has started and been saved, so a caller must not
  // take an error to mean that the client is signed out.
  EXPECT_EQ(TextOf(client_->authentication().SignIn("bob", "password123")), kSomethingWrong);
  Stored saved = keychain_->Load().record;
  EXPECT_EQ(saved.user_id, bob_);
  // The device id belongs to the installation and survives a change of account, while Ada's name
  // and picture must not appear beside Bob's user id.
  EXPECT_EQ(saved.device_id, "kept-device");
  EXPECT_EQ(saved.name, "");
  EXPECT_EQ(saved.avatar, "");
  // Only one profile fetch was scripted to fail, so this one succeeds on the session that the
  // sign-in left behind.
  EXPECT_EQ(MeText(), "ok");
}

// ---- The held verification ----

TEST_F(SignInTest, HeldVerificationEndToEnd) {
  const std::string limited = HoldForCy();
  ASSERT_FALSE(limited.empty());
  // The id sent with the held sign-in, kept to compare with the record that is saved after the
  // code is accepted.
  const std::string device = TextField(service_.Requests(kEmailSignIn).back(), "deviceId");
  // The limited token serves the verification calls only and does not count as a session.
  EXPECT_EQ(MeText(), "Sign in to continue");

  // A wrong code keeps the verification held.
  EXPECT_EQ(TextOf(client_->authentication().VerifyEmail("000000")),
            "That verification code is invalid or expired. Check it or request a new code");
  EXPECT_EQ(TextOf(client_->authentication().ResendVerificationEmail()), "ok");
  // Not verified yet is a successful answer of false. It keeps the verification held, as the
  // accepted code below shows.
  auto verified = client_->authentication().CheckEmailVerificationStatus();
  ASSERT_TRUE(verified) << verified.error().text();
  EXPECT_FALSE(*verified);

  // The code is read after the resend, so it is the service's current one. The spaces around it
  // must be trimmed before it is sent.
  auto profile = client_->authentication().VerifyEmail(
      "\u00a0" + service_.VerificationCode("cy@example.com") + "\u3000\n");
  ASSERT_TRUE(profile) << profile.error().text();
  EXPECT_EQ(profile->user_id, cy_);
  for (const char* method : {kVerify, kResend, kCheck}) {
    // Checks each logged call, including the one with the wrong code: all of them must carry the
    // limited token, since there is no other session to use.
    for (const auto& r : service_.Requests(method)) EXPECT_EQ(r.Bearer(), limited) << method;
  }
  EXPECT_EQ(keychain_->Load().record.device_id, device);
  EXPECT_EQ(keychain_->Load().record.user_id, cy_);
  EXPECT_EQ(MeText(), "ok");
  // An accepted code uses up the held verification, so a second attempt sends the user back to the
  // password.
  EXPECT_EQ(TextOf(client_->authentication().VerifyEmail("123456")), kVerifyWithPassword);
}

// Starts each row from an answer that would be accepted and spoils one part of it, so a row that
// passes shows that this part is checked. The edit also receives the limited token, which the last
// row sends back as if it were new.
TEST_F(SignInTest, VerifyEmailAcceptsOnlyAFullNewSession) {
  using Edit = std::function<void(v1::VerifyEmailResponse&, const std::string& limited)>;
  struct Case {
    std::string what;
    Edit edit;
  };
  const std::vector<Case> cases = {
      {"not success", [](auto& r, auto&) { r.set_success(false); }},
      {"another user", [](auto& r, auto&) { r.set_user_id(r.user_id() + 1); }},
      {"access 0", [](auto& r, auto&) { r.set_session_access(v1::SESSION_ACCESS_UNSPECIFIED); }},
      {"access 2",
       [](auto& r, auto&) {
         r.set_session_access(v1::SESSION_ACCESS_EMAIL_VERIFICATION_REQUIRED);
       }},
      {"no access token", [](auto& r, auto&) { r.clear_access_token(); }},
      {"no refresh token", [](auto& r, auto&) { r.clear_refresh_token(); }},
      {"the limited token again", [](auto& r, auto& limited) { r.set_access_token(limited); }},
  };
  // Every row ends with the verification forgotten, so each one needs a new hold.
  for (const auto& c : cases) {
    const std::string limited = HoldForCy();
    // The answer is made here in full and sent in place of the service's own. Cy therefore stays
    // unverified in the service and can be held again in the next row.
    v1::VerifyEmailResponse answer;
    answer.set_success(true);
    answer.set_user_id(cy_);
    answer.set_session_access(v1::SESSION_ACCESS_FULL);
    answer.set_access_token("new-access");
    answer.set_refresh_token("new-refresh");
    c.edit(answer, limited);
    service_.RespondNext(kVerify, 1, answer);
    // The service may have accepted the code although its answer cannot be used, so the text says
    // "may be verified" and asks for a new sign-in, not another code.
    EXPECT_EQ(TextOf(client_->authentication().VerifyEmail("123456")), kMayBeVerified) << c.what;
    // Forgotten either way.
    EXPECT_EQ(TextOf(client_->authentication().CheckEmailVerificationStatus()), kVerifyWithPassword)
        << c.what;
    EXPECT_EQ(MeText(), "Sign in to continue");
  }
}

TEST_F(SignInTest, VerificationCallFailures) {
  // `kept` tells whether the verification is still held after the failure, which decides whether
  // the user can try again or must sign in.
  struct Case {
    std::string method;
    grpc::StatusCode code;
    std::string want;
    bool kept;
  };
  // A refused limited token or an address already verified ends the hold. A wrong code, a rate
  // limit or a connection failure keeps it. The text depends on the method as well as the code:
  // UNAVAILABLE means no connection for a verify call, but an e-mail that couldn't be sent for a
  // resend.
  const std::vector<Case> cases = {
      {kVerify, grpc::StatusCode::PERMISSION_DENIED,
       "Your verification session ended. Sign in again", false},
      {kVerify, grpc::StatusCode::UNAUTHENTICATED, "Your verification session ended. Sign in again",
       false},
      {kVerify, grpc::StatusCode::FAILED_PRECONDITION,
       "Your email is already verified. Sign in again", false},
      {kVerify, grpc::StatusCode::NOT_FOUND,
       "That verification code is invalid or expired. Check it or request a new code", true},
      {kVerify, grpc::StatusCode::RESOURCE_EXHAUSTED,
       "Too many attempts. Wait a moment and try again", true},
      {kVerify, grpc::StatusCode::UNAVAILABLE, "Can't reach Corvamesh. Check your connection",
       true},
      {kResend, grpc::StatusCode::RESOURCE_EXHAUSTED,
       "Wait a minute before requesting another code", true},
      {kResend, grpc::StatusCode::UNAVAILABLE, "The email couldn't be sent. Try again", true},
      {kResend, grpc::StatusCode::INTERNAL, kSomethingWrong, true},
      {kResend, grpc::StatusCode::FAILED_PRECONDITION,
       "Your email is already verified. Sign in again", false},
      {kCheck, grpc::StatusCode::UNAUTHENTICATED, "Your verification session ended. Sign in again",
       false},
      {kCheck, grpc::StatusCode::DEADLINE_EXCEEDED, "Request timed out. Try again", true},
  };
  // One hold serves the rows until one of them loses it; the end of the loop then makes a new one.
  HoldForCy();
  for (const auto& c : cases) {
    service_.FailNext(c.method, 1, WithCode(c.code));
    std::string got = c.method == kVerify ? TextOf(client_->authentication().VerifyEmail("123456"))
                      : c.method == kResend
                          ? TextOf(client_->authentication().ResendVerificationEmail())
                          : TextOf(client_->authentication().CheckEmailVerificationStatus());
    EXPECT_EQ(got, c.want) << c.method << " " << int(c.code);
    // A second call, which is not scripted to fail, probes the hold: it gives "ok" if the limited
    // token is still kept and the password text if not. Cy is unverified here, so the probe itself
    // does not end the hold.
    EXPECT_EQ(TextOf(client_->authentication().CheckEmailVerificationStatus()),
              c.kept ? "ok" : kVerifyWithPassword)
        << c.method << " " << int(c.code);
    if (!c.kept) HoldForCy();
  }

  // An answer that says no is a failure without a status.
  v1::ResendVerificationEmailResponse refused;
  refused.set_success(false);
  service_.RespondNext(kResend, 1, refused);
  EXPECT_EQ(TextOf(client_->authentication().ResendVerificationEmail()), kSomethingWrong);

  // Verified elsewhere: the check says so and forgets the verification.
  service_.VerifyEmail(cy_);
  // The check reports true but gives no session, so the user still has to sign in with the
  // password.
  auto verified = client_->authentication().CheckEmailVerificationStatus();
  ASSERT_TRUE(verified) << verified.error().text();
  EXPECT_TRUE(*verified);
  EXPECT_EQ(TextOf(client_->authentication().ResendVerificationEmail()), kVerifyWithPassword);
}

// Only one call may use the held verification at a time. A second is refused at once and not
// queued, and cancelling both forgets the hold and ends the call that is running.
TEST_F(SignInTest, OneVerificationCallAtATimeAndForgettingEndsTheRunningOne) {
  HoldForCy();
  service_.Delay(kVerify, seconds(30), 1);  // a cancelled call stops waiting
  auto running = std::async(std::launch::async,
                            [&] { return client_->authentication().VerifyEmail("123456"); });
  // The verify call must have reached the service before the resend is tried; otherwise the resend
  // could run first and succeed.
  ASSERT_TRUE(service_.WaitForRequests(kVerify, 1, seconds(10)));
  EXPECT_EQ(TextOf(client_->authentication().ResendVerificationEmail()),
            "Email verification is already in progress");
  client_->authentication().CancelEmailVerification();
  // Returns long before the 30-second delay is over only because the cancellation ended the call.
  EXPECT_EQ(TextOf(running.get()), "Sign in to continue");
  EXPECT_EQ(TextOf(client_->authentication().VerifyEmail("123456")), kVerifyWithPassword);

  // A new sign-in forgets a held verification before it calls the service.
  HoldForCy();
  service_.FailNext(kEmailSignIn, 1, WithCode(grpc::StatusCode::UNAVAILABLE));
  EXPECT_EQ(TextOf(client_->authentication().SignIn("ada", "password123")),
            "Can't reach Corvamesh. Check your connection");
  // The failed sign-in does not bring the old verification back.
  EXPECT_EQ(TextOf(client_->authentication().CheckEmailVerificationStatus()), kVerifyWithPassword);
}

// ---- Resuming, signing out ----

TEST_F(SignInTest, RestoreResumesTheSavedSession) {
  ASSERT_TRUE(client_->authentication().SignIn("ada", "password123"));
  // Taken after the sign-in, so it holds the refresh token and device id that the restored session
  // must keep.
  const Stored before = keychain_->Load().record;
  // A new client over the same keychain has no session in memory, so what follows can come only
  // from the saved record.
  client_ = NewClient(keychain_);
  // Without a new refresh token the saved one stays.
  service_.ReplyNext(kRefresh, 1, [](google::protobuf::Message& m) {
    static_cast<v1::RefreshTokenResponse&>(m).clear_refresh_token();
  });
  auto restored = client_->authentication().Restore();
  ASSERT_TRUE(restored) << restored.error().text();
  // Two levels to check: the outer result says whether Restore failed, the inner one whether there
  // was a session to restore.
  ASSERT_TRUE(*restored);
  EXPECT_EQ((*restored)->user_id, ada_);
  EXPECT_EQ(keychain_->Load().record.refresh_token, before.refresh_token);
  EXPECT_EQ(keychain_->Load().record.device_id, before.device_id);
  EXPECT_EQ(MeText(), "ok");
  // The refresh goes out without a bearer token, because the new client has no access token yet.
  EXPECT_TRUE(service_.Requests(kRefresh).back().Bearer().empty());
}

TEST_F(SignInTest, RestoreOutcomes) {
  // What the keychain holds of Ada afterwards.
  enum class Entry { kSaved, kLapsed, kGone };
  // `current` and `entry` are separate because an account can remain in the keychain's list
  // without being the record that Load returns, which is the state of a lapsed one.
  struct Case {
    std::string what;
    std::function<void()> script;
    std::string want;  // "null" for no profile without error
    Entry entry;
    bool current;         // Ada is still the current record, restored at the next start
    bool lapsed = false;  // the sign-in screen is to name the account
  };
  // Returns a function that scripts the reply when it is called. Scripting it while the table is
  // built would queue the replies before the first row runs and give them to the wrong rows.
  auto answer = [this](int access) {
    return [this, access] {
      service_.ReplyNext(kRefresh, 1, [access](google::protobuf::Message& m) {
        static_cast<v1::RefreshTokenResponse&>(m).set_session_access(
            static_cast<v1::SessionAccess>(access));
      });
    };
  };
  // A refusal removes the token and keeps the identity. A service that cannot be reached says
  // nothing about the token, so all of it stays for the next start. A refresh that succeeds with
  // access 2 or 5 removes the whole entry and leaves no lapsed account to offer.
  const std::vector<Case> cases = {
      // A refused token never works again (tokens rotate): it leaves the
      // keychain at once, and who the account is stays for the sign-in
      // screen to offer.
      {"rejected",
       [this] { service_.FailNext(kRefresh, 1, WithCode(grpc::StatusCode::UNAUTHENTICATED)); },
       "null", Entry::kLapsed, false, true},
      {"denied",
       [this] { service_.FailNext(kRefresh, 1, WithCode(grpc::StatusCode::PERMISSION_DENIED)); },
       "null", Entry::kLapsed, false, true},
      {"unreachable",
       [this] { service_.FailNext(kRefresh, 1, WithCode(grpc::StatusCode::UNAVAILABLE)); },
       "Can't reach Corvamesh. Check your connection", Entry::kSaved, true},
      {"needs verification", answer(2), "Your email needs verification. Sign in again to verify it",
       Entry::kGone, false},
      {"unknown access", answer(5), "Your session expired. Sign in again", Entry::kGone, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each row gets new tokens directly from the service, because the row before may have used up
    // or removed the saved ones. The client itself has no session at this point.
    ls::SessionTokens tokens = service_.SignIn(ada_, "dev-1");
    ASSERT_FALSE(keychain_->Save(
        Stored{ada_, tokens.refresh_token, "dev-1", "", "ada", "", "ada@example.com"}));
    c.script();
    auto restored = client_->authentication().Restore();
    EXPECT_EQ(restored ? (*restored ? "profile" : "null") : restored.error().text(), c.want);
    EXPECT_EQ(keychain_->Load().record.user_id == ada_, c.current);
    std::optional<Stored> entry;
    // Kept in a named list so that it outlives the loop that reads it.
    const std::vector<Stored> accounts = keychain_->Accounts().value();
    for (const Stored& a : accounts) {
      if (a.user_id == ada_) entry = a;
    }
    // An entry that is present but lapsed differs from a missing one: the first still tells who
    // the account is, the second leaves nothing.
    EXPECT_EQ(!entry ? Entry::kGone : entry->Lapsed() ? Entry::kLapsed : Entry::kSaved, c.entry);
    if (entry && c.entry == Entry::kLapsed) {
      // Compares the whole record: the refresh token and the device id are empty, while the user
      // id, user name and e-mail address remain.
      EXPECT_EQ(*entry,
                (Stored{ada_, "", "", "", "ada", "", "ada@example.com", keychain_->address()}));
      // Reads the raw item from the Secret Service, past the keychain's own parsing, so a token
      // left anywhere in the stored text would be found.
      auto item = LibsecretBackend()->Get(keychain_->service(), keychain_->user());
      ASSERT_TRUE(item);
      EXPECT_EQ(item->find(tokens.refresh_token), std::string::npos) << "the refused token stays";
    }
    auto lapsed = client_->accounts().Lapsed();
    EXPECT_EQ(lapsed.has_value(), c.lapsed);
    if (lapsed) {
      EXPECT_EQ(lapsed->user_id, ada_);
      EXPECT_EQ(lapsed->name, "ada");  // no name saved: the user name
      EXPECT_EQ(lapsed->identifier, "ada@example.com");
    }
    // No row starts a session, not even the unreachable one whose record is kept.
    EXPECT_EQ(MeText(), "Sign in to continue");
    if (c.entry == Entry::kLapsed) {
      // The next start sends nothing: there is no token left to send.
      service_.ClearRequests();
      // The temporary client lives until the end of this statement, long enough for Restore; only
      // its result is used afterwards.
      auto again = NewClient(keychain_)->authentication().Restore();
      ASSERT_TRUE(again);
      EXPECT_FALSE(*again);
      EXPECT_TRUE(service_.Requests(kRefresh).empty());
    }
  }
  // Nothing saved: null, and nothing sent.
  service_.ClearRequests();
  WipeKeychain(*keychain_);
  auto nothing = client_->authentication().Restore();
  ASSERT_TRUE(nothing);
  EXPECT_FALSE(*nothing);
  EXPECT_TRUE(service_.Requests(kRefresh).empty());
}

TEST_F(SignInTest, SignOutDropsTheSessionEvenWhenTheStoreRefusesToClear) {
  client_ = NewClient(std::make_shared<RefusingClear>(keychain_));
  ASSERT_TRUE(client_->authentication().SignIn("ada", "password123"));
  // The failure to clear is reported only after the session has been dropped: the next line shows
  // that the client is signed out although this call returned an error.
  EXPECT_EQ(TextOf(client_->authentication().SignOut()),
            "Signed out, but the saved session could not be removed from the keychain");
  EXPECT_EQ(MeText(), "Sign in to continue");

  // The refused record is still in the keychain. This client uses the real store, and its new
  // sign-in replaces that record.
  client_ = NewClient(keychain_);
  ASSERT_TRUE(client_->authentication().SignIn("ada", "password123"));
  EXPECT_EQ(TextOf(client_->authentication().SignOut()), "ok");
  EXPECT_EQ(MeText(), "Sign in to continue");
  EXPECT_TRUE(keychain_->Load().error);
  // A sign-out removes the account from the list as well, unlike a refused refresh, which leaves a
  // lapsed entry.
  EXPECT_TRUE(keychain_->Accounts()->empty());
}

TEST_F(SignInTest, BeginAccountSignInKeepsTheSavedAccount) {
  ASSERT_TRUE(client_->authentication().SignIn("ada", "password123"));
  // Ends only the session in memory; the saved record is not touched.
  client_->authentication().BeginAccountSignIn();
  EXPECT_EQ(MeText(), "Sign in to continue");
  EXPECT_EQ(keychain_->Load().record.user_id, ada_);
  // The same client can go back to the saved account without a password, since its refresh token
  // is still in the keychain.
  auto restored = client_->authentication().Restore();
  ASSERT_TRUE(restored && *restored);
  EXPECT_EQ((*restored)->user_id, ada_);
}

// ---- Passwords ----

TEST_F(SignInTest, PasswordResetAndChange) {
  EXPECT_EQ(TextOf(client_->authentication().RequestPasswordReset("  ada@example.com\u00a0")),
            "ok");
  EXPECT_EQ(TextField(service_.Requests(kReset).back(), "email"), "ada@example.com");
  // Read from the service in place of the e-mail that would carry it.
  const std::string code = service_.PasswordResetCode("ada@example.com");
  ASSERT_FALSE(code.empty());
  // A wrong code must not spoil the right one: the same request's code is accepted in the next
  // call.
  EXPECT_EQ(TextOf(client_->authentication().ResetPassword("wrong", "new password ")),
            "That reset code or password is invalid. Request a new email and use at least 8 "
            "characters");
  // The code is trimmed, but the new password keeps its trailing space. The two sign-ins below
  // prove it: without the space the password is refused, with it accepted.
  EXPECT_EQ(TextOf(client_->authentication().ResetPassword("\u3000" + code + " ", "new password ")),
            "ok");
  EXPECT_EQ(TextOf(client_->authentication().SignIn("ada", "new password")),
            "Incorrect email or password");
  // Must succeed before the rest can run, because changing a password needs a session.
  ASSERT_EQ(TextOf(client_->authentication().SignIn("ada", "new password ")), "ok");

  // An answer left at its defaults has success unset, which the client must treat as a failure
  // although the call itself returned no error status.
  v1::RequestPasswordResetResponse refused;
  service_.RespondNext(kReset, 1, refused);
  EXPECT_EQ(TextOf(client_->authentication().RequestPasswordReset("ada@example.com")),
            kSomethingWrong);

  // A wrong current password fails without ending the session, so the next call can still change
  // the password.
  EXPECT_EQ(TextOf(client_->authentication().ChangePassword("not it", "password456")),
            kSomethingWrong);
  EXPECT_EQ(TextOf(client_->authentication().ChangePassword("new password ", "password456")), "ok");
  client_->authentication().BeginAccountSignIn();
  // Without a session the change is refused, and the sign-in below shows that "password456" is
  // still the password.
  EXPECT_EQ(TextOf(client_->authentication().ChangePassword("password456", "password789")),
            "Sign in to continue");
  EXPECT_EQ(TextOf(client_->authentication().SignIn("ada", "password456")), "ok");
}

// ---- Google ----

class GoogleSignInTest : public SignInTest {
 protected:
  // The base set-up comes first because it provides the service and the keychain. The client it
  // made has no Google helper and is replaced at the end, once the token endpoint is running and
  // its address is known.
  void SetUp() override {
    SignInTest::SetUp();
    token_.server().Post("/token", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(
          R"({"access_token":")" + google_access_ + R"(","id_token":")" + IdToken() + R"("})",
          "application/json");
    });
    // The handler is registered before the start. It builds its JSON when a request comes in, so
    // it uses the values that the fields have at that time.
    token_.Start();
    google_ = std::make_shared<Google>();
    google_->client_id = "1234-abcd.apps.googleusercontent.com";
    // The .invalid domain is reserved and never resolves. The page is not fetched, because
    // open_url below stands in for the browser.
    google_->auth_url = "https://auth.invalid/o/oauth2/v2/auth";
    google_->token_url = token_.Url("/token");
    google_->http = token_.Transport();
    // A browser that answers at once with the authorization's own state.
    std::weak_ptr<Google> weak = google_;
    // The function is stored inside the object it needs, so it holds a weak pointer; a shared one
    // would form a cycle and the object would never be freed.
    google_->open_url = [weak](const std::string& url) -> Result<> {
      httplib::Params params;
      // Takes the text after the question mark. If there were none, npos plus one wraps to 0 and
      // the whole address would be parsed, giving no state.
      httplib::detail::parse_query_text(url.substr(url.find('?') + 1), params);
      auto state = params.find("state");
      // Delivers from another thread, so open_url returns at once, as starting a real browser
      // does. The lock keeps the helper alive during the delivery and skips it if the test has
      // already released it.
      std::thread([weak, s = state == params.end() ? "" : state->second] {
        if (auto g = weak.lock()) g->Deliver(g->RedirectUri() + "?state=" + s + "&code=the-code");
      }).detach();
      return {};
    };
    client_ = NewClient(keychain_, google_);
  }

  // Three parts joined by dots, as in any JWT: header, claims and signature. The signature is
  // fixed text, and only the subject varies. The values are inserted into the JSON unescaped, so
  // they must not contain quotes.
  std::string IdToken() const {
    return Base64UrlEncode(R"({"alg":"RS256"})") + "." +
           Base64UrlEncode(R"({"sub":")" + subject_ + R"("})") + ".c2ln";
  }

  net::testing::HttpsFixture token_;
  std::shared_ptr<Google> google_;
  // The same subject must be linked in the service for a sign-in to find the account; it reaches
  // the service as the provider's user id.
  std::string subject_ = "109876543210";
  std::string google_access_ = "ya29.access";
};

TEST_F(GoogleSignInTest, SignsInThroughTheLinkedAccount) {
  service_.LinkGoogle(ada_, subject_, google_access_);
  auto profile = client_->authentication().SignInWithGoogle(net::Context::Background());
  ASSERT_TRUE(profile) << profile.error().text();
  EXPECT_EQ(profile->user_id, ada_);
  auto sent = service_.Requests("AuthService/SnsSignIn");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(TextField(sent[0], "accessToken"), google_access_);
  // The user id sent to the service is the subject claim of the id token.
  EXPECT_EQ(TextField(sent[0], "providerUserId"), subject_);
  // Unlike a password sign-in, this request carries no device id.
  EXPECT_EQ(TextField(sent[0], "deviceId"), "");
  EXPECT_TRUE(sent[0].Bearer().empty());
  EXPECT_EQ(keychain_->Load().record.user_id, ada_);
}

TEST_F(GoogleSignInTest, ServiceAnswers) {
  service_.LinkGoogle(ada_, subject_, google_access_);
  // Wraps an edit in a script that is started by its own row. The function is copied into both
  // lambdas, because the inner one runs later, when the service answers.
  auto edit = [this](std::function<void(v1::SnsSignInResponse&)> f) {
    return [this, f] {
      service_.ReplyNext("AuthService/SnsSignIn", 1, [f](google::protobuf::Message& m) {
        f(static_cast<v1::SnsSignInResponse&>(m));
      });
    };
  };
  // The reason travels with the status, so that two failures with the same code can be told apart.
  auto fail = [this](grpc::StatusCode code, std::string reason = "") {
    return [this, code, reason] {
      service_.FailNext("AuthService/SnsSignIn", 1, WithCode(code, reason));
    };
  };
  struct Case {
    std::string what;
    std::function<void()> script;
    std::string want;
  };
  // A missing refresh token is accepted here, while a password sign-in calls it incomplete.
  // FAILED_PRECONDITION gets its own text only with the reason PROVIDER_EMAIL_UNVERIFIED; with
  // another reason it falls back to the general text.
  const std::vector<Case> cases = {
      {"no refresh token", edit([](auto& r) { r.clear_refresh_token(); }), "ok"},
      {"no access token", edit([](auto& r) { r.clear_access_token(); }), kIncomplete},
      {"no user id", edit([](auto& r) { r.set_user_id(0); }), kIncomplete},
      {"needs verification",
       edit([](auto& r) { r.set_session_access(v1::SESSION_ACCESS_EMAIL_VERIFICATION_REQUIRED); }),
       kVerifyToContinue},
      {"unknown access",
       edit([](auto& r) { r.set_session_access(static_cast<v1::SessionAccess>(4)); }), kIncomplete},
      {"no account", fail(grpc::StatusCode::NOT_FOUND),
       "No Corvamesh account uses this Google account yet. Sign up in the mobile app first"},
      {"unverified provider e-mail",
       fail(grpc::StatusCode::FAILED_PRECONDITION, "PROVIDER_EMAIL_UNVERIFIED"),
       "Google did not share a verified email for this account"},
      {"other precondition", fail(grpc::StatusCode::FAILED_PRECONDITION, "OTHER"), kSomethingWrong},
      {"rejected", fail(grpc::StatusCode::UNAUTHENTICATED),
       "Google sign-in was rejected. Try again"},
      {"denied", fail(grpc::StatusCode::PERMISSION_DENIED),
       "Google sign-in was rejected. Try again"},
      {"unreachable", fail(grpc::StatusCode::UNAVAILABLE),
       "Can't reach Corvamesh. Check your connection"},
  };
  for (const auto& c : cases) {
    // Ends the session of an earlier row, so each row begins signed out.
    client_->authentication().BeginAccountSignIn();
    c.script();
    EXPECT_EQ(TextOf(client_->authentication().SignInWithGoogle(net::Context::Background())),
              c.want)
        << c.what;
  }
}

// This browser only reports that it was opened and never delivers a redirect, so the sign-in keeps
// waiting until it is cancelled.
TEST_F(GoogleSignInTest, CancellingThePageCallEndsTheSignIn) {
  std::promise<void> opened;
  // The client shares this helper, so replacing the function here also changes what the existing
  // client calls.
  google_->open_url = [&opened](const std::string&) -> Result<> {
    opened.set_value();
    return {};
  };
  auto ctx = net::Context::Background()->WithCancel();
  auto running = std::async(std::launch::async,
                            [&] { return client_->authentication().SignInWithGoogle(ctx); });
  // Waits until the attempt has opened its page, so the password sign-in really starts while the
  // Google one is under way.
  opened.get_future().wait();
  // A password sign-in meanwhile overtakes the Google attempt.
  ASSERT_EQ(TextOf(client_->authentication().SignIn("bob", "password123")), "ok");
  ctx->Cancel();
  // The attempt had already been overtaken, yet the caller who cancelled it gets the cancellation
  // text.
  EXPECT_EQ(TextOf(running.get()), "Google sign-in was cancelled");
  EXPECT_TRUE(service_.Requests("AuthService/SnsSignIn").empty());
  // Ending the older attempt must leave Bob's newer session in place.
  EXPECT_EQ(client_->session().Now().user_id, bob_);
}

}  // namespace
}  // namespace chat::testing
