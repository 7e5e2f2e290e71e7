// AuthService and DeviceService: accounts, tokens, e-mail verification,
// passwords, profile, account security and devices.
#include <algorithm>

#include "api/v1/auth_service.grpc.pb.h"
#include "api/v1/device_service.grpc.pb.h"
#include "testing/localservice/services.h"

namespace corva::localservice {
namespace {

using grpc::ServerContext;
using grpc::Status;
using grpc::StatusCode;
namespace v1 = api::v1;

// Handlers reach accounts, sessions and devices through the shared State that their Call carries,
// and run inside Serve, ServeUser or ServeVerifying, depending on how the caller must be known. A
// sign-in ends in one of two kinds of session: StartSession opens a full one and announces it,
// while StartLimited opens one that VerifyEmail later exchanges for a full one. Sessions ended by
// a reset, a removal or a request from the session list go through RevokeAndTell, so the user's
// clients hear of it. The constant below is the number of wrong codes after which VerifyEmail
// stops comparing until a new code is requested.
constexpr int kMaxVerificationFailures = 5;

// A template because the response messages share only the accessor name. RefreshToken calls it
// directly instead of FillTokens, since it sends the refresh token only when that was replaced.
template <class Resp>
void FillExpiry(const AuthSession& s, Resp* resp) {
  SetTimestamp(resp->mutable_expired_at(), s.access_expires);
}

// The tokens of a session that a sign-in (or a verification) just opened.
template <class Resp>
void FillTokens(const AuthSession& s, Resp* resp) {
  resp->set_access_token(s.access_token);
  resp->set_refresh_token(s.refresh_token);
  FillExpiry(s, resp);
}

// Ends a session and tells its user's clients, naming `by` as the cause.
void RevokeAndTell(State& state, AuthSession* s, const std::string& by) {
  // The session is revoked before the event goes out, so a client that reacts at once already
  // finds it ended. The record is still read after this call, so Revoke has to leave its ids in
  // place.
  state.Revoke(s);
  v1::ChatEventResponse event;
  auto* e = event.mutable_session_revoked_event();
  e->set_device_id(s->device_id);
  e->set_session_id(s->id);
  e->set_revoked_by(by);
  state.Emit(s->user_id, std::move(event));
}

// RevokeAndTell for each of the user's sessions that `which` selects;
// returns how many.
template <class Which>
int RevokeSessions(State& state, int64_t user_id, const std::string& by, Which which) {
  int n = 0;
  // Sessions are revoked while the result of SessionsOf is being walked, so that result must not
  // change when one of its sessions ends.
  for (AuthSession* s : state.SessionsOf(user_id)) {
    if (!which(*s)) continue;
    RevokeAndTell(state, s, by);
    ++n;
  }
  return n;
}

// INVALID_ARGUMENT for a password shorter than eight bytes; else sets it.
Status SetPassword(State& state, Account& a, const std::string& password) {
  // The length is counted in bytes, not characters: four two-byte letters make 8 and pass, seven
  // ASCII letters make 7 and fail. Nothing is trimmed, so spaces count. The check precedes the
  // write, so a refused password leaves the old one and the update time as they were.
  if (password.size() < 8) return Error(StatusCode::INVALID_ARGUMENT, "password too short");
  a.password = password;
  a.updated = state.Now();
  return Status::OK;
}

// A limited session for an account that must verify its address; a new
// code is "e-mailed" unless one is outstanding.
AuthSession* StartLimited(State& state, Account& a, const std::string& device_id,
                          const std::string& device_name, const std::string& device_type) {
  // Keeping an outstanding code means that signing in again does not invalidate the one the user
  // already holds. VerifyEmail clears it on success, and ResendVerificationEmail is the call that
  // replaces it.
  if (a.verification_code.empty()) a.verification_code = RandomCode();
  // The true marks the session as limited; StartSession passes false in the same place. No sign-in
  // event is emitted for a limited session.
  return state.NewSession(a.id, true, device_id, device_name, device_type);
}

// Holds no data of its own: whatever must last between calls is written to the State, where
// DeviceServiceImpl sees the same sessions.
class AuthServiceImpl final : public ServiceImpl<v1::AuthService> {
 public:
  using ServiceImpl::ServiceImpl;

