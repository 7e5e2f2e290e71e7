// Account security: the account's sessions, linked sign-in providers and
// deletion status, and the actions on them.
#include <grpcpp/grpcpp.h>

#include "api/v1/auth_service.grpc.pb.h"
#include "desktop-app/internal/chat/areas/security.h"
#include "desktop-app/internal/chat/areas/workspace_ops.h"
#include "desktop-app/internal/chat/base/helpers.h"
#include "desktop-app/internal/chat/base/texts.h"
#include "desktop-app/internal/chat/core/args.h"
#include "desktop-app/internal/chat/core/op_helpers.h"
#include "desktop-app/internal/chat/records/message_records.h"
#include "desktop-app/internal/chat/records/records.h"

namespace chat {

using namespace opargs;

namespace {

namespace v1 = api::v1;
using workspace::UnaryConfirmed;

// An answer that the service gave without confirming the action.
std::unexpected<Error> NotDone() { return std::unexpected(Error::Text(texts::kSomethingWrong)); }

}  // namespace

// The three readings take no arguments and so need no texts. The texts of AccountSecurityAction
// stand in the order of its parameters: user id, action, target.
void Security::Register(std::vector<Operation>& ops) {
  Registrar bind(this, ops);
  bind("AccountSessions", &Security::AccountSessions);
  bind("LinkedAccounts", &Security::LinkedAccounts);
  bind("AccountDeletionStatus", &Security::AccountDeletionStatus);
  bind("AccountSecurityAction", &Security::AccountSecurityAction,
       {texts::kInvalidNumber, texts::kUnknownSecurityAction, texts::kUnexpectedSecurityTarget});
}

// Starts from an explicit JSON array, so an account with no sessions in the answer gives [] and
// not null. The service's order is kept.
OpResult Security::AccountSessions() {
  v1::ListSessionsResponse response;
  auto result =
      CallUnary(core_, &v1::AuthService::Stub::ListSessions, v1::ListSessionsRequest(), response);
  if (!result) return Fail(result.error());
  Json out = Json::array();
  for (const v1::Session& session : response.sessions()) out.push_back(ToDesktopSession(session));
  return out;
}

// Built like AccountSessions: an empty list is [] and a failed call gives its error, never a
// partial list.
OpResult Security::LinkedAccounts() {
  v1::ListLinkedAccountsResponse response;
  auto result = CallUnary(core_, &v1::AuthService::Stub::ListLinkedAccounts,
                          v1::ListLinkedAccountsRequest(), response);
  if (!result) return Fail(result.error());
  Json out = Json::array();
  for (const v1::LinkedAccount& account : response.accounts()) {
    out.push_back(ToLinkedAccount(account));
  }
  return out;
}

OpResult Security::AccountDeletionStatus() {
  v1::GetAccountDeletionStatusResponse response;
  auto result = CallUnary(core_, &v1::AuthService::Stub::GetAccountDeletionStatus,
                          v1::GetAccountDeletionStatusRequest(), response);
  if (!result) return Fail(result.error());
  return ToDeletion(response);
}

// Works in two phases. The arguments are checked first, without any request, then the lambda
// confirms the account and sends the one request that belongs to the action. A new action needs a
// branch in both phases.
OpResult Security::AccountSecurityAction(const std::string& user_id, const std::string& action,
                                         const std::string& target) {
  auto user = WorkspaceNumber(user_id, false);
  if (!user) return Fail(user.error());
  // Filled for "revoke" alone; the other actions never read it.
  int64_t session_id = 0;
  if (action == "revoke") {
    auto id = WorkspaceNumber(target, false);
    if (!id) return Fail(id.error());
    session_id = *id;
  } else if (action == "unlink") {
    // The match is exact and case-sensitive, so "Google" is refused. The accepted text is later
    // sent as the provider unchanged.
    if (target != "google" && target != "apple" && target != "email") {
      return Fail(texts::kUnsupportedProvider);
    }
  } else if (action == "cancel-delete" || action == "revoke-others" || action == "request-delete") {
    // These actions have no target, so one that is given is refused instead of being silently
    // ignored.
    if (!target.empty()) return Fail(texts::kUnexpectedSecurityTarget);
  } else {
    return Fail(texts::kUnknownSecurityAction);
  }
  // Remembered before the call so that the lambda can tell whether the session changed by the time
  // it runs. The user id covers the other case, a switch made before this line: a page showing
  // account 7 while 9 is signed in is refused although the generation matches.
  const uint64_t generation = core_.Now().generation;
  auto result = core_.Call([&](const CallContext& cc) -> Result<> {
    // The page names the account it shows; an action meant for another
    // account (the user switched meanwhile) must not reach this one.
    if (auto [current, signed_in] = core_.Now(); current != generation || signed_in != *user) {
      return ErrSignIn();
    }
    // Stops a call whose context has already ended before any action is sent.
    if (cc.ctx()->Done()) return ErrSignIn();
    if (action == "revoke") {
      v1::RevokeSessionRequest request;
      request.set_session_id(session_id);
      // NotDone supplies the error for an answer that arrives but does not confirm the action.
      return UnaryConfirmed(core_, cc, &v1::AuthService::Stub::RevokeSession, request, NotDone);
    }
    if (action == "revoke-others") {
      // The content of this response is not looked at; the success of the call is the whole
      // result.
      v1::RevokeOtherSessionsResponse response;
      return Unary(core_, cc, &v1::AuthService::Stub::RevokeOtherSessions,
                   v1::RevokeOtherSessionsRequest(), &response);
    }
    if (action == "unlink") {
      v1::UnlinkAccountRequest request;
      request.set_provider(target);
      return UnaryConfirmed(core_, cc, &v1::AuthService::Stub::UnlinkAccount, request, NotDone);
    }
    if (action == "request-delete") {
      v1::RequestAccountDeletionResponse response;
      // A failed call returns its own error here, so the status below is read just from an answer
      // that really arrived.
      if (auto done = Unary(core_, cc, &v1::AuthService::Stub::RequestAccountDeletion,
                            v1::RequestAccountDeletionRequest(), &response);
          !done) {
        return done;
      }
      // The deletion counts as requested when the answer names a status, whatever it is; an empty
      // one is treated as not done.
      return !response.status().empty() ? Result<>() : NotDone();
    }
    // Just "cancel-delete" can get this far, because the first phase turned away unknown actions
    // and the branches above return. An action accepted there without a branch here would cancel
    // the deletion.
    return UnaryConfirmed(core_, cc, &v1::AuthService::Stub::CancelAccountDeletion,
                          v1::CancelAccountDeletionRequest(), NotDone);
  });
  if (!result) return Fail(result.error());
  return nullptr;
}

}  // namespace chat
