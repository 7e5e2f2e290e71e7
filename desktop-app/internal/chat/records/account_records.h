// The saved accounts' records: the account switcher's page and the account
// whose saved sign-in lapsed, with their JSON forms.
#ifndef CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_RECORDS_ACCOUNT_RECORDS_H_
#define CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_RECORDS_ACCOUNT_RECORDS_H_

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop-app/internal/chat/records/shared_records.h"

namespace chat {

// The account whose saved sign-in the service refused at a restore or a
// switch, for the sign-in screen: who it was and what to fill in.
struct LapsedAccount {
  int64_t user_id = 0;
  std::string name;        // the display name: name, user name or texts::kAccountPrefix and the id
  std::string identifier;  // the e-mail address, or the user name when none is known
};
// {"userId": decimal text, "name", "identifier"}
nlohmann::ordered_json ToLapsedAccount(const LapsedAccount& lapsed);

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

}  // namespace chat

#endif  // CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_RECORDS_ACCOUNT_RECORDS_H_