  Status EmailSignUp(ServerContext* ctx, const v1::EmailSignUpRequest* req,
                     v1::EmailSignUpResponse* resp) override {
    return Serve(ctx, req, resp, [&](Call& c) -> Status {
      const auto& codes = c.state.options().invite_codes;
      // An empty list of codes turns the invitation check off. Otherwise the trimmed code must
      // equal an entry exactly; the entry is not used up, so one code can admit several accounts.
      if (!codes.empty() &&
          std::find(codes.begin(), codes.end(), Trim(req->invite_code())) == codes.end()) {
        return Error(StatusCode::PERMISSION_DENIED, "sign-up needs an invitation");
      }
      NewUser fields;
      fields.email = req->email();
      fields.username = req->username();
      fields.name = req->name();
      fields.password = req->password();
      // The option is inverted here: when sign-up addresses need verifying, the account starts
      // unverified and takes the limited path below.
      fields.email_verified = !c.state.options().verify_sign_up_email;
      Account* a = nullptr;
      // The error of CreateAccount is handed on unchanged, and the account pointer is used only
      // after success.
      if (Status st = c.state.CreateAccount(fields, &a); !st.ok()) return st;
      resp->set_user_id(a->id);
      resp->set_email_verified(a->email_verified);
      // A verified account gets no tokens from sign-up, so the client has to call EmailSignIn
      // next. Only the unverified path opens a session here, because VerifyEmail needs a token to
      // identify its caller.
      if (a->email_verified) {
        resp->set_session_access(v1::SESSION_ACCESS_FULL);
        resp->set_message("account created");
        return Status::OK;
      }
      AuthSession* s =
          StartLimited(c.state, *a, req->device_id(), req->device_name(), req->device_type());
      FillTokens(*s, resp);
      resp->set_session_access(v1::SESSION_ACCESS_EMAIL_VERIFICATION_REQUIRED);
      resp->set_message("verification code sent");
      return Status::OK;
    });
  }

  Status EmailSignIn(ServerContext* ctx, const v1::EmailSignInRequest* req,
                     v1::EmailSignInResponse* resp) override {
    return Serve(ctx, req, resp, [&](Call& c) -> Status {
      // The e-mail wins when both identifiers are sent. Trimming only decides which lookup to use:
      // an e-mail of two spaces with the username "ann" looks up "ann", while a non-blank e-mail
      // is passed on as it was sent.
      Account* a = !Trim(req->email()).empty() ? c.state.FindAccountByEmail(req->email())
                                               : c.state.FindAccountByUsername(req->username());
      // An unknown identifier and a wrong password get the same answer, so a caller can't tell
      // which one failed. The test for an empty password keeps an account whose stored password is
      // empty from being opened by sending none.
      if (a == nullptr || req->password().empty() || a->password != req->password()) {
        return Error(StatusCode::UNAUTHENTICATED, "wrong identifier or password");
      }
      resp->set_user_id(a->id);
      resp->set_email_verified(a->email_verified);
      AuthSession* s = nullptr;
      // The right password for an unverified address is not an error: the client gets limited
      // tokens, with which it can go on to the verification calls.
      if (a->email_verified) {
        s = StartSession(c.state, a->id, req->device_id(), req->device_name(), req->device_type());
        resp->set_session_access(v1::SESSION_ACCESS_FULL);
      } else {
        s = StartLimited(c.state, *a, req->device_id(), req->device_name(), req->device_type());
        resp->set_session_access(v1::SESSION_ACCESS_EMAIL_VERIFICATION_REQUIRED);
      }
      FillTokens(*s, resp);
      return Status::OK;
    });
  }

  Status SnsSignIn(ServerContext* ctx, const v1::SnsSignInRequest* req,
                   v1::SnsSignInResponse* resp) override {
    return Serve(ctx, req, resp, [&](Call& c) -> Status {
      if (req->provider() != v1::SOCIAL_PROVIDER_GOOGLE) {
        return Error(StatusCode::INVALID_ARGUMENT, "unsupported provider");
      }
      // The provider's subject must already be on an account; this call never creates one.
      // Accounts without a subject are skipped, or an empty provider_user_id would match the first
      // kind of account that has none.
      Account* a = nullptr;
      for (auto& [id, x] : c.state.accounts()) {
        if (!x.google_subject.empty() && x.google_subject == req->provider_user_id()) a = &x;
      }
      if (a == nullptr) return Error(StatusCode::NOT_FOUND, "no account for this provider");
      // The token is compared with the one stored on the account that was found, so the order
      // gives NOT_FOUND for an unknown subject and UNAUTHENTICATED for a known one with a bad
      // token. An empty token is refused even when the account stores none.
      if (req->access_token().empty() || req->access_token() != a->google_access_token) {
        return Error(StatusCode::UNAUTHENTICATED, "provider token rejected");
      }
      AuthSession* s = StartSession(c.state, a->id, "", "", "");
      resp->set_user_id(a->id);
      FillTokens(*s, resp);
      resp->set_session_access(v1::SESSION_ACCESS_FULL);
      return Status::OK;
    });
  }

