#include "desktop-app/internal/chat/records/update_records.h"

namespace chat {

nlohmann::ordered_json ToUpdateStatus(const update::Status& status) {
  nlohmann::ordered_json j;
  j["state"] = status.state;
  j["version"] = status.version;
  j["currentVersion"] = status.current_version;
  j["message"] = status.message;
  j["downloaded"] = status.downloaded;
  j["total"] = status.total;
  // Only after an install that did not succeed: the record is otherwise
  // the one the page has always read.
  if (!status.last_update.empty()) j["lastUpdate"] = status.last_update;
  return j;
}

}  // namespace chat
