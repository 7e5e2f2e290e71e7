// Saved accounts: the switcher rows, switching without a password, forgetting one.
#ifndef CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_AREAS_ACCOUNTS_H_
#define CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_AREAS_ACCOUNTS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop-app/internal/chat/areas/area.h"
#include "desktop-app/internal/chat/core/operation.h"
#include "desktop-app/internal/chat/core/session.h"

namespace chat {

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

class Accounts : public Area {
 public:
  using Area::Area;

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
  // forgotten; nullopt otherwise.
  // Takes mu_.
  std::optional<LapsedAccount> Lapsed();

 private:
  AccountSecrets* account_secrets();
  // Forgets the saved account when `generation` is still current. Takes mu_.
  void ForgetSaved(uint64_t generation, int64_t user_id);
};

}  // namespace chat

#endif  // CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_AREAS_ACCOUNTS_H_