  Status RefreshToken(ServerContext* ctx, const v1::RefreshTokenRequest* req,
                      v1::RefreshTokenResponse* resp) override {
    return Serve(ctx, req, resp, [&](Call& c) -> Status {
      AuthSession* s = c.state.SessionByRefresh(req->refresh_token());
      // A revoked session is refused with the same message as an unknown token, so its refresh
      // token can't bring it back.
      if (s == nullptr || s->revoked) {
        return Error(StatusCode::UNAUTHENTICATED, "refresh token is not valid");
      }
      Account* a = c.state.FindAccount(s->user_id);
      if (a == nullptr) return Error(StatusCode::UNAUTHENTICATED, "account is gone");
      bool rotate = c.state.options().rotate_refresh_tokens;
      // The tokens in the reply are read after this call, since Rotate changes them in the session
      // itself. With the option off, the reply leaves out the refresh token and the client goes on
      // using the one it sent.
      c.state.Rotate(s, rotate);
      s->last_used = c.state.Now();
      resp->set_access_token(s->access_token);
      if (rotate) resp->set_refresh_token(s->refresh_token);
      FillExpiry(*s, resp);
      // Full access needs both flags. A session opened as limited stays so after the address is
      // verified through another session: limited true with email_verified true still reports that
      // verification is required.
      resp->set_session_access(s->limited || !a->email_verified
                                   ? v1::SESSION_ACCESS_EMAIL_VERIFICATION_REQUIRED
                                   : v1::SESSION_ACCESS_FULL);
      return Status::OK;
    });
  }

  Status VerifyEmail(ServerContext* ctx, const v1::VerifyEmailRequest* req,
                     v1::VerifyEmailResponse* resp) override {
    return ServeVerifying(ctx, req, resp, [&](Call& c, Account* a) -> Status {
      if (a->email_verified) return Error(StatusCode::FAILED_PRECONDITION, "already verified");
      // The count is tested before the code is compared. The fifth wrong code raises it from 4 to
      // 5 and still gets INVALID_ARGUMENT; the sixth attempt gets RESOURCE_EXHAUSTED even with the
      // right code, until ResendVerificationEmail sets the count back to 0.
      if (a->verification_failures >= kMaxVerificationFailures) {
        return Error(StatusCode::RESOURCE_EXHAUSTED, "too many attempts");
      }
      // A blank token is refused on its own, so it can never match an account whose code is empty.
      // It counts as a failed attempt like any other wrong code.
      if (Trim(req->token()).empty() || Trim(req->token()) != a->verification_code) {
        ++a->verification_failures;
        return Error(StatusCode::INVALID_ARGUMENT, "wrong or expired code");
      }
      a->email_verified = true;
      a->verification_code.clear();
      a->verification_failures = 0;
      // A copy, because the device details are needed for the new session after the limited one
      // has ended.
      AuthSession limited = *c.session;
      // Plain Revoke, without an event: the caller learns of the change from this reply. The
      // client must switch to the tokens returned below, as those of the limited session end here.
      c.state.Revoke(c.session);
      AuthSession* s =
          StartSession(c.state, a->id, limited.device_id, limited.device_name, limited.device_type);
      resp->set_success(true);
      resp->set_message("email verified");
      resp->set_user_id(a->id);
      FillTokens(*s, resp);
      resp->set_session_access(v1::SESSION_ACCESS_FULL);
      return Status::OK;
    });
  }

