// The update manager's state as the page's record.
#ifndef CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_RECORDS_UPDATE_RECORDS_H_
#define CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_RECORDS_UPDATE_RECORDS_H_

#include <nlohmann/json.hpp>

#include "desktop-app/internal/update/update.h"

namespace chat {

// UpdateStatus {"state", "version", "currentVersion", "message",
// "downloaded", "total"}, and "lastUpdate" when it is not empty.
nlohmann::ordered_json ToUpdateStatus(const update::Status& status);

}  // namespace chat

#endif  // CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_RECORDS_UPDATE_RECORDS_H_
