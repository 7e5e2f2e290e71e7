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
#include "internal/threads/mutex.h"

namespace chat {

// The account whose saved sign-in the service refused at a restore or a
// switch, for the sign-in screen: who it was and what to fill in.
struct LapsedAccount {
  int64_t user_id = 0;
  std::string name;        // the display name: name, user name or texts::kAccountPrefix and the id
  std::string identifier;  // the e-mail address, or the user name when none is known
};

// One row of the account switcher: the workspace row's `id`, `title`,
// `avatar`, `username` and `read` (the account signed in now), and whether
// the account lapsed (the service refused its sign-in; the row offers to
// sign in again) with the address its sign-in form is then filled with.
struct SavedAccountRow : WorkspaceRow {
  bool lapsed = false;
  std::string identifier;  // lapsed rows: the e-mail address, else the user name
};
// The switcher's one page: written as a workspace page (`next` empty,
// `hasMore` false) whose rows also carry "lapsed" and "identifier".
struct SavedAccountPage {
  std::vector<SavedAccountRow> rows;
};
nlohmann::ordered_json ToSavedAccountPage(const SavedAccountPage& page);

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
  // texts::kSavedAccountsUnreadable. Holds mu_ over the secret-store read.
  [[nodiscard]] Result<SavedAccountPage> SavedAccounts();
  // Ends the current session and resumes the saved account `user_id`
  // (canonical decimal) with a refreshed token. Blocks on the network.
  [[nodiscard]] Result<Profile> SwitchAccount(const std::string& user_id);
  // Forgets a saved or lapsed account that is not the one signed in.
  [[nodiscard]] Result<> ForgetAccount(const std::string& user_id);
  // The saved account whose refresh the service refused at the last
  // Restore or SwitchAccount (its token is dropped, it stays as a lapsed
  // account), until the session state changes again or the account is
  // forgotten; nullopt otherwise. Takes lapsed_mu_.
  std::optional<LapsedAccount> Lapsed();
  // The keyring notice's request to store the sign-in again: a sign-in the
  // keyring refused is written once more in the background, prompt and
  // all (Session::SaveSignInAgain). Returns at once; the page hears
  // "session:unsaved" again only in a later session.
  void SaveSignInAgain();
  // The service refused the refresh token of `saved` at a restore or a
  // switch of session `generation` (Session::LapseAt): the token is dropped,
  // and while `generation` is current the account becomes Lapsed(). Takes
  // mu_, and lapsed_mu_ inside it.
  void NoteLapsed(uint64_t generation, const Stored& saved);

 private:
  AccountSecrets* Secrets();
  // Forgets the saved account when `generation` is still current. Takes mu_.
  void ForgetSaved(uint64_t generation, int64_t user_id);
  // The session was dropped (under mu_): forgets the lapsed account.
  void SessionDropped() override;

  // The lock of the lapsed account (see the order at the top of session.h).
  corva::Mutex lapsed_mu_ CORVA_ACQUIRED_AFTER(keychain_mu);
  std::optional<LapsedAccount> lapsed_ CORVA_GUARDED_BY(lapsed_mu_);
};

}  // namespace chat

#endif  // CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_AREAS_ACCOUNTS_H_