  Status ResendVerificationEmail(ServerContext* ctx, const v1::ResendVerificationEmailRequest* req,
                                 v1::ResendVerificationEmailResponse* resp) override {
    return ServeVerifying(ctx, req, resp, [&](Call& c, Account* a) -> Status {
      if (a->email_verified) return Error(StatusCode::FAILED_PRECONDITION, "already verified");
      // The new code overwrites the old one, which stops matching at once. Clearing the count with
      // it gives the user five fresh attempts.
      a->verification_code = RandomCode();
      a->verification_failures = 0;
      resp->set_success(true);
      resp->set_message("code sent");
      SetTimestamp(resp->mutable_code_expires_at(), c.state.Now() + std::chrono::minutes(15));
      return Status::OK;
    });
  }

  Status CheckEmailVerificationStatus(ServerContext* ctx,
                                      const v1::CheckEmailVerificationStatusRequest* req,
                                      v1::CheckEmailVerificationStatusResponse* resp) override {
    return ServeVerifying(ctx, req, resp, [&](Call&, Account* a) -> Status {
      // Both fields come from the account and not from the session, so FULL can be reported to a
      // caller whose own token is still limited. RefreshToken weighs both.
      resp->set_verified(a->email_verified);
      resp->set_session_access(a->email_verified ? v1::SESSION_ACCESS_FULL
                                                 : v1::SESSION_ACCESS_EMAIL_VERIFICATION_REQUIRED);
      return Status::OK;
    });
  }

  Status RequestPasswordReset(ServerContext* ctx, const v1::RequestPasswordResetRequest* req,
                              v1::RequestPasswordResetResponse* resp) override {
    return Serve(ctx, req, resp, [&](Call& c) -> Status {
      // A blank address is the one input that is refused. A repeated request for the same account
      // overwrites its earlier reset code.
      if (Trim(req->email()).empty()) return Error(StatusCode::INVALID_ARGUMENT, "email required");
      // Unknown addresses get the same answer, so nobody learns who has an account.
      if (Account* a = c.state.FindAccountByEmail(req->email())) a->reset_code = RandomCode();
      resp->set_success(true);
      resp->set_message("if the address is known, a code was sent");
      return Status::OK;
    });
  }

  Status ResetPassword(ServerContext* ctx, const v1::ResetPasswordRequest* req,
                       v1::ResetPasswordResponse* resp) override {
    return Serve(ctx, req, resp, [&](Call& c) -> Status {
      std::string code = Trim(req->token());
      Account* a = nullptr;
      // The code alone identifies the account, since the caller is not signed in. Accounts with no
      // reset under way hold an empty code, so an empty token must not be compared or it would
      // select one of them.
      for (auto& [id, x] : c.state.accounts()) {
        if (!code.empty() && x.reset_code == code) a = &x;
      }
      if (a == nullptr) return Error(StatusCode::NOT_FOUND, "unknown reset code");
      // The reset code is cleared only after the password was accepted, so a user whose choice was
      // too short can try again with the same code. After success the code can't be used a second
      // time.
      if (Status st = SetPassword(c.state, *a, req->new_password()); !st.ok()) return st;
      a->reset_code.clear();
      // The predicate accepts each session it is given, and the call opens no new one, so the user
      // has to sign in with the new password.
      RevokeSessions(c.state, a->id, "password_reset", [](const AuthSession&) { return true; });
      resp->set_success(true);
      resp->set_message("password changed");
      return Status::OK;
    });
  }

  Status ChangePassword(ServerContext* ctx, const v1::ChangePasswordRequest* req,
                        v1::ChangePasswordResponse* resp) override {
    return ServeUser(ctx, req, resp, [&](Call& c) -> Status {
      // The result is used without a null test, here and in the other handlers under ServeUser:
      // they rely on the signed-in user having an account.
      Account* a = c.state.FindAccount(c.user_id);
      if (req->current_password() != a->password) {
        return Error(StatusCode::INVALID_ARGUMENT, "current password is wrong");
      }
      if (Status st = SetPassword(c.state, *a, req->new_password()); !st.ok()) return st;
      resp->set_success(true);
      resp->set_message("password changed");
      return Status::OK;
    });
  }

  Status GetMe(ServerContext* ctx, const v1::GetMeRequest* req, v1::GetMeResponse* resp) override {
    return ServeUser(ctx, req, resp, [&](Call& c) -> Status {
      c.state.FillUser(*c.state.FindAccount(c.user_id), resp->mutable_user());
      return Status::OK;
    });
  }

