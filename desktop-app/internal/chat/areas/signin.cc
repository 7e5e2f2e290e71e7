// Sign-in, sign-up, the held e-mail verification, passwords, sign-out and
// the resumption of the saved session.
//
// Every sign-in answer passes through SignInCurrent first, so an attempt
// that a newer one (or any session change) overtook ends as "Sign in to
// continue" and starts nothing. A held verification carries a limited
// token that serves only the three verification calls; it is forgotten by
// every new attempt and every start or drop of a session.
#include <grpcpp/grpcpp.h>

#include "api/v1/auth_service.grpc.pb.h"
#include "desktop-app/internal/chat/areas/signin.h"
#include "desktop-app/internal/chat/areas/workspace_ops.h"
#include "desktop-app/internal/chat/base/helpers.h"
#include "desktop-app/internal/chat/base/texts.h"
#include "desktop-app/internal/chat/core/args.h"
#include "desktop-app/internal/chat/core/op_helpers.h"
#include "desktop-app/internal/chat/signin/google.h"
#include "internal/errors/errors.h"
#include "internal/messagecontent/messagecontent.h"

namespace chat {
namespace {

namespace v1 = api::v1;
using workspace::UnaryConfirmed;

// Counts for one RPC. The browser half of a Google sign-in and the reads of the secret store come
// before the clock starts.
constexpr std::chrono::milliseconds kSignInTimeout{10'000};
// Measured in bytes by std::string::size, not in characters: four two-byte UTF-8 letters already
// reach 8. SignUp, ResetPassword and ChangePassword apply it to a new password; a password typed
// for signing in is checked for being non-empty only.
constexpr size_t kMinPasswordBytes = 8;
// VerifyEmail applies this after trimming: a code of 64 bytes is sent, one of 65 is refused before
// any RPC.
constexpr size_t kMaxCodeBytes = 64;

// What a sign-in tells the service about this device.
constexpr char kDeviceName[] = "Corvamesh Desktop";

// A failure that carries no status (an answer without a user id, `success`
// false); AuthSafe and Safe reduce it to "Something went wrong. Try again".
std::unexpected<Error> NoStatus() { return ErrText("answer refused or incomplete"); }

// Any Unicode white space, not only ASCII blanks: a no-break space pasted
// with an address or an ideographic space from an input method is as
// invisible as a space.
std::string Trim(std::string_view text) { return std::string(messagecontent::TrimSpace(text)); }

// Unspecified is what an answer reads as when the service did not set the field, so it is let
// through here. EmailAuth and SignUp also look at email_verified before they accept such an
// answer.
bool FullOrUnspecified(v1::SessionAccess access) {
  return access == v1::SESSION_ACCESS_UNSPECIFIED || access == v1::SESSION_ACCESS_FULL;
}

// The service refused the credentials themselves, as opposed to a timeout or a lost connection.
// Restore relies on the difference: only these codes make it give up the saved token.
bool Rejected(grpc::StatusCode code) {
  return code == grpc::StatusCode::UNAUTHENTICATED || code == grpc::StatusCode::PERMISSION_DENIED;
}

// The fresh context of an unauthenticated sign-in RPC, tied to no session.
std::shared_ptr<net::Context> SignInContext() {
  // The deadline runs from this moment, so call it right at the RPC. A session change does not
  // cancel the call; a late answer is sorted out by SignInCurrent or AuthCurrent instead.
  return net::Context::Background()->WithTimeout(kSignInTimeout);
}

}  // namespace

Authentication::Authentication(Session& core, Accounts& accounts)
    : Area(core), accounts_(accounts) {
  // From here on a drop of the session reaches SessionDropped, which is how a held verification
  // ends together with the session it was begun under.
  core_.Observe(*this);
}

// ---- Bound operations ----

void Authentication::Register(std::vector<Operation>& ops) {
  // Turns the typed result into what the operation list carries. Captured by value in the handlers
  // below, since they outlive this call.
  auto profile = [](const Result<Profile>& result) -> OpResult {
    if (!result) return opargs::Fail(result.error());
    return ToProfile(*result);
  };
  auto flag = [](const Result<bool>& result) -> OpResult {
    if (!result) return opargs::Fail(result.error());
    return *result;
  };
  // An argument of the wrong type reads as empty text, which the
  // operation's own check then refuses.
  const opargs::Rule text = opargs::Rule::Or("");
  opargs::Registrar bind(this, ops);

  // Three outcomes reach the page: a failure, null when there is nothing to resume, or the
  // profile. The double dereference unwraps first the Result, then the optional.
  bind("Restore", [this]() -> OpResult {
    auto restored = Restore();
    if (!restored) return opargs::Fail(restored.error());
    if (!*restored) return nullptr;
    return ToProfile(**restored);
  });
  bind(
      "SignIn",
      [this, profile](const std::string& identifier, const std::string& password) {
        return profile(SignIn(identifier, password));
      },
      text);
  // A call without a context falls back to the background one, so the browser wait then has no
  // page call that could cancel it.
  bind("SignInWithGoogle", [this, profile](const std::shared_ptr<net::Context>& ctx) {
    return profile(SignInWithGoogle(ctx ? ctx : net::Context::Background()));
  });
  bind(
      "SignUp",
      [this, flag](const std::string& email, const std::string& password,
                   const std::string& username, const std::string& display_name,
                   const std::string& invite_code) {
        return flag(SignUp(email, password, username, display_name, invite_code));
      },
      text);
  bind(
      "VerifyEmail",
      [this, profile](const std::string& code) { return profile(VerifyEmail(code)); }, text);
  bind("ResendVerificationEmail", [this] { return opargs::Done(ResendVerificationEmail()); });
  bind("CheckEmailVerificationStatus",
       [this, flag] { return flag(CheckEmailVerificationStatus()); });
  bind("CancelEmailVerification", &Authentication::CancelEmailVerification);
  bind(
      "RequestPasswordReset",
      [this](const std::string& email) { return opargs::Done(RequestPasswordReset(email)); }, text);
  bind(
      "ResetPassword",
      [this](const std::string& code, const std::string& password) {
        return opargs::Done(ResetPassword(code, password));
      },
      text);
  bind(
      "ChangePassword",
      [this](const std::string& current, const std::string& password) {
        return opargs::Done(ChangePassword(current, password));
      },
      text);
  bind("SignOut", [this] { return opargs::Done(SignOut()); });
  bind("BeginAccountSignIn", &Authentication::BeginAccountSignIn);
}

// ---- Attempts, the device record, the held verification ----

Predicate Authentication::BeginSignIn() {
  // Both values are taken in one WithGeneration step, so no session change can fall between them.
  // For example, attempt 4 at generation 7 stops holding when another sign-in raises attempt_ to
  // 5, or when the session moves to generation 8.
  uint64_t attempt = 0;
  uint64_t generation = 0;
  core_.WithGeneration([&](uint64_t current) {
    corva::MutexLock lock(signin_mu_);
    attempt = ++attempt_;
    // A verification RPC still in flight is cancelled here and then ends in EmailVerificationCall
    // as a forgotten one.
    ClearEmailVerificationLocked();
    generation = current;
  });
  // Runs under mu_ (inside `Start`, SignInCurrent and the hold), never
  // under signin_mu_.
  return [this, attempt, at_generation = core_.AtGeneration(generation)] {
    // Both tests are needed: the generation notices a session started or dropped, the attempt
    // count notices a newer sign-in that is still waiting for its answer and has not touched the
    // session yet. The predicate captures `this`, so it must not outlive the area.
    if (!at_generation()) return false;
    corva::MutexLock lock(signin_mu_);
    return attempt_ == attempt;
  };
}

// Currency is judged before the result is looked at, so an overtaken attempt reports ErrSignIn
// even when its own answer was a wrong password. The outcome is true for this moment only; Start
// and HoldEmailVerification are therefore handed the predicate again and test it where they change
// state.
Result<> Authentication::SignInCurrent(const Predicate& attempt, Result<> result) {
  bool current = false;
  // WithGeneration is used for its lock, which the predicate needs; the generation passed in is
  // ignored because the predicate carries its own.
  core_.WithGeneration([&](uint64_t) { current = attempt(); });
  if (!current) return ErrSignIn();
  return result;
}

Stored Authentication::DeviceStored() {
  Stored record;
  {
    SecretLoad load = core_.account().Load();
    // A store that cannot be read does not stop the sign-in: the record stays empty and the next
    // step gives it a fresh device id.
    if (!load.error) record = std::move(load.record);
  }
  // The new id is not saved here. It lasts only if the caller passes the record on, so the same
  // record must be used for the request and for FinishSignIn.
  if (record.device_id.empty()) record.device_id = NewDeviceId();
  return record;
}

void Authentication::ClearEmailVerificationLocked() {
  if (email_verification_) {
    // Cancel before letting go: a call in flight has its own shared_ptr to the object, so the
    // reset alone would leave it waiting on the network.
    if (email_verification_->ctx) email_verification_->ctx->Cancel();
    email_verification_.reset();
  }
}

void Authentication::SessionDropped() {
  // Already under mu_ here, so signin_mu_ is taken inside it, the same order as in BeginSignIn and
  // HoldEmailVerification. Calling back into the session from this method would break that order.
  corva::MutexLock lock(signin_mu_);
  ClearEmailVerificationLocked();
}

Result<Profile> Authentication::FinishSignIn(const Predicate& predicate, int64_t user_id,
                                             const std::string& access, const std::string& refresh,
                                             Stored record) {
  // Signing in as user 34 over a saved record of user 12 must not show 12's name or address beside
  // the new account. The device id is kept, as it describes the machine and not the user.
  if (record.user_id != user_id) {
    record.name.clear();
    record.username.clear();
    record.avatar.clear();
    record.email.clear();
  }
  record.user_id = user_id;
  record.refresh_token = refresh;
  // The predicate is tested again inside Start, so a session change or newer attempt since the
  // last check makes this fail and nothing is installed.
  auto generation = core_.Start(predicate, access, std::move(record));
  if (!generation) return std::unexpected(generation.error());
  // A failure here comes after the session was started, and nothing in this method undoes that:
  // the caller gets the error while the session is in place.
  return core_.Me(*generation);
}

Result<> Authentication::HoldEmailVerification(const Predicate& predicate, int64_t user_id,
                                               const std::string& access,
                                               const std::string& device_id) {
  bool holds = false;
  // Test and installation share one WithGeneration step. Were they apart, a sign-out between them
  // would be followed by a verification that belongs to a session already gone.
  core_.WithGeneration([&](uint64_t generation) {
    // The predicate before signin_mu_: it takes that lock itself.
    if (!predicate()) return;
    holds = true;
    corva::MutexLock lock(signin_mu_);
    ClearEmailVerificationLocked();
    auto held = std::make_shared<EmailVerificationSession>();
    // VerifyEmail later builds its predicate from this generation, so the sign-in can be finished
    // only while the session has not moved since the hold.
    held->generation = generation;
    held->user_id = user_id;
    held->access = access;
    held->device_id = device_id;
    // Cancellable but without a deadline of its own, because it lives as long as the hold, which
    // waits for the user to read an e-mail.
    held->ctx = net::Context::Background()->WithCancel();
    held->busy = false;
    email_verification_ = std::move(held);
  });
  if (!holds) return ErrSignIn();
  return {};
}

void Authentication::ForgetEmailVerification(
    const std::shared_ptr<EmailVerificationSession>& held) {
  corva::MutexLock lock(signin_mu_);
  // Compares the object, not the user: when a newer attempt has put its own verification in place,
  // that one survives.
  if (email_verification_ == held) ClearEmailVerificationLocked();
}

Result<std::shared_ptr<EmailVerificationSession>> Authentication::EmailVerificationCall(
    const CallFn& rpc) {
  // Checked before busy is raised, so an early return here leaves no mark to undo.
  if (!core_.connection()) return ErrText(texts::kNoConnection);
  std::shared_ptr<EmailVerificationSession> held;
  {
    corva::MutexLock lock(signin_mu_);
    if (!email_verification_) return ErrText(texts::kVerifyWithPassword);
    // One verification RPC at a time. A second click on the button while the first is pending is
    // turned away here and does not disturb it.
    if (email_verification_->busy) return ErrText(texts::kVerificationBusy);
    email_verification_->busy = true;
    // The local shared_ptr keeps the token and context alive while the lock is released for the
    // RPC, even if the hold is forgotten meanwhile.
    held = email_verification_;
  }
  Result<> result = WithToken(held->ctx, held->access, rpc);
  corva::MutexLock lock(signin_mu_);
  // Must come before the result is read. A different pointer means the hold was cancelled or
  // replaced during the RPC, so its answer, good or bad, no longer counts and must not alter the
  // new hold.
  if (email_verification_ != held) return ErrSignIn();
  // Lowered on success and failure alike; otherwise each later call would be refused as busy.
  held->busy = false;
  if (result) return held;
  const grpc::StatusCode code = result.error().code();
  // The limited token no longer works, so keeping the hold would only repeat the failure. The user
  // has to begin again with a sign-in.
  if (Rejected(code)) {
    ClearEmailVerificationLocked();
    return ErrText(texts::kVerificationEnded);
  }
  // Read as an address that is already verified, which leaves nothing for the hold to do.
  if (code == grpc::StatusCode::FAILED_PRECONDITION) {
    ClearEmailVerificationLocked();
    return ErrText(texts::kAlreadyVerified);
  }
  // Other failures, such as a mistyped code or a lost connection, keep the hold, so the user can
  // try again without signing in anew.
  return std::unexpected(result.error());
}

// ---- Password sign-in and sign-up ----

Result<Authentication::EmailAuthResult> Authentication::EmailAuth(const std::string& identifier,
                                                                  const std::string& password) {
  // Only the identifier is trimmed. The password goes out exactly as typed, since blanks may be
  // part of it.
  const std::string id = Trim(identifier);
  if (id.empty() || password.empty()) return ErrText(texts::kEnterCredentials);
  if (!core_.connection()) return ErrText(texts::kNoConnection);
  // Begun only after the form and the connection pass, so an empty form neither overtakes a
  // running attempt nor ends a held verification.
  Predicate attempt = BeginSignIn();
  Stored record = DeviceStored();

  v1::EmailSignInRequest request;
  // An '@' anywhere makes it an e-mail address, anything else is sent as a user name.
  if (id.find('@') != std::string::npos) {
    request.set_email(id);
  } else {
    request.set_username(id);
  }
  request.set_password(password);
  request.set_device_id(record.device_id);
  request.set_device_type(kDeviceType);
  request.set_device_name(kDeviceName);
  request.set_app_version(kAppVersion);
  v1::EmailSignInResponse response;
  grpc::Status status;
  {
    Rpc rpc(SignInContext(), "");
    status =
        v1::AuthService::NewStub(core_.connection())->EmailSignIn(rpc.get(), request, &response);
  }
  if (auto current = SignInCurrent(attempt, FromGrpc(status)); !current) {
    const grpc::StatusCode code = current.error().code();
    // An unknown account and a wrong password give the same text, so the form does not tell which
    // of the two it was.
    if (Rejected(code) || code == grpc::StatusCode::NOT_FOUND) {
      return ErrText(texts::kIncorrectCredentials);
    }
    return std::unexpected(AuthSafe(current.error()));
  }
  // Checked before the access level, so an answer that asks for verification must bring both
  // tokens too, although the hold keeps only the access token.
  if (response.user_id() <= 0 || response.access_token().empty() ||
      response.refresh_token().empty()) {
    return ErrText(texts::kSignInIncomplete);
  }
  const v1::SessionAccess access = response.session_access();
  if (access == v1::SESSION_ACCESS_EMAIL_VERIFICATION_REQUIRED) {
    // The device id sent with the request goes into the hold, because it may be a new one that the
    // store does not know. The refresh token is not kept: VerifyEmail receives a new pair.
    auto held = HoldEmailVerification(attempt, response.user_id(), response.access_token(),
                                      record.device_id);
    if (!held) return std::unexpected(held.error());
    return EmailAuthResult{std::nullopt, true};
  }
  // Catches any access value this code has no case for, so an unknown level never starts a
  // session.
  if (!FullOrUnspecified(access)) return ErrText(texts::kSignInIncomplete);
  if (!response.email_verified()) {
    return ErrText(access == v1::SESSION_ACCESS_UNSPECIFIED ? texts::kNoInAppVerification
                                                            : texts::kSignInIncomplete);
  }
  auto profile = FinishSignIn(attempt, response.user_id(), response.access_token(),
                              response.refresh_token(), std::move(record));
  if (!profile) return std::unexpected(profile.error());
  return EmailAuthResult{std::move(*profile), false};
}

Result<Profile> Authentication::SignIn(const std::string& identifier, const std::string& password) {
  auto result = EmailAuth(identifier, password);
  if (!result) return std::unexpected(result.error());
  if (result->needs_verification) return ErrText(texts::kVerifyToContinue);
  // The dereference is sound because EmailAuth sets the profile in the one success that does not
  // ask for verification.
  return std::move(*result->profile);
}

Result<bool> Authentication::SignUp(const std::string& email, const std::string& password,
                                    const std::string& username, const std::string& display_name,
                                    const std::string& invite_code) {
  const std::string address = Trim(email), user = Trim(username), name = Trim(display_name);
  // The invite code is not among the required fields; an empty one is sent as it is and the
  // service decides.
  if (address.empty() || user.empty() || name.empty()) return ErrText(texts::kEnterSignUpFields);
  if (password.size() < kMinPasswordBytes) return ErrText(texts::kPasswordTooShort);
  if (!core_.connection()) return ErrText(texts::kNoConnection);
  Predicate attempt = BeginSignIn();
  // A new account is a new device record: the saved one belongs to another
  // account.
  const std::string device_id = NewDeviceId();

  v1::EmailSignUpRequest request;
  request.set_email(address);
  request.set_username(user);
  request.set_name(name);
  request.set_password(password);
  request.set_invite_code(Trim(invite_code));
  request.set_device_id(device_id);
  request.set_device_type(kDeviceType);
  request.set_device_name(kDeviceName);
  request.set_app_version(kAppVersion);
  v1::EmailSignUpResponse response;
  Result<> answered;
  {
    Rpc rpc(SignInContext(), "");
    answered = FromGrpc(
        v1::AuthService::NewStub(core_.connection())->EmailSignUp(rpc.get(), request, &response));
  }
  // An OK status without a user id is turned into a failure before SignInCurrent, so it takes the
  // default branch below instead of passing as a new account.
  if (answered && response.user_id() <= 0) answered = NoStatus();
  if (auto current = SignInCurrent(attempt, std::move(answered)); !current) {
    switch (current.error().code()) {
      case grpc::StatusCode::INVALID_ARGUMENT:
        return ErrText(texts::kCheckSignUpFields);
      case grpc::StatusCode::ALREADY_EXISTS:
        return ErrText(texts::kAlreadyInUse);
      case grpc::StatusCode::PERMISSION_DENIED:
        return ErrText(texts::kSignUpRefused);
      default:
        return std::unexpected(AuthSafe(current.error()));
    }
  }
  const v1::SessionAccess access = response.session_access();
  if (access == v1::SESSION_ACCESS_EMAIL_VERIFICATION_REQUIRED) {
    // The hold is useless without the limited token. No refresh token is asked for, since sign-up
    // starts no session.
    if (response.access_token().empty()) return ErrText(texts::kSignUpIncomplete);
    auto held =
        HoldEmailVerification(attempt, response.user_id(), response.access_token(), device_id);
    if (!held) return std::unexpected(held.error());
    return false;
  }
  // The account is usable at once, but the tokens of the answer are left aside: the user signs in
  // as a separate step, which stores the record.
  if (FullOrUnspecified(access) && response.email_verified()) return true;
  return ErrText(texts::kNoInAppVerification);
}

// ---- Google ----

Result<Profile> Authentication::SignInWithGoogle(const std::shared_ptr<net::Context>& ctx) {
  if (!core_.options().google) return ErrText(texts::kGoogleUnavailable);
  if (!core_.connection()) return ErrText(texts::kNoConnection);
  // Begun before the browser opens, so a password sign-in made during the wait overtakes this one,
  // and its late answer is dropped by SignInCurrent below.
  Predicate attempt = BeginSignIn();
  // No lock of ours is held while the browser half waits.
  auto tokens = core_.options().google->Authorize(ctx);
  if (!tokens) return std::unexpected(tokens.error());
  // Read after the browser wait, which can be long, so the record is the one saved now and not the
  // one from before the wait.
  Stored record = DeviceStored();

  v1::SnsSignInRequest request;
  request.set_provider(v1::SOCIAL_PROVIDER_GOOGLE);
  request.set_access_token(tokens->access_token);
  request.set_provider_user_id(tokens->subject);
  v1::SnsSignInResponse response;
  grpc::Status status;
  {
    // Not under the page call's context: once Google has answered, the
    // service's answer is waited for on its own deadline.
    Rpc rpc(SignInContext(), "");
    status = v1::AuthService::NewStub(core_.connection())->SnsSignIn(rpc.get(), request, &response);
  }
  if (auto current = SignInCurrent(attempt, FromGrpc(status)); !current) {
    const Error& error = current.error();
    // An overtaken attempt must be told apart first; the status tests below are about Google's
    // answer and could replace its text with a misleading one.
    if (error.Is(texts::kSignIn)) return std::unexpected(error);
    if (error.code() == grpc::StatusCode::NOT_FOUND) return ErrText(texts::kGoogleNoAccount);
    // The status code alone is too broad, so the reason attached to it has to match as well. Any
    // other failed precondition falls through to the general text.
    if (error.code() == grpc::StatusCode::FAILED_PRECONDITION &&
        ::errors::StatusReason(error.status()) == "PROVIDER_EMAIL_UNVERIFIED") {
      return ErrText(texts::kGoogleEmailUnverified);
    }
    if (Rejected(error.code())) return ErrText(texts::kGoogleRejected);
    return ErrText(Safe(error));
  }
  if (response.access_token().empty() || response.user_id() <= 0) {
    return ErrText(texts::kSignInIncomplete);
  }
  const v1::SessionAccess access = response.session_access();
  if (FullOrUnspecified(access)) {
    return FinishSignIn(attempt, response.user_id(), response.access_token(),
                        response.refresh_token(), std::move(record));
  }
  if (access == v1::SESSION_ACCESS_EMAIL_VERIFICATION_REQUIRED) {
    auto held = HoldEmailVerification(attempt, response.user_id(), response.access_token(),
                                      record.device_id);
    if (!held) return std::unexpected(held.error());
    // Reported as an error although the hold succeeded: the result type has room only for a
    // profile, and this text tells the page to ask for the code.
    return ErrText(texts::kVerifyToContinue);
  }
  return ErrText(texts::kSignInIncomplete);
}

// ---- The held verification ----

Result<Profile> Authentication::VerifyEmail(const std::string& code) {
  const std::string token = Trim(code);
  if (token.empty() || token.size() > kMaxCodeBytes) return ErrText(texts::kEnterVerificationCode);
  v1::VerifyEmailRequest request;
  request.set_token(token);
  v1::VerifyEmailResponse response;
  auto held = EmailVerificationCall([&](const CallContext& cc) -> Result<> {
    // Cleared inside the callback, so that a repeated run cannot mix fields of an earlier answer
    // into the new one.
    response.Clear();
    return Unary(core_, cc, &v1::AuthService::Stub::VerifyEmail, request, &response);
  });
  if (!held) {
    // For these codes EmailVerificationCall has left the hold in place, so a wrong code can be
    // corrected and sent again.
    switch (held.error().code()) {
      case grpc::StatusCode::INVALID_ARGUMENT:
      case grpc::StatusCode::NOT_FOUND:
        return ErrText(texts::kCodeInvalid);
      case grpc::StatusCode::RESOURCE_EXHAUSTED:
        return ErrText(texts::kTooManyAttempts);
      default:
        return std::unexpected(AuthSafe(held.error()));
    }
  }
  // This copy keeps the user id, device id and generation readable after the hold is forgotten on
  // the next step.
  const std::shared_ptr<EmailVerificationSession> session = *held;
  // Whatever the answer holds, the limited token has done its work.
  ForgetEmailVerification(session);
  // The answer must name the held user and bring a full pair of tokens. An access token equal to
  // the limited one is no upgrade and is refused as well. The text says "may be" verified because
  // the service could have accepted the code even though its answer cannot be used.
  if (!response.success() || response.user_id() != session->user_id ||
      response.session_access() != v1::SESSION_ACCESS_FULL || response.access_token().empty() ||
      response.refresh_token().empty() || response.access_token() == session->access) {
    return ErrText(texts::kMayBeVerified);
  }
  Stored record = DeviceStored();
  // The id of the hold wins over the stored one: SignUp always makes a new id, and EmailAuth may
  // have made one that was never saved.
  record.device_id = session->device_id;
  // Bound to the generation noted at the hold, as no attempt predicate was kept. A session started
  // or dropped since then makes Start refuse.
  return FinishSignIn(core_.AtGeneration(session->generation), session->user_id,
                      response.access_token(), response.refresh_token(), std::move(record));
}

Result<> Authentication::ResendVerificationEmail() {
  auto held = EmailVerificationCall([&](const CallContext& cc) -> Result<> {
    return UnaryConfirmed(core_, cc, &v1::AuthService::Stub::ResendVerificationEmail,
                          v1::ResendVerificationEmailRequest(), NoStatus);
  });
  // The hold stays, so the code from the new e-mail can be entered straight away.
  if (held) return {};
  switch (held.error().code()) {
    case grpc::StatusCode::RESOURCE_EXHAUSTED:
      return ErrText(texts::kResendTooSoon);
    case grpc::StatusCode::UNAVAILABLE:
      return ErrText(texts::kEmailNotSent);
    default:
      return std::unexpected(AuthSafe(held.error()));
  }
}

Result<bool> Authentication::CheckEmailVerificationStatus() {
  v1::CheckEmailVerificationStatusResponse response;
  auto held = EmailVerificationCall([&](const CallContext& cc) -> Result<> {
    response.Clear();
    return Unary(core_, cc, &v1::AuthService::Stub::CheckEmailVerificationStatus,
                 v1::CheckEmailVerificationStatusRequest(), &response);
  });
  if (!held) return std::unexpected(AuthSafe(held.error()));
  // Once verified, the limited token has no further use. True starts no session here, so the user
  // still has to sign in; false keeps the hold for the next check.
  if (response.verified()) ForgetEmailVerification(*held);
  return response.verified();
}

void Authentication::CancelEmailVerification() {
  corva::MutexLock lock(signin_mu_);
  ClearEmailVerificationLocked();
}

// ---- Resuming, passwords, signing out ----

Result<std::optional<Profile>> Authentication::Restore() {
  Stored saved;
  {
    SecretLoad load = core_.account().Load();
    // An unreadable store counts as nothing saved, so the page shows the sign-in screen rather
    // than an error.
    if (load.error) return std::nullopt;
    saved = std::move(load.record);
  }
  if (saved.refresh_token.empty() || saved.user_id <= 0) return std::nullopt;
  // Comes after the check of the saved record: a device with nothing saved answers null even when
  // offline.
  if (!core_.connection()) return ErrText(texts::kNoConnection);
  // Drops whatever session was there and yields the generation that the rest of this restore is
  // bound to. A sign-in that completes during the RPC moves it on, and the later steps then stop.
  const uint64_t generation = core_.Reset();

  v1::RefreshTokenRequest request;
  request.set_refresh_token(saved.refresh_token);
  v1::RefreshTokenResponse response;
  grpc::Status status;
  {
    Rpc rpc(SignInContext(), "");
    status =
        v1::AuthService::NewStub(core_.connection())->RefreshToken(rpc.get(), request, &response);
  }
  Result<> answered = FromGrpc(status);
  if (!answered && Rejected(answered.error().code())) {
    // Its token is dropped at once, even when another sign-in moved the
    // session on meanwhile; who it is stays: the sign-in screen names the
    // account and fills in its address (LapsedAccount), and the saved
    // accounts offer it for signing in again.
    accounts_.NoteLapsed(generation, saved);
    if (auto current = core_.AuthCurrent(generation, {}); !current) {
      return std::unexpected(current.error());
    }
    return std::nullopt;
  }
  // A timeout or lost connection ends here with the saved record untouched, so a later restore can
  // try the same token again.
  if (auto current = core_.AuthCurrent(generation, std::move(answered)); !current) {
    if (current.error().Is(texts::kSignIn)) return std::unexpected(current.error());
    return ErrText(Safe(current.error()));
  }
  const v1::SessionAccess access = response.session_access();
  if (response.access_token().empty() || !FullOrUnspecified(access)) {
    // The saved account goes only while the session is still the one this
    // restore dropped to: a sign-in since has saved a record of its own.
    (void)core_.account().Write(
        [generation](const CurrentAccount::Now& now) { return now.generation == generation; },
        [](Secrets& store) { return store.Clear(); });
    // The verification text needs both an access token and the matching access level; in the other
    // cases the session counts as expired.
    return ErrText(!response.access_token().empty() &&
                           access == v1::SESSION_ACCESS_EMAIL_VERIFICATION_REQUIRED
                       ? texts::kEmailNeedsVerification
                       : texts::kSessionExpired);
  }
  Stored record = saved;
  // The service may hand out a new refresh token or none. With none, the saved one is kept, since
  // storing an empty one would make the next restore find nothing to resume.
  if (!response.refresh_token().empty()) record.refresh_token = response.refresh_token();
  auto started =
      core_.Start(core_.AtGeneration(generation), response.access_token(), std::move(record));
  if (!started) return std::unexpected(started.error());
  // The session is already started at this point, so a failed profile fetch is reported without
  // taking it back.
  auto profile = core_.Me(*started);
  if (!profile) return std::unexpected(profile.error());
  return std::optional<Profile>(std::move(*profile));
}

Result<> Authentication::RequestPasswordReset(const std::string& email) {
  const std::string address = Trim(email);
  if (address.empty()) return ErrText(texts::kEnterEmail);
  auto done = core_.AuthAction([&](const CallContext& cc) -> Result<> {
    v1::RequestPasswordResetRequest request;
    request.set_email(address);
    return UnaryConfirmed(core_, cc, &v1::AuthService::Stub::RequestPasswordReset, request,
                          NoStatus);
  });
  if (!done) return std::unexpected(AuthSafe(done.error()));
  return {};
}

Result<> Authentication::ResetPassword(const std::string& code, const std::string& password) {
  const std::string token = Trim(code);
  if (token.empty()) return ErrText(texts::kEnterResetCode);
  if (password.size() < kMinPasswordBytes) return ErrText(texts::kPasswordTooShort);
  auto done = core_.AuthAction([&](const CallContext& cc) -> Result<> {
    v1::ResetPasswordRequest request;
    request.set_token(token);
    request.set_new_password(password);
    return UnaryConfirmed(core_, cc, &v1::AuthService::Stub::ResetPassword, request, NoStatus);
  });
  if (done) return {};
  // Both codes are read as a reset code that is wrong or no longer known. The new password has
  // passed its length check above, so the text speaks of the code.
  const grpc::StatusCode code_of = done.error().code();
  if (code_of == grpc::StatusCode::INVALID_ARGUMENT || code_of == grpc::StatusCode::NOT_FOUND) {
    return ErrText(texts::kResetInvalid);
  }
  return std::unexpected(AuthSafe(done.error()));
}

Result<> Authentication::ChangePassword(const std::string& current, const std::string& password) {
  // Checked for presence only, not for length: whether it is right is the service's decision, and
  // the minimum applies to the new password.
  if (current.empty()) return ErrText(texts::kEnterCurrentPassword);
  if (password.size() < kMinPasswordBytes) return ErrText(texts::kPasswordTooShort);
  return core_.Call([&](const CallContext& cc) -> Result<> {
    v1::ChangePasswordRequest request;
    request.set_current_password(current);
    request.set_new_password(password);
    return UnaryConfirmed(core_, cc, &v1::AuthService::Stub::ChangePassword, request, NoStatus);
  });
}

Result<> Authentication::SignOut() {
  // Memory first, store second: the session is over even when the store then refuses the clear.
  // With generation 8 from this reset, a sign-in that has moved on to 9 makes the predicate below
  // false and keeps its record.
  const uint64_t generation = core_.Reset();
  // The clear under no lock of the session's, which a keyring prompt would
  // hold for minutes; unless a sign-in has started since the drop, whose
  // record this must not undo (the store then writes it after the clear).
  SecretStatus cleared = core_.account().Write(
      [generation](const CurrentAccount::Now& now) { return now.generation == generation; },
      [](Secrets& store) { return store.Clear(); });
  // A set status means failure. The user is told because the saved account is still on the device
  // and could be resumed at the next start.
  if (cleared) return ErrText(texts::kSignOutKeychain);
  return {};
}

// Unlike SignOut it does not write to the store, so the account left behind can still be resumed.
// A held verification goes too, through SessionDropped.
void Authentication::BeginAccountSignIn() { (void)core_.Reset(); }

}  // namespace chat
