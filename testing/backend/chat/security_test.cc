// Account sessions, linked providers, deletion status and the security
// actions against the local service.
#include <gtest/gtest.h>

#include <string>

#include "api/v1/auth_service.pb.h"
#include "desktop-app/internal/chat/base/texts.h"
#include "testing/backend/ops_fixture.h"

namespace chat::testing {
namespace {

using nlohmann::json;

// Runs the account security operations through Op and holds their answers against the requests
// that the local service recorded. Action passes a user, an action and a target to
// AccountSecurityAction, and Me gives the signed-in account's id as the string it expects. Each
// test signs in first, then reads the sessions or the deletion status back to see an action's
// effect, or scripts the service's next answer with RespondNext to reach cases it would not
// produce by itself.
class SecurityTest : public OpsTest {
 protected:
  OpResult Action(const std::string& user, const std::string& action, const std::string& target) {
    return Op("AccountSecurityAction", json::array({user, action, target}));
  }
  std::string Me() const { return std::to_string(ada_); }
};

TEST_F(SecurityTest, ArgumentsAreCheckedBeforeAnythingIsSent) {
  SignIn();
  struct Case {
    // A string of its own, since some rows build it at run time from Me().
    std::string user;
    const char* action;
    const char* target;
    std::string_view want;
  };
  // Ids must be in plain decimal form: a leading zero or "+" is refused even where the number is
  // the user's own. Action and provider names are matched by exact case, so "Revoke" and "Google"
  // fail. An action without a target takes only the empty string; a single space already counts as
  // one.
  const Case cases[] = {
      {"", "revoke-others", "", texts::kInvalidNumber},
      {"0", "revoke-others", "", texts::kInvalidNumber},
      {"0" + Me(), "revoke-others", "", texts::kInvalidNumber},
      {"+" + Me(), "revoke-others", "", texts::kInvalidNumber},
      {Me(), "revoke", "", texts::kInvalidNumber},
      {Me(), "revoke", "0", texts::kInvalidNumber},
      {Me(), "revoke", "07", texts::kInvalidNumber},
      {Me(), "unlink", "Google", texts::kUnsupportedProvider},
      {Me(), "unlink", "", texts::kUnsupportedProvider},
      {Me(), "unlink", "github", texts::kUnsupportedProvider},
      {Me(), "revoke-others", "x", texts::kUnexpectedSecurityTarget},
      {Me(), "request-delete", " ", texts::kUnexpectedSecurityTarget},
      {Me(), "cancel-delete", "now", texts::kUnexpectedSecurityTarget},
      {Me(), "delete", "", texts::kUnknownSecurityAction},
      {Me(), "Revoke", "1", texts::kUnknownSecurityAction},
      {Me(), "", "", texts::kUnknownSecurityAction},
  };
  // Taken after SignIn, whose own requests may be in the log, so that only growth counts.
  const size_t before = Requests().size();
  for (const Case& c : cases) {
    EXPECT_EQ(Failure(Action(c.user, c.action, c.target)), c.want)
        << c.user << " " << c.action << " " << c.target;
  }
  EXPECT_EQ(Requests().size(), before);
}

// Bob's id is well formed and belongs to a real account, so it passes the argument checks; the
// refusal comes from comparing it with the session's account.
TEST_F(SecurityTest, AnotherAccountsIdSendsNothing) {
  SignIn();
  const size_t before = Requests().size();
  for (const char* action : {"revoke-others", "request-delete", "cancel-delete"}) {
    EXPECT_EQ(Failure(Action(std::to_string(bob_), action, "")), texts::kSomethingWrong) << action;
  }
  // Unlinking needs a supported provider, or the target check would answer first.
  EXPECT_EQ(Failure(Action(std::to_string(bob_), "unlink", "email")), texts::kSomethingWrong);
  EXPECT_EQ(Requests().size(), before);
  // With the session gone even the user's own id gets the sign-in text.
  client_->session().Reset();
  EXPECT_EQ(Failure(Action(Me(), "revoke-others", "")), texts::kSignIn);
}

TEST_F(SecurityTest, SessionsAndRevocation) {
  SignIn();
  // A second session of the same account, made on the service only; the client keeps its own,
  // which gives two rows.
  const ls::SessionTokens other = service_->SignIn(ada_, "device-laptop");
  auto sessions = Op("AccountSessions", json::array());
  ASSERT_TRUE(sessions) << sessions.error();
  ASSERT_EQ(sessions->size(), 2u);
  int current = 0;
  for (const auto& s : *sessions) {
    const std::vector<std::string> keys = {"id", "name", "platform", "lastUsed", "current"};
    std::vector<std::string> got;
    for (const auto& [key, value] : s.items()) got.push_back(key);
    EXPECT_EQ(got, keys);
    // A bool adds 0 or 1, so the total is the number of rows marked as current.
    current += s["current"].get<bool>();
  }
  EXPECT_EQ(current, 1);

  // Failure gives "<ok>" for a success, so a failed assertion prints the error text.
  ASSERT_EQ(Failure(Action(Me(), "revoke", std::to_string(other.session_id))), "<ok>");
  EXPECT_EQ(Sent("AuthService/RevokeSession").back()["sessionId"],
            std::to_string(other.session_id));
  sessions = Op("AccountSessions", json::array());
  ASSERT_TRUE(sessions);
  // The row left is the client's own session.
  EXPECT_EQ(sessions->size(), 1u);
  // Revoking it again: the service no longer knows it.
  EXPECT_EQ(Failure(Action(Me(), "revoke", std::to_string(other.session_id))),
            texts::kSomethingWrong);

  // Brings the list back to two, so that revoke-others has something to end.
  service_->SignIn(ada_, "device-tablet");
  ASSERT_EQ(Failure(Action(Me(), "revoke-others", "")), "<ok>");
  sessions = Op("AccountSessions", json::array());
  ASSERT_TRUE(sessions);
  EXPECT_EQ(sessions->size(), 1u);
}

TEST_F(SecurityTest, ListsConvertEveryRowAndNeverNull) {
  SignIn();
  api::v1::ListSessionsResponse listed;
  listed.add_sessions();  // nothing known about it
  auto* named = listed.add_sessions();
  named->set_session_id(41);
  // No device name is set, so the row's name falls back to the device type; the row with neither
  // becomes "Unknown device".
  named->set_device_type("desktop");
  named->mutable_last_used_at()->set_seconds(1714566896);
  // Half a second, to show that a fraction is written without trailing zeros, as "56.5Z"; the
  // linked account below has none and ends in "56Z".
  named->mutable_last_used_at()->set_nanos(500000000);
  named->set_is_current(true);
  service_->RespondNext("AuthService/ListSessions", 1, listed);
  auto sessions = Op("AccountSessions", json::array());
  ASSERT_TRUE(sessions) << sessions.error();
  // Comparing the whole text also fixes the order of keys, ids as strings, and empty strings in
  // place of null for an unset id or time.
  EXPECT_EQ(sessions->dump(),
            R"([{"id":"","name":"Unknown device","platform":"","lastUsed":"","current":false},)"
            R"({"id":"41","name":"desktop","platform":"desktop",)"
            R"("lastUsed":"2024-05-01T12:34:56.5Z","current":true}])");

  service_->RespondNext("AuthService/ListSessions", 1, api::v1::ListSessionsResponse());
  sessions = Op("AccountSessions", json::array());
  ASSERT_TRUE(sessions);
  // A json value that was never filled dumps as "null", so the list has to start out as an array.
  EXPECT_EQ(sessions->dump(), "[]");
  service_->RespondNext("AuthService/ListLinkedAccounts", 1, api::v1::ListLinkedAccountsResponse());
  auto linked = Op("LinkedAccounts", json::array());
  ASSERT_TRUE(linked);
  EXPECT_EQ(linked->dump(), "[]");

  api::v1::ListLinkedAccountsResponse accounts;
  auto* google = accounts.add_accounts();
  google->set_provider("google");
  google->set_email("ada@gmail.example");
  google->mutable_linked_at()->set_seconds(1714566896);
  service_->RespondNext("AuthService/ListLinkedAccounts", 1, accounts);
  linked = Op("LinkedAccounts", json::array());
  ASSERT_TRUE(linked);
  EXPECT_EQ(
      linked->dump(),
      R"([{"provider":"google","email":"ada@gmail.example","linkedAt":"2024-05-01T12:34:56Z"}])");
}

TEST_F(SecurityTest, DeletionAndUnconfirmedAnswers) {
  SignIn();
  auto status = Op("AccountDeletionStatus", json::array());
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(status->dump(), R"({"pending":false,"status":"none","scheduledAt":""})");
  ASSERT_EQ(Failure(Action(Me(), "request-delete", "")), "<ok>");
  status = Op("AccountDeletionStatus", json::array());
  ASSERT_TRUE(status);
  EXPECT_TRUE((*status)["pending"].get<bool>());
  EXPECT_EQ((*status)["status"], "pending");
  // The date depends on when the request was made, so only its presence is checked.
  EXPECT_FALSE((*status)["scheduledAt"].get<std::string>().empty());
  ASSERT_EQ(Failure(Action(Me(), "cancel-delete", "")), "<ok>");

  // Answers without an error that do not confirm the action.
  service_->RespondNext("AuthService/RequestAccountDeletion", 1,
                        api::v1::RequestAccountDeletionResponse());
  // The empty answer arrives without an error status, so success has to be read from what the
  // answer says.
  EXPECT_EQ(Failure(Action(Me(), "request-delete", "")), texts::kSomethingWrong);
  service_->RespondNext("AuthService/RevokeSession", 1, api::v1::RevokeSessionResponse());
  // Session 5 need not exist, because the scripted answer stands in for the service's own.
  EXPECT_EQ(Failure(Action(Me(), "revoke", "5")), texts::kSomethingWrong);
  service_->RespondNext("AuthService/UnlinkAccount", 1, api::v1::UnlinkAccountResponse());
  EXPECT_EQ(Failure(Action(Me(), "unlink", "apple")), texts::kSomethingWrong);
  service_->RespondNext("AuthService/CancelAccountDeletion", 1,
                        api::v1::CancelAccountDeletionResponse());
  EXPECT_EQ(Failure(Action(Me(), "cancel-delete", "")), texts::kSomethingWrong);
  // Shows that the unlink did go out, and so failed on its answer and not on an argument check.
  EXPECT_EQ(Sent("AuthService/UnlinkAccount").back()["provider"], "apple");

  // A service failure is reduced like any other.
  service_->FailNext("AuthService/RevokeOtherSessions", 1, ls::Fault{});
  // This action gets kUnreachable where the unconfirmed ones above got kSomethingWrong: the text
  // follows the kind of failure, not the action.
  EXPECT_EQ(Failure(Action(Me(), "revoke-others", "")), texts::kUnreachable);
}

}  // namespace
}  // namespace chat::testing
