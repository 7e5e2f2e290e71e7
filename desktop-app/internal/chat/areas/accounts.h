// Saved accounts: the switcher rows, switching without a password, forgetting one.
#ifndef CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_AREAS_ACCOUNTS_H_
#define CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_AREAS_ACCOUNTS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop-app/internal/chat/areas/area.h"
#include "desktop-app/internal/chat/core/observer.h"
#include "desktop-app/internal/chat/core/operation.h"
#include "desktop-app/internal/chat/core/session.h"
#include "desktop-app/internal/chat/records/account_records.h"
#include "internal/threads/mutex.h"

namespace chat {

// The account switcher keeps the lapsed account under its own lock,
// lapsed_mu_ (innermost, see session.h), and forgets it at every drop of
// the session (SessionDropped).
class Accounts : public Area, private SessionObserver {
 public:
  explicit Accounts(Session& core);

  void Register(std::vector<Operation>& ops) override;

  // The saved and the lapsed accounts of the service address in use as
  // switcher rows, sorted by id text; `read` marks the account signed in
  // now. No rows without a saved-account store. Failure:
  // texts::kSavedAccountsUnreadable. Reads the secret store under no lock.
  [[nodiscard]] Result<SavedAccountPage> SavedAccounts();
  // Ends the current session and resumes the saved account `user_id`
  // (canonical decimal) with a refreshed token: texts::kKeychainUnreadable
  // or texts::kAccountNotSaved, with the session left as it is, when the
  // store cannot be read or holds no token of the account. Blocks on the
  // network and the secret store.
  [[nodiscard]] Result<Profile> SwitchAccount(const std::string& user_id);
  // Forgets a saved or lapsed account that is not the one signed in:
  // texts::kSignOutFirst while it is, texts::kForgetFailed when the store
  // refuses. Blocks on the secret store.
  [[nodiscard]] Result<> ForgetAccount(const std::string& user_id);
  // The saved account whose refresh the service refused at the last
  // Restore or SwitchAccount (its token is dropped, it stays as a lapsed
  // account), until the session state changes again or the account is
  // forgotten; nullopt otherwise. Takes lapsed_mu_.
  std::optional<LapsedAccount> Lapsed();
  // The keyring notice's request to store the sign-in again: a sign-in the
  // keyring refused is written once more in the background, prompt and
  // all (CurrentAccount::AskAgain). Returns at once; the page hears
  // "session:unsaved" again only in a later session.
  void SaveSignInAgain();
  // The service refused the refresh token of `saved` at a restore or a
  // switch of session `generation`: the token is dropped from the secret
  // store at once (it never works again; only who the account is stays, as
  // a lapsed account), even when the session moved on meanwhile, and then,
  // while `generation` is current, the account becomes Lapsed(). Blocks on
  // the store; takes mu_, and lapsed_mu_ inside it.
  void NoteLapsed(uint64_t generation, const Stored& saved);

 private:
  friend class LockOrderProbe;  // only chat_lock_order_test defines it

  AccountSecrets* Secrets();
  // Forgets the saved account while `generation` is still current. Blocks
  // on the secret store.
  void ForgetSaved(uint64_t generation, int64_t user_id);
  // The session was dropped (under mu_): forgets the lapsed account.
  void SessionDropped() override;

  // The lock of the lapsed account (see the order at the top of session.h).
  corva::Mutex lapsed_mu_ CORVA_ACQUIRED_AFTER(keychain_mu);
  std::optional<LapsedAccount> lapsed_ CORVA_GUARDED_BY(lapsed_mu_);
};

}  // namespace chat

#endif  // CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_AREAS_ACCOUNTS_H_
