#include "desktop-app/internal/chat/secrets/secrets.h"

namespace chat {

nlohmann::ordered_json StoredToJson(const Stored& record) {
  nlohmann::ordered_json out;
  out["userId"] = record.UserID;
  out["refreshToken"] = record.RefreshToken;
  out["deviceId"] = record.DeviceID;
  if (!record.Name.empty()) out["name"] = record.Name;
  if (!record.Username.empty()) out["username"] = record.Username;
  if (!record.Avatar.empty()) out["avatar"] = record.Avatar;
  if (!record.Email.empty()) out["email"] = record.Email;
  return out;
}

namespace {

bool ReadText(const nlohmann::json& json, const char* key, std::string& out) {
  auto it = json.find(key);
  if (it == json.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

}  // namespace

std::expected<Stored, std::string> StoredFromJson(const nlohmann::json& json) {
  if (!json.is_object()) return std::unexpected("account record is not an object");
  Stored record;
  if (auto it = json.find("userId"); it != json.end() && !it->is_null()) {
    if (it->is_number_integer()) {
      // A number above the signed range arrives as unsigned.
      if (it->is_number_unsigned() && it->get<uint64_t>() > uint64_t{INT64_MAX}) {
        return std::unexpected("userId out of range");
      }
      record.UserID = it->get<int64_t>();
    } else {
      return std::unexpected("userId is not an integer");
    }
  }
  if (!ReadText(json, "refreshToken", record.RefreshToken) ||
      !ReadText(json, "deviceId", record.DeviceID) || !ReadText(json, "name", record.Name) ||
      !ReadText(json, "username", record.Username) || !ReadText(json, "avatar", record.Avatar) ||
      !ReadText(json, "email", record.Email)) {
    return std::unexpected("account record field of the wrong type");
  }
  return record;
}

}  // namespace chat
