/*
 * Writes the account switcher's page and the lapsed account as ordered JSON for the page; a
 * switcher row starts as a plain workspace row and gains its two extra members afterwards.
 */
#include "desktop-app/internal/chat/records/account_records.h"

#include <utility>

#include "desktop-app/internal/chat/base/helpers.h"

namespace chat {

nlohmann::ordered_json ToSavedAccountPage(const SavedAccountPage& page) {
  nlohmann::ordered_json rows = nlohmann::ordered_json::array();
  for (const SavedAccountRow& row : page.rows) {
    nlohmann::ordered_json json = ToWorkspaceRow(row);
    json["lapsed"] = row.lapsed;
    json["identifier"] = row.identifier;
    rows.push_back(std::move(json));
  }
  return {{"rows", std::move(rows)}, {"next", ""}, {"hasMore", false}};
}

nlohmann::ordered_json ToLapsedAccount(const LapsedAccount& lapsed) {
  nlohmann::ordered_json out;
  // Text keeps large ids exact: a reader using doubles would turn 9007199254740993 into
  // 9007199254740992.
  out["userId"] = Decimal(lapsed.user_id);
  out["name"] = lapsed.name;
  out["identifier"] = lapsed.identifier;
  return out;
}

}  // namespace chat
