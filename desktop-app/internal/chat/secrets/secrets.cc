/*
 * Converts one account record to and from its JSON form; the writer leaves out empty optional
 * fields and the reader gives absent ones their defaults, so nothing is lost by the omission.
 */
#include "desktop-app/internal/chat/secrets/secrets.h"

namespace chat {

nlohmann::ordered_json StoredToJson(const Stored& record) {
  nlohmann::ordered_json out;
  // ordered_json keeps insertion order, so the order of these assignments is the key order of the
  // output.
  out["userId"] = record.user_id;
  out["refreshToken"] = record.refresh_token;
  out["deviceId"] = record.device_id;
  if (!record.name.empty()) out["name"] = record.name;
  if (!record.username.empty()) out["username"] = record.username;
  if (!record.avatar.empty()) out["avatar"] = record.avatar;
  if (!record.email.empty()) out["email"] = record.email;
  if (!record.address.empty()) out["address"] = record.address;
  return out;
}

namespace {

// False only for a present value that is not a string; a missing or null one leaves `out` as it
// was, so callers pass a field that is still empty.
bool ReadText(const nlohmann::json& json, const char* key, std::string& out) {
  auto it = json.find(key);
  if (it == json.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

}  // namespace

Result<Stored> StoredFromJson(const nlohmann::json& json) {
  if (!json.is_object()) return std::unexpected(Error::Text("account record is not an object"));
  Stored record;
  if (auto it = json.find("userId"); it != json.end() && !it->is_null()) {
    // A number written as 5.0 parses as floating point and is refused.
    if (it->is_number_integer()) {
      // A number above the signed range arrives as unsigned.
      if (it->is_number_unsigned() && it->get<uint64_t>() > uint64_t{INT64_MAX}) {
        // 9223372036854775808, one above INT64_MAX, stops here; the conversion below would
        // silently turn it negative.
        return std::unexpected(Error::Text("userId out of range"));
      }
      record.user_id = it->get<int64_t>();
    } else {
      return std::unexpected(Error::Text("userId is not an integer"));
    }
  }
  // The first bad field ends the chain, and the partly filled record is dropped.
  if (!ReadText(json, "refreshToken", record.refresh_token) ||
      !ReadText(json, "deviceId", record.device_id) || !ReadText(json, "name", record.name) ||
      !ReadText(json, "username", record.username) || !ReadText(json, "avatar", record.avatar) ||
      !ReadText(json, "email", record.email) || !ReadText(json, "address", record.address)) {
    return std::unexpected(Error::Text("account record field of the wrong type"));
  }
  return record;
}

}  // namespace chat