  Status UpdateProfile(ServerContext* ctx, const v1::UpdateProfileRequest* req,
                       v1::UpdateProfileResponse* resp) override {
    return ServeUser(ctx, req, resp, [&](Call& c) -> Status {
      Account* a = c.state.FindAccount(c.user_id);
      // The checks come before the first write, and nothing after the username is stored can fail,
      // so a refused request leaves the whole profile unchanged.
      if (req->has_name() && Trim(req->name()).empty()) {
        return Error(StatusCode::INVALID_ARGUMENT, "name required");
      }
      if (req->has_username()) {
        std::string u = Trim(req->username());
        // The limits of 2 to 32 are bytes of the trimmed name, and the trimmed form is also what
        // gets stored.
        if (u.size() < 2 || u.size() > 32)
          return Error(StatusCode::INVALID_ARGUMENT, "bad username");
        Account* other = c.state.FindAccountByUsername(u);
        // The lookup can return the caller's own account, so comparing ids lets a user send the
        // current username again without being told that it is taken.
        if (other != nullptr && other->id != a->id) {
          return Error(StatusCode::ALREADY_EXISTS, "username taken");
        }
        a->username = u;
      }
      if (req->has_name()) a->name = Trim(req->name());
      // Field presence separates leaving a value alone from emptying it: a bio sent as empty text
      // clears the bio, while an absent one keeps it. The name is the exception, as a blank one
      // was refused above.
      if (req->has_profile_image_url()) a->avatar = req->profile_image_url();
      if (req->has_bio()) a->bio = req->bio();
      if (req->has_discoverable()) a->discoverable = req->discoverable();
      a->updated = c.state.Now();
      c.state.FillUser(*a, resp->mutable_user());
      return Status::OK;
    });
  }

  Status UnlinkAccount(ServerContext* ctx, const v1::UnlinkAccountRequest* req,
                       v1::UnlinkAccountResponse* resp) override {
    return ServeUser(ctx, req, resp, [&](Call& c) -> Status {
      Account* a = c.state.FindAccount(c.user_id);
      auto it = std::find_if(a->linked.begin(), a->linked.end(), [&](const LinkedProvider& p) {
        return p.provider == req->provider();
      });
      if (it == a->linked.end()) return Error(StatusCode::NOT_FOUND, "provider not linked");
      // This comes after the search, so an unknown provider gives NOT_FOUND even when only one is
      // linked. With two linked, either can go; with one, it stays.
      if (a->linked.size() == 1) {
        return Error(StatusCode::FAILED_PRECONDITION, "the last sign-in method stays");
      }
      // SnsSignIn finds accounts by this subject, so clearing it is what stops that sign-in. It
      // must happen before the erase, which invalidates the iterator.
      if (it->provider == "google") a->google_subject.clear();
      a->linked.erase(it);
      resp->set_success(true);
      return Status::OK;
    });
  }

  Status ListLinkedAccounts(ServerContext* ctx, const v1::ListLinkedAccountsRequest* req,
                            v1::ListLinkedAccountsResponse* resp) override {
    return ServeUser(ctx, req, resp, [&](Call& c) -> Status {
      for (const LinkedProvider& p : c.state.FindAccount(c.user_id)->linked) {
        v1::LinkedAccount* l = resp->add_accounts();
        l->set_provider(p.provider);
        l->set_email(p.email);
        SetTimestamp(l->mutable_linked_at(), p.linked_at);
      }
      return Status::OK;
    });
  }

  Status RequestAccountDeletion(ServerContext* ctx, const v1::RequestAccountDeletionRequest* req,
                                v1::RequestAccountDeletionResponse* resp) override {
    return ServeUser(ctx, req, resp, [&](Call& c) -> Status {
      Account* a = c.state.FindAccount(c.user_id);
      // A repeated request keeps the first date: asked on day 0 and again on day 10, the deletion
      // stays scheduled for day 30 and the reply shows that date.
      if (!a->deletion_pending) {
        a->deletion_pending = true;
        a->deletion_at = c.state.Now() + std::chrono::hours(24 * 30);
      }
      resp->set_status("pending");
      SetTimestamp(resp->mutable_scheduled_deletion_at(), a->deletion_at);
      return Status::OK;
    });
  }

