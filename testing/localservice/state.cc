// Accounts, sessions, devices and the event sequences.
#include "testing/localservice/state.h"

#include <google/protobuf/util/time_util.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace corva::localservice {
namespace {

// Events kept per user for resumption; older ones are forgotten.
constexpr size_t kMaxEventsPerUser = 5000;

// Two lower-case digits per byte, high half first: 0xAF becomes "af".
std::string Hex(const unsigned char* bytes, size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * n);
  for (size_t i = 0; i < n; ++i) {
    out.push_back(kDigits[bytes[i] >> 4]);
    out.push_back(kDigits[bytes[i] & 15]);
  }
  return out;
}

// Lengths are in bytes, 2 to 32. The unsigned char parameter matters, as std::isalnum is undefined
// for negative values.
bool ValidUsername(const std::string& s) {
  if (s.size() < 2 || s.size() > 32) return false;
  return std::all_of(s.begin(), s.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '_' || c == '.' || c == '-';
  });
}

// A rough shape check: one "@" with something on both sides and no white space. "a@b" passes;
// "@b", "a@" and "a@b@c" do not.
bool ValidEmail(const std::string& s) {
  size_t at = s.find('@');
  return at != std::string::npos && at > 0 && at + 1 < s.size() &&
         s.find('@', at + 1) == std::string::npos &&
         s.find_first_of(" \t\r\n") == std::string::npos;
}

}  // namespace

void SetTimestamp(google::protobuf::Timestamp* out, Time t) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  *out = google::protobuf::util::TimeUtil::NanosecondsToTimestamp(ns);
}

// The prefix is followed by 32 hex digits, made from 16 random bytes.
std::string RandomToken(const std::string& prefix) {
  unsigned char bytes[16];
  RAND_bytes(bytes, sizeof bytes);
  return prefix + Hex(bytes, sizeof bytes);
}

std::string RandomCode() {
  unsigned char bytes[4];
  RAND_bytes(bytes, sizeof bytes);
  unsigned value = (bytes[0] << 24 | bytes[1] << 16 | bytes[2] << 8 | bytes[3]) % 1000000;
  // Padded to six digits, so 42 becomes "000042"; with the end mark that takes 7 of the 8 bytes.
  char buf[8];
  std::snprintf(buf, sizeof buf, "%06u", value);
  return buf;
}

std::string RandomUuid() {
  unsigned char b[16];
  RAND_bytes(b, sizeof b);
  // Marks the value as a version 4 UUID: the high half of byte 6 becomes 4 (0xAB turns into 0x4B),
  // and the top two bits of byte 8 become binary 10 (0xFF turns into 0xBF).
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  std::string h = Hex(b, sizeof b);
  return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) +
         "-" + h.substr(20);
}

// Works byte by byte, and the cast keeps bytes above 127 from reaching std::tolower as negative
// values.
std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Inner blanks stay. For " a b " the bounds are 1 and 3, which gives the three characters "a b";
// text of nothing but blanks gives an empty string.
std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

