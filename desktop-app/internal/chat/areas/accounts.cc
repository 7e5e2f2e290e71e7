// The account switcher: the saved accounts of the secret store, switching
// between them without a password, and forgetting one.
#include <grpcpp/grpcpp.h>

#include <algorithm>

#include "api/v1/auth_service.grpc.pb.h"
#include "desktop-app/internal/chat/areas/accounts.h"
#include "desktop-app/internal/chat/base/helpers.h"
#include "desktop-app/internal/chat/base/texts.h"
#include "desktop-app/internal/chat/core/args.h"
#include "desktop-app/internal/chat/core/op_helpers.h"
#include "internal/log/log.h"

namespace chat {
namespace {

constexpr std::chrono::milliseconds kSwitchTimeout{10'000};

}  // namespace

Accounts::Accounts(Session& core) : Area(core) { core_.Observe(*this); }

AccountSecrets* Accounts::Secrets() { return core_.account().SavedAccounts(); }

void Accounts::Register(std::vector<Operation>& ops) {
  opargs::Registrar bind(this, ops);
  bind("SavedAccounts", [this]() -> OpResult {
    auto page = SavedAccounts();
    if (!page) return opargs::Fail(page.error());
    return ToSavedAccountPage(*page);
  });
  bind(
      "SwitchAccount",
      [this](const std::string& user_id) -> OpResult {
        auto profile = SwitchAccount(user_id);
        if (!profile) return opargs::Fail(profile.error());
        return ToProfile(*profile);
      },
      texts::kInvalidNumber);
  bind(
      "ForgetAccount",
      [this](const std::string& user_id) -> OpResult {
        auto done = ForgetAccount(user_id);
        if (!done) return opargs::Fail(done.error());
        return nullptr;
      },
      texts::kInvalidNumber);
  bind("SaveSignInAgain", [this]() -> OpResult {
    SaveSignInAgain();
    return nullptr;
  });
  bind("LapsedAccount", [this]() -> OpResult {
    auto lapsed = Lapsed();
    if (!lapsed) return nullptr;
    return ToLapsedAccount(*lapsed);
  });
}

void Accounts::SaveSignInAgain() { core_.account().AskAgain(); }

std::optional<LapsedAccount> Accounts::Lapsed() {
  corva::MutexLock lock(lapsed_mu_);
  return lapsed_;
}

void Accounts::SessionDropped() {
  corva::MutexLock lock(lapsed_mu_);
  lapsed_.reset();  // a restore or switch that follows notes it again
}

void Accounts::NoteLapsed(uint64_t generation, const Stored& saved) {
  LapsedAccount lapsed;
  lapsed.user_id = saved.user_id;
  lapsed.name = !saved.name.empty() ? saved.name
                : !saved.username.empty()
                    ? saved.username
                    : std::string(texts::kAccountPrefix) + Decimal(saved.user_id);
  lapsed.identifier = !saved.email.empty() ? saved.email : saved.username;
  // Whatever happened since, the refused token is dead: it goes even when
  // the session moved on (a sign-in that saved a newer token meanwhile is
  // left alone by Lapse itself), and before the session is checked, so
  // that the caller never hears of a session that moved on while the token
  // is still stored.
  if (AccountSecrets* secrets = Secrets()) {
    SecretStatus dropped = core_.account().Write(
        [](const CurrentAccount::Now&) { return true; },
        [&](chat::Secrets&) { return secrets->Lapse(saved.user_id, saved.refresh_token); });
    if (dropped) corva::Log("keychain: could not drop the refused session: " + dropped->detail);
  }
  core_.WithGeneration([&](uint64_t current) {
    if (current != generation) return;
    corva::MutexLock lock(lapsed_mu_);
    lapsed_ = std::move(lapsed);
  });
}

Result<SavedAccountPage> Accounts::SavedAccounts() {
  SavedAccountPage page;
  AccountSecrets* secrets = Secrets();
  if (secrets == nullptr) return page;
  {
    // The read under no lock, so that a keyring prompt it may raise holds
    // up nothing else.
    const auto accounts = secrets->Accounts();
    if (!accounts) return ErrText(texts::kSavedAccountsUnreadable);
    const int64_t signed_in = core_.Now().user_id;
    for (const Stored& account : *accounts) {
      SavedAccountRow row;
      row.id = Decimal(account.user_id);
      row.title = !account.name.empty()       ? account.name
                  : !account.username.empty() ? account.username
                                              : std::string(texts::kAccountPrefix) + row.id;
      row.avatar = account.avatar;
      row.username = account.username;
      row.read = account.Saveable() && signed_in != 0 && account.user_id == signed_in;
      if (account.Lapsed()) {
        row.lapsed = true;
        row.identifier = !account.email.empty() ? account.email : account.username;
      }
      page.rows.push_back(std::move(row));
    }
  }
  // By id as text, byte by byte: "10" before "9".
  std::sort(page.rows.begin(), page.rows.end(),
            [](const SavedAccountRow& a, const SavedAccountRow& b) { return a.id < b.id; });
  return page;
}

void Accounts::ForgetSaved(uint64_t generation, int64_t user_id) {
  AccountSecrets* secrets = Secrets();
  if (secrets == nullptr) return;
  (void)core_.account().Write(
      [generation](const CurrentAccount::Now& now) { return now.generation == generation; },
      [&](chat::Secrets&) { return secrets->Forget(user_id); });
}

Result<Profile> Accounts::SwitchAccount(const std::string& user_id) {
  if (!core_.connection()) return ErrText(texts::kNoConnection);
  auto id = WorkspaceNumber(user_id, false);
  if (!id) return std::unexpected(id.error());
  AccountSecrets* secrets = Secrets();
  if (secrets == nullptr) return ErrText(texts::kSwitchNeedsKeychain);

  // The saved account is read before anything changes, under no lock: a
  // store that cannot be read, or holds no token of the account, leaves
  // the session as it is.
  Stored saved;
  {
    auto accounts = secrets->Accounts();
    if (!accounts) return ErrText(texts::kKeychainUnreadable);
    auto it = std::find_if(accounts->begin(), accounts->end(),
                           [&](const Stored& a) { return a.user_id == *id; });
    if (it == accounts->end() || it->refresh_token.empty()) {
      return ErrText(texts::kAccountNotSaved);
    }
    saved = std::move(*it);
  }
  const uint64_t generation = core_.Reset();

  // Tied to no session: the old one is gone and the new one does not exist
  // yet.
  auto stub = api::v1::AuthService::NewStub(core_.connection());
  api::v1::RefreshTokenRequest request;
  request.set_refresh_token(saved.refresh_token);
  api::v1::RefreshTokenResponse response;
  grpc::Status status;
  {
    Rpc rpc(net::Context::Background()->WithTimeout(kSwitchTimeout), "");
    status = stub->RefreshToken(rpc.get(), request, &response);
  }
  Result<> answered = FromGrpc(status);
  if (!answered) {
    const auto code = answered.error().code();
    if (code == grpc::StatusCode::UNAUTHENTICATED || code == grpc::StatusCode::PERMISSION_DENIED) {
      // A refused token never works again: it is dropped at once, even when
      // another sign-in moved the session on meanwhile, and the account
      // stays as a lapsed one, which the sign-in screen offers for signing
      // in again with its address filled in.
      NoteLapsed(generation, saved);
      if (auto current = core_.AuthCurrent(generation, {}); !current) {
        return std::unexpected(current.error());
      }
      return ErrText(texts::kSavedSessionExpired);
    }
  }
  auto refreshed = core_.AuthCurrent(generation, std::move(answered));
  if (!refreshed) return std::unexpected(AuthSafe(refreshed.error()));
  const auto access = response.session_access();
  if (response.access_token().empty() ||
      (access != api::v1::SESSION_ACCESS_UNSPECIFIED && access != api::v1::SESSION_ACCESS_FULL &&
       access != api::v1::SESSION_ACCESS_EMAIL_VERIFICATION_REQUIRED)) {
    ForgetSaved(generation, saved.user_id);
    return ErrText(texts::kAccountResponseIncomplete);
  }
  if (access == api::v1::SESSION_ACCESS_EMAIL_VERIFICATION_REQUIRED) {
    ForgetSaved(generation, saved.user_id);
    return ErrText(texts::kSavedAccountNeedsVerification);
  }
  Stored record = saved;
  if (!response.refresh_token().empty()) record.refresh_token = response.refresh_token();
  auto started =
      core_.Start(core_.AtGeneration(generation), response.access_token(), std::move(record));
  if (!started) return std::unexpected(Error::Text(started.error().text()));
  auto profile = core_.Me(*started);
  if (!profile) return std::unexpected(Error::Text(profile.error().text()));
  return *profile;
}

Result<> Accounts::ForgetAccount(const std::string& user_id) {
  auto id = WorkspaceNumber(user_id, false);
  if (!id) return std::unexpected(id.error());
  AccountSecrets* secrets = Secrets();
  if (secrets == nullptr) return ErrText(texts::kForgetNeedsKeychain);
  // Who is signed in is checked in the store's lane, just before the
  // write: a sign-in of the account that comes after it saves its record
  // after the forget.
  bool signed_in = false;
  SecretStatus forgotten = core_.account().Write(
      [&](const CurrentAccount::Now& now) {
        signed_in = now.user_id == *id;
        return !signed_in;
      },
      [&](chat::Secrets&) { return secrets->Forget(*id); });
  if (signed_in) return ErrText(texts::kSignOutFirst);
  if (forgotten) return ErrText(texts::kForgetFailed);
  corva::MutexLock lock(lapsed_mu_);
  if (lapsed_ && lapsed_->user_id == *id) lapsed_.reset();
  return {};
}

}  // namespace chat