  Status CancelAccountDeletion(ServerContext* ctx, const v1::CancelAccountDeletionRequest* req,
                               v1::CancelAccountDeletionResponse* resp) override {
    return ServeUser(ctx, req, resp, [&](Call& c) -> Status {
      Account* a = c.state.FindAccount(c.user_id);
      if (!a->deletion_pending) return Error(StatusCode::FAILED_PRECONDITION, "nothing pending");
      // The scheduled time is left in place and has a meaning only while the flag is set; the next
      // request overwrites it.
      a->deletion_pending = false;
      resp->set_success(true);
      return Status::OK;
    });
  }

  Status GetAccountDeletionStatus(ServerContext* ctx,
                                  const v1::GetAccountDeletionStatusRequest* req,
                                  v1::GetAccountDeletionStatusResponse* resp) override {
    return ServeUser(ctx, req, resp, [&](Call& c) -> Status {
      Account* a = c.state.FindAccount(c.user_id);
      resp->set_has_pending_deletion(a->deletion_pending);
      resp->set_status(a->deletion_pending ? "pending" : "none");
      if (a->deletion_pending) SetTimestamp(resp->mutable_scheduled_deletion_at(), a->deletion_at);
      return Status::OK;
    });
  }

  Status ListSessions(ServerContext* ctx, const v1::ListSessionsRequest* req,
                      v1::ListSessionsResponse* resp) override {
    return ServeUser(ctx, req, resp, [&](Call& c) -> Status {
      for (AuthSession* s : c.state.SessionsOf(c.user_id)) {
        v1::Session* out = resp->add_sessions();
        out->set_session_id(s->id);
        out->set_device_id(s->device_id);
        out->set_device_name(s->device_name);
        out->set_device_type(s->device_type);
        out->set_ip_address("127.0.0.1");
        SetTimestamp(out->mutable_created_at(), s->created);
        SetTimestamp(out->mutable_last_used_at(), s->last_used);
        // This compares addresses, so SessionsOf must return pointers to the same stored records
        // that c.session points into.
        out->set_is_current(s == c.session);
      }
      return Status::OK;
    });
  }

  Status RevokeSession(ServerContext* ctx, const v1::RevokeSessionRequest* req,
                       v1::RevokeSessionResponse* resp) override {
    return ServeUser(ctx, req, resp, [&](Call& c) -> Status {
      AuthSession* s = c.state.FindSession(req->session_id());
      // Someone else's session, a revoked one and a limited one are answered like an id that
      // doesn't exist, so a caller learns nothing about them. The caller's own current session is
      // not excluded and can be ended this way.
      if (s == nullptr || s->user_id != c.user_id || s->revoked || s->limited) {
        return Error(StatusCode::NOT_FOUND, "no such session");
      }
      RevokeAndTell(c.state, s, "user");
      resp->set_success(true);
      return Status::OK;
    });
  }

  Status RevokeOtherSessions(ServerContext* ctx, const v1::RevokeOtherSessionsRequest* req,
                             v1::RevokeOtherSessionsResponse* resp) override {
    return ServeUser(ctx, req, resp, [&](Call& c) -> Status {
      // The caller's session is spared by address, so the client that asks stays signed in. The
      // count covers only the sessions ended by this call.
      resp->set_revoked_count(RevokeSessions(
          c.state, c.user_id, "user", [&](const AuthSession& s) { return &s != c.session; }));
      return Status::OK;
    });
  }

  Status SignOut(ServerContext* ctx, const v1::SignOutRequest* req,
                 v1::SignOutResponse* resp) override {
    return ServeUser(ctx, req, resp, [&](Call& c) -> Status {
      // Unlike RevokeSession, this emits no event; the client that signs out has the reply.
      c.state.Revoke(c.session);
      resp->set_success(true);
      return Status::OK;
    });
  }

 private:
  // Serve for the methods of an e-mail verification in progress: `fn(call,
  // account)` runs once AuthenticateVerification accepted the caller's
  // limited token; UNAUTHENTICATED otherwise.
  template <class Req, class Resp, class Fn>
  Status ServeVerifying(ServerContext* ctx, const Req* req, Resp* resp, Fn&& fn) {
    // Built on Serve and not ServeUser, so that the limited token can be checked by its own method
    // first. The user id is read only after that check has passed, and `fn` never runs when it
    // fails.
    return Serve(ctx, req, resp, [&](Call& c) -> Status {
      if (Status st = c.AuthenticateVerification(); !st.ok()) return st;
      return fn(c, c.state.FindAccount(c.user_id));
    });
  }
};

// Devices are stored per user and id. A session carries its own copy of the device id, and that
// copy is the only link between the two.
class DeviceServiceImpl final : public ServiceImpl<v1::DeviceService> {
 public:
  using ServiceImpl::ServiceImpl;