// Counts the bytes that are not UTF-8 continuation bytes (binary 10xxxxxx), so a letter stored as
// C3 A9 counts once. The input is not checked for being valid UTF-8.
size_t CodePoints(const std::string& s) {
  size_t n = 0;
  for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

// ---- Events ----

int64_t State::Emit(int64_t user_id, api::v1::ChatEventResponse event) {
  EventLog& log = events_[user_id];
  // Id 0 asks for the next number, and that counter is shared by all users, so the ids in one
  // user's log may have gaps. A preset id is kept and pushes the counters past it: after a preset
  // 50, the next number is at least 51.
  if (event.sequence_id() == 0) event.set_sequence_id(next_sequence_++);
  next_sequence_ = std::max(next_sequence_, event.sequence_id() + 1);
  log.next_sequence = std::max(log.next_sequence, event.sequence_id() + 1);
  if (!event.has_create_time()) SetTimestamp(event.mutable_create_time(), Now());
  if (event.target_user_id() == 0) event.set_target_user_id(user_id);
  int64_t seq = event.sequence_id();
  log.events.push_back(std::move(event));
  // Drops the oldest events first and counts them, so a reader of the log can tell that its
  // beginning is missing.
  while (log.events.size() > kMaxEventsPerUser) {
    log.events.pop_front();
    ++log.dropped;
  }
  return seq;
}

void State::EmitToMembers(const Chat& chat, const api::v1::ChatEventResponse& event,
                          int64_t except) {
  for (const Member& m : chat.members) {
    if (m.status != api::v1::CHAT_MEMBER_STATUS_ACTIVE || m.user_id == except) continue;
    // Passes a copy per member. An event without an id therefore gets its own sequence number and
    // target user for each of them.
    Emit(m.user_id, event);
  }
}

const EventLog* State::Events(int64_t user_id) const {
  // Uses find rather than operator[], so asking does not create a log; a user without events gives
  // null.
  auto it = events_.find(user_id);
  return it == events_.end() ? nullptr : &it->second;
}

// ---- Accounts ----

Account* State::FindAccount(int64_t user_id) {
  auto it = accounts_.find(user_id);
  return it == accounts_.end() ? nullptr : &it->second;
}

// Compares trimmed, lower-case text by walking through all accounts. An empty address finds
// nobody, which CreateAccount depends on for accounts that have just a user name.
Account* State::FindAccountByEmail(const std::string& email) {
  std::string wanted = Lower(Trim(email));
  if (wanted.empty()) return nullptr;
  for (auto& [id, a] : accounts_) {
    if (Lower(a.email) == wanted) return &a;
  }
  return nullptr;
}

Account* State::FindAccountByUsername(const std::string& username) {
  std::string wanted = Lower(Trim(username));
  if (wanted.empty()) return nullptr;
  for (auto& [id, a] : accounts_) {
    if (Lower(a.username) == wanted) return &a;
  }
  return nullptr;
}

// Creates an account, or returns an error and leaves `*out` untouched. With `check_fields` off, an
// e-mail address or a user name is enough, and the form of the fields and the password length are
// not tested.
grpc::Status State::CreateAccount(const NewUser& fields, Account** out, bool check_fields) {
  std::string email = Trim(fields.email);
  std::string username = Trim(fields.username);
  std::string name = Trim(fields.name);
  if (!check_fields) {
    if (email.empty() && username.empty()) {
      return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT,
                          "e-mail address or user name required");
    }
  } else if (!ValidEmail(email)) {
    return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, "invalid email address");
  }
  if (check_fields && !ValidUsername(username)) {
    return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, "invalid username");
  }
  if (check_fields && name.empty()) {
    return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, "name required");
  }
  if (check_fields && fields.password.size() < 8) {
    return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, "password too short");
  }
  // Both lookups ignore case, so "River" is taken once "river" exists. The account itself keeps
  // the spelling it was given.
  if (FindAccountByEmail(email) != nullptr || FindAccountByUsername(username) != nullptr) {
    return grpc::Status(grpc::StatusCode::ALREADY_EXISTS, "email or username taken");
  }
  Account a;
  a.id = NextId();
  a.email = email;
  a.username = username;
  a.name = name;
  a.password = fields.password;
  a.avatar = fields.avatar;
  a.bio = fields.bio;
  a.email_verified = fields.email_verified;
  a.created = a.updated = Now();
  if (!email.empty()) a.linked.push_back({"email", email, a.created});
  // Accounts that are already verified get no code.
  if (!a.email_verified) a.verification_code = RandomCode();
  auto [it, inserted] = accounts_.emplace(a.id, std::move(a));
  *out = &it->second;
  return grpc::Status::OK;
}

void State::FillUser(const Account& a, api::v1::User* out) const {
  out->set_user_id(a.id);
  out->set_email(a.email);
  out->set_name(a.name);
  out->set_username(a.username);
  SetTimestamp(out->mutable_created_at(), a.created);
  SetTimestamp(out->mutable_updated_at(), a.updated);
  out->set_profile_image_url(a.avatar);
  out->set_onboarding_completed(true);
  out->set_bio(a.bio);
  out->set_discoverable(a.discoverable);
}

// The name, or the user name when the name is empty; an unknown id gives an empty string instead
// of an error.
std::string State::DisplayName(int64_t user_id) const {
  auto it = accounts_.find(user_id);
  if (it == accounts_.end()) return "";
  return it->second.name.empty() ? it->second.username : it->second.name;
}

std::string State::Username(int64_t user_id) const {
  auto it = accounts_.find(user_id);
  return it == accounts_.end() ? "" : it->second.username;
}

std::string State::Avatar(int64_t user_id) const {
  auto it = accounts_.find(user_id);
  return it == accounts_.end() ? "" : it->second.avatar;
}

// ---- Sessions and tokens ----

AuthSession* State::NewSession(int64_t user_id, bool limited, const std::string& device_id,
                               const std::string& device_name, const std::string& device_type) {
  AuthSession s;
  s.id = NextId();
  s.user_id = user_id;
  s.limited = limited;
  s.device_id = device_id;
  s.device_name = device_name;
  s.device_type = device_type;
  s.created = s.last_used = Now();
  auto [it, inserted] = sessions_.emplace(s.id, std::move(s));
  // Done on the stored session, not on the local one that was moved from. It issues the first
  // access and refresh tokens and enters both in the indexes.
  Rotate(&it->second, true);
  return &it->second;
}

