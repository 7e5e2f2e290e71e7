// Sign-in: password, Google and sign-up, e-mail verification, passwords and signing out.
#ifndef CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_AREAS_SIGNIN_H_
#define CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_AREAS_SIGNIN_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop-app/internal/chat/areas/accounts.h"
#include "desktop-app/internal/chat/areas/area.h"
#include "desktop-app/internal/chat/core/observer.h"
#include "desktop-app/internal/chat/core/operation.h"
#include "desktop-app/internal/chat/core/session.h"
#include "internal/threads/mutex.h"

namespace chat {

// The held e-mail verification: a sign-in or sign-up that the service
// answered with a limited token, which serves only the verification calls.
struct EmailVerificationSession {
  uint64_t generation = 0;
  int64_t user_id = 0;
  std::string access;  // the limited token; serves only the verification calls
  std::string device_id;
  std::shared_ptr<net::Context> ctx;  // fresh, tied to no session; cancelled when forgotten
  bool busy = false;
};

// The sign-in area keeps the attempt count and the held verification under
// its own lock, signin_mu_ (innermost, see session.h), and forgets the
// verification at every drop of the session (SessionDropped). A lapsed
// account that Restore meets goes to the Accounts area.
class Authentication : public Area, private SessionObserver {
 public:
  Authentication(Session& core, Accounts& accounts);

  void Register(std::vector<Operation>& ops) override;

  // What EmailAuth yields: the profile of a started session, or
  // needs_verification when an e-mail verification is now held.
  struct EmailAuthResult {
    std::optional<Profile> profile;
    bool needs_verification = false;
  };
  // Resumes the saved current account with a refreshed token; nullopt when
  // nothing usable is saved or the service rejected the saved credentials.
  Result<std::optional<Profile>> Restore();
  // Password sign-in; texts::kVerifyToContinue when a verification is now held.
  Result<Profile> SignIn(const std::string& identifier, const std::string& password);
  Result<EmailAuthResult> EmailAuth(const std::string& identifier, const std::string& password);
  // Google browser sign-in under the page call's context.
  Result<Profile> SignInWithGoogle(const std::shared_ptr<net::Context>& ctx);
  // True when the account is ready (nothing stored, no session); false when
  // an e-mail verification is now held.
  Result<bool> SignUp(const std::string& email, const std::string& password,
                      const std::string& username, const std::string& display_name,
                      const std::string& invite_code);
  Result<Profile> VerifyEmail(const std::string& code);
  Result<> ResendVerificationEmail();
  Result<bool> CheckEmailVerificationStatus();
  void CancelEmailVerification();
  Result<> RequestPasswordReset(const std::string& email);
  Result<> ResetPassword(const std::string& code, const std::string& password);
  Result<> ChangePassword(const std::string& current, const std::string& password);
  // Drops the session and clears the saved current account; the service is
  // not told. texts::kSignOutKeychain when the store refuses the clear.
  // Blocks on the secret store, under no lock of the session's.
  Result<> SignOut();
  // Ends the session in memory only; the saved accounts stay.
  void BeginAccountSignIn();

 private:
  friend class LockOrderProbe;  // only chat_lock_order_test defines it

  // Starts a sign-in attempt: raises attempt_, forgets a held
  // verification, in step with the session (WithGeneration); the predicate
  // holds while neither the attempt nor the generation has moved on. Takes
  // mu_ and signin_mu_ inside it.
  Predicate BeginSignIn();
  // `result` unchanged while `attempt` holds, else ErrSignIn(). Takes mu_.
  Result<> SignInCurrent(const Predicate& attempt, Result<> result);
  // The saved current account (the zero record when it cannot be read)
  // with a device id. Reads the secret store under no lock.
  Stored DeviceStored();
  // Holds a verification for `user_id` when `predicate` holds. Takes mu_
  // and signin_mu_ inside it.
  Result<> HoldEmailVerification(const Predicate& predicate, int64_t user_id,
                                 const std::string& access, const std::string& device_id);
  // Finishes a sign-in: `record` gets the user id and refresh token (its
  // name, user name and avatar are emptied when it belonged to another
  // user), Session::Start installs the session and the profile is fetched
  // (Session::Me). Failures pass through unchanged.
  Result<Profile> FinishSignIn(const Predicate& predicate, int64_t user_id,
                               const std::string& access, const std::string& refresh,
                               Stored record);
  // Runs one verification RPC with the held limited token. Takes signin_mu_
  // before and after, never across the RPC.
  Result<std::shared_ptr<EmailVerificationSession>> EmailVerificationCall(const CallFn& rpc);
  // Forgets `held` when it is still the held verification. Takes signin_mu_.
  void ForgetEmailVerification(const std::shared_ptr<EmailVerificationSession>& held);
  // Cancels and forgets the held verification.
  void ClearEmailVerificationLocked() CORVA_REQUIRES(signin_mu_);
  // The session was dropped (under mu_): forgets the held verification.
  void SessionDropped() override;

  Accounts& accounts_;  // notes the accounts that lapse at Restore
  // The lock of the sign-in state (see the order at the top of session.h).
  corva::Mutex signin_mu_ CORVA_ACQUIRED_AFTER(keychain_mu);
  uint64_t attempt_ CORVA_GUARDED_BY(signin_mu_) = 0;  // raised by every sign-in attempt
  std::shared_ptr<EmailVerificationSession> email_verification_ CORVA_GUARDED_BY(signin_mu_);
};

}  // namespace chat

#endif  // CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_AREAS_SIGNIN_H_