  Status RegisterDevice(ServerContext* ctx, const v1::RegisterDeviceRequest* req,
                        v1::RegisterDeviceResponse* resp) override {
    return ServeUser(ctx, req, resp, [&](Call& c) -> Status {
      // Trimming serves this test only; the id is stored exactly as it was sent, and RemoveDevice
      // compares it in that form.
      if (Trim(req->device_id()).empty())
        return Error(StatusCode::INVALID_ARGUMENT, "device id required");
      // Registering an id again reaches the same record, and the four fields below then replace
      // the earlier details, including with empty values.
      Device* d = c.state.UpsertDevice(c.user_id, req->device_id());
      d->name = req->device_name();
      d->type = req->device_type();
      d->os_version = req->os_version();
      d->app_version = req->app_version();
      // A session opened without device details takes the registered one.
      if (c.session->device_id.empty()) {
        // Without this copy, ListDevices could not mark the device as current and RemoveDevice
        // would not end the session. A session that already names a device keeps it, even when
        // another id is registered through it.
        c.session->device_id = req->device_id();
        c.session->device_name = req->device_name();
        c.session->device_type = req->device_type();
      }
      resp->set_device_info_id(req->device_id());
      resp->set_success(true);
      resp->set_account_count(1);
      return Status::OK;
    });
  }

  Status ListDevices(ServerContext* ctx, const v1::ListDevicesRequest* req,
                     v1::ListDevicesResponse* resp) override {
    return ServeUser(ctx, req, resp, [&](Call& c) -> Status {
      for (Device* d : c.state.DevicesOf(c.user_id)) {
        v1::DeviceInfo* out = resp->add_devices();
        out->set_id(d->device_id);
        out->set_device_name(d->name);
        out->set_device_type(d->type);
        out->set_os_version(d->os_version);
        SetTimestamp(out->mutable_last_active_at(), d->last_active);
        out->set_is_active(true);
        out->set_is_current(d->device_id == c.session->device_id);
      }
      return Status::OK;
    });
  }

  Status RemoveDevice(ServerContext* ctx, const v1::RemoveDeviceRequest* req,
                      v1::RemoveDeviceResponse* resp) override {
    return ServeUser(ctx, req, resp, [&](Call& c) -> Status {
      // The removal is tried first, so an id the user doesn't have ends no session. A caller may
      // remove the device in use, and then the session of this very call is ended too.
      if (!c.state.RemoveDevice(c.user_id, req->device_id())) {
        return Error(StatusCode::NOT_FOUND, "no such device");
      }
      // A removed device is signed out.
      RevokeSessions(c.state, c.user_id, "device_removed",
                     [&](const AuthSession& s) { return s.device_id == req->device_id(); });
      resp->set_success(true);
      return Status::OK;
    });
  }
};

}  // namespace

// Defined outside the unnamed namespace, so code elsewhere can open a full session with the same
// announcement. The State keeps the session; callers get a pointer to it and must not delete it.
AuthSession* StartSession(State& state, int64_t user_id, const std::string& device_id,
                          const std::string& device_name, const std::string& device_type) {
  AuthSession* s = state.NewSession(user_id, false, device_id, device_name, device_type);
  v1::ChatEventResponse event;
  auto* e = event.mutable_new_sign_in_event();
  e->set_device_id(device_id);
  e->set_device_name(device_name);
  e->set_device_type(device_type);
  e->set_ip_address("127.0.0.1");
  SetTimestamp(e->mutable_signed_in_at(), state.Now());
  // The event is emitted once the session exists, so a client that lists the sessions on hearing
  // of it finds the new one.
  state.Emit(user_id, std::move(event));
  return s;
}

// Returning the base type keeps the class private to this translation unit. Only a plain pointer
// to the core is passed on, so its ownership stays with the caller.
std::unique_ptr<grpc::Service> NewAuthService(Core* core) {
  return std::make_unique<AuthServiceImpl>(core);
}

std::unique_ptr<grpc::Service> NewDeviceService(Core* core) {
  return std::make_unique<DeviceServiceImpl>(core);
}

}  // namespace corva::localservice