// The index gives the session id, and the token must also be the session's current one. Expiry is
// not looked at here: `access_expires` is for the caller to compare.
AuthSession* State::SessionByAccess(const std::string& token) {
  auto it = access_index_.find(token);
  if (it == access_index_.end()) return nullptr;
  AuthSession* s = FindSession(it->second);
  return s != nullptr && s->access_token == token ? s : nullptr;
}

AuthSession* State::SessionByRefresh(const std::string& token) {
  auto it = refresh_index_.find(token);
  if (it == refresh_index_.end()) return nullptr;
  AuthSession* s = FindSession(it->second);
  return s != nullptr && s->refresh_token == token ? s : nullptr;
}

AuthSession* State::FindSession(int64_t session_id) {
  auto it = sessions_.find(session_id);
  return it == sessions_.end() ? nullptr : &it->second;
}

// Replaces the access token at once: the old one leaves the index before the new one enters, so it
// stops being found. The refresh token changes only on request; otherwise the client keeps using
// the one it has.
void State::Rotate(AuthSession* s, bool new_refresh) {
  access_index_.erase(s->access_token);
  s->access_token = RandomToken(s->limited ? "lim_" : "acc_");
  s->access_expires = Now() + options_.access_token_ttl;
  access_index_[s->access_token] = s->id;
  if (new_refresh) {
    refresh_index_.erase(s->refresh_token);
    s->refresh_token = RandomToken("ref_");
    refresh_index_[s->refresh_token] = s->id;
  }
}

// Takes both tokens out of the indexes so that neither finds the session any more. The session
// stays stored, and FindSession still returns it with `revoked` set.
void State::Revoke(AuthSession* s) {
  s->revoked = true;
  access_index_.erase(s->access_token);
  refresh_index_.erase(s->refresh_token);
}

std::vector<AuthSession*> State::SessionsOf(int64_t user_id) {
  std::vector<AuthSession*> out;
  for (auto& [id, s] : sessions_) {
    // Limited and revoked sessions are left out, so this is not the full set stored for the user.
    if (s.user_id == user_id && !s.revoked && !s.limited) out.push_back(&s);
  }
  return out;
}

// ---- Devices ----

Device* State::UpsertDevice(int64_t user_id, const std::string& device_id) {
  // The key joins user and device, such as "7/abc", so two users on the same device get separate
  // entries. operator[] creates a missing one; an existing one keeps its other fields and just has
  // its last activity renewed.
  Device& d = devices_[std::to_string(user_id) + "/" + device_id];
  d.device_id = device_id;
  d.user_id = user_id;
  d.last_active = Now();
  return &d;
}

std::vector<Device*> State::DevicesOf(int64_t user_id) {
  std::vector<Device*> out;
  for (auto& [key, d] : devices_) {
    if (d.user_id == user_id) out.push_back(&d);
  }
  return out;
}

bool State::RemoveDevice(int64_t user_id, const std::string& device_id) {
  // Must build the key in the same way as UpsertDevice. False means that there was no such device.
  return devices_.erase(std::to_string(user_id) + "/" + device_id) > 0;
}

// ---- Notifications ----

void State::Notify(int64_t user_id, const std::string& type, int64_t actor_id,
                   std::map<std::string, std::string> reference) {
  Notification n;
  api::v1::InAppNotification& r = n.record;
  r.set_id(NextId());
  r.set_type(type);
  r.set_actor_id(actor_id);
  r.set_actor_username(Username(actor_id));
  r.set_actor_profile_image_url(Avatar(actor_id));
  r.set_actor_count(1);
  for (auto& [key, value] : reference) (*r.mutable_reference_data())[key] = value;
  SetTimestamp(r.mutable_created_at(), Now());
  SetTimestamp(r.mutable_updated_at(), Now());
  std::vector<Notification>& list = notifications_[user_id];
  // Newest first. The list gets a copy, so `r` still refers to the local record when the event is
  // built below.
  list.insert(list.begin(), n);
  // Counted after the insertion, so the new notification is included: with two unread before, the
  // event says 3.
  int unread = static_cast<int>(std::count_if(
      list.begin(), list.end(), [](const Notification& x) { return !x.record.is_read(); }));
  api::v1::ChatEventResponse event;
  auto* e = event.mutable_notification_event();
  e->set_notification_id(r.id());
  e->set_type(type);
  e->set_actor_count(1);
  e->set_unread_count(unread);
  // The stored record and the event carry the same id, so a client can match the two.
  Emit(user_id, std::move(event));
}

}  // namespace corva::localservice
