// Sign-in: password, Google and sign-up, e-mail verification, passwords and signing out.
#ifndef CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_AREAS_SIGNIN_H_
#define CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_AREAS_SIGNIN_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop-app/internal/chat/areas/area.h"
#include "desktop-app/internal/chat/core/operation.h"
#include "desktop-app/internal/chat/core/session.h"

namespace chat {

class Authentication : public Area {
 public:
  using Area::Area;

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
  Result<Profile> SignInWithGoogle(const std::shared_ptr<Context>& ctx);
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
  // not told.
  Result<> SignOut();
  // Ends the session in memory only; the saved accounts stay.
  void BeginAccountSignIn();

 private:
  // Starts a sign-in attempt: raises sign_in_attempt_, forgets a held
  // verification; the predicate holds while neither the attempt nor the
  // generation has moved on. Takes mu_.
  Predicate BeginSignIn();
  // `result` unchanged while `attempt` holds, else ErrSignIn(). Takes mu_.
  Result<> SignInCurrent(const Predicate& attempt, Result<> result);
  // The saved current account (the zero record when it cannot be read)
  // with a device id. Takes mu_ over the read.
  Stored DeviceStored();
  // Holds a verification for `user_id` when `predicate` holds. Takes mu_.
  Result<> HoldEmailVerification(const Predicate& predicate, int64_t user_id,
                                 const std::string& access, const std::string& device_id);
  // Runs one verification RPC with the held limited token. Takes mu_
  // before and after, never across the RPC.
  Result<std::shared_ptr<EmailVerificationSession>> EmailVerificationCall(const CallFn& rpc);
  // Forgets `held` when it is still the held verification. Takes mu_.
  void ForgetEmailVerification(const std::shared_ptr<EmailVerificationSession>& held);
  // Clears the saved current account when `generation` is current. Takes mu_.
  void ClearSaved(uint64_t generation);
};

}  // namespace chat

#endif  // CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_AREAS_SIGNIN_H_
