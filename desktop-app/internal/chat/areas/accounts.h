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

class Accounts : public Area {
 public:
  using Area::Area;

  void Register(std::vector<Operation>& ops) override;

  // The saved accounts as switcher rows, sorted by id text; `read` marks the
  // account signed in now. No rows without a saved-account store. Failure:
  // texts::kSavedAccountsUnreadable. Holds mu_ over the secret-store read.
  [[nodiscard]] std::expected<WorkspacePage, std::string> SavedAccounts();
  // Ends the current session and resumes the saved account `user_id`
  // (canonical decimal) with a refreshed token. Blocks on the network.
  [[nodiscard]] std::expected<Profile, std::string> SwitchAccount(const std::string& user_id);
  // Forgets a saved account that is not the one signed in.
  [[nodiscard]] std::expected<void, std::string> ForgetAccount(const std::string& user_id);
  // The saved account whose refresh the service refused at the last
  // Restore or SwitchAccount (the account stays saved), until the session
  // state changes again or the account is forgotten; nullopt otherwise.
  // Takes mu_.
  std::optional<LapsedAccount> Lapsed();

 private:
  AccountSecrets* account_secrets();
  // Forgets the saved account when `generation` is still current. Takes mu_.
  void ForgetSaved(uint64_t generation, int64_t user_id);
};

}  // namespace chat

#endif  // CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_AREAS_ACCOUNTS_H_
