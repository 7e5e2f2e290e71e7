// The secret-store interface of the backend and the account record it keeps.
//
// `Secrets` is what the session core uses: the current account, saved and
// cleared. `AccountSecrets` adds the saved accounts that the account switcher
// lists, switches to and forgets; only a store that keeps more than the
// current account implements it (the desktop `Keychain`).
#ifndef CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_SECRETS_SECRETS_H_
#define CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_SECRETS_SECRETS_H_

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop-app/internal/chat/base/error.h"
#include "internal/threads/mutex.h"

namespace chat {

// One account's credentials as kept in the secret store.
struct Stored {
  int64_t user_id = 0;
  std::string refresh_token;
  std::string device_id;
  std::string name;
  std::string username;
  std::string avatar;
  // The account's e-mail address as the profile last gave it, so that a
  // sign-in screen for a lapsed account can fill it in.
  std::string email{};
  // The service address (host:port) the refresh token was issued by. A
  // token is only ever sent back there; empty in records saved before the
  // address was kept (see Keychain for whom those belong to).
  std::string address{};

  bool operator==(const Stored&) const = default;
  // A saved account: a positive user id and a refresh token.
  bool Saveable() const { return user_id > 0 && !refresh_token.empty(); }
  // A lapsed account: the service refused its refresh token, so only who it
  // is was kept (a positive user id and no token), for the sign-in screen.
  bool Lapsed() const { return user_id > 0 && refresh_token.empty(); }
};

// The record's JSON form: "userId", "refreshToken", "deviceId", then "name",
// "username", "avatar", "email" and "address" only when non-empty, in that
// order.
nlohmann::ordered_json StoredToJson(const Stored& record);
// Reads the JSON form. Missing or null fields stay empty; a field of the
// wrong type (or a user id that is not a 64-bit integer) fails with a
// technical text naming it.
Result<Stored> StoredFromJson(const nlohmann::json& json);

struct SecretError {
  enum class Kind {
    kNotFound,     // there is no item
    kLocked,       // the item exists but its collection stays locked
    kUnavailable,  // the store could not be reached or refused the request
    kCorrupt,      // the item's text is not a record we can read
  };
  Kind kind;
  std::string detail;  // for logs; never a secret, never shown to the user
  // The store asked the user (an unlock or create prompt) and did not get
  // a yes: the prompt was dismissed, or left open until the wait ended.
  bool asked = false;
  bool NotFound() const { return kind == Kind::kNotFound; }
};

// An operation that has no value: nullopt on success.
using SecretStatus = std::optional<SecretError>;

struct SecretLoad {
  Stored record;  // the zero record when there is none or on failure
  SecretStatus error;
};

class Secrets {
 public:
  virtual ~Secrets() = default;
  // The current account. None gives the zero record, with a kNotFound error
  // from stores that tell a missing item apart.
  virtual SecretLoad Load() = 0;
  // Makes the record current (and remembers it among the saved accounts
  // where the store keeps them and the record is saveable).
  virtual SecretStatus Save(const Stored& record) = 0;
  // Save, when `wanted` still holds at the moment the record would be
  // written; nothing (and success) otherwise. A store with a lock of its
  // own asks `wanted` under that lock, so that an operation that comes
  // after `wanted` turned false (a clear, a newer record) is never undone
  // by this write. `wanted` takes only a lock that ranks after the
  // store's.
  virtual SecretStatus SaveIf(const Stored& record, const std::function<bool()>& wanted) {
    return wanted() ? Save(record) : std::nullopt;
  }
  // Forgets the current record (and its saved-account entry).
  virtual SecretStatus Clear() = 0;
};

// The secret store's process-wide lock: serialises every read-modify-write
// of the saved item, whichever Keychain makes it. The session core never
// holds its session lock around it, only the lane of its writes
// (core/current_account.h); while it is held, only a write's check (SaveIf's
// `wanted`) takes a lock, the current account's, which ranks after it in the
// order (core/session.h).
extern corva::Mutex keychain_mu;

class AccountSecrets : public Secrets {
 public:
  // The saved and the lapsed accounts (Stored::Saveable, Stored::Lapsed),
  // in no particular order. No item: an empty list.
  virtual std::expected<std::vector<Stored>, SecretError> Accounts() = 0;
  // Forgets one saved or lapsed account (and the current record when it is
  // that account). A missing item is a failure.
  virtual SecretStatus Forget(int64_t user_id) = 0;
  // The service refused `refused`, the refresh token of the saved account
  // `user_id`: a refused token never works again, so it is dropped at once
  // and only who the account is stays, as a lapsed account (and the current
  // record is emptied when it is that account). Nothing changes when the
  // account holds another token by now (a sign-in saved a newer one). A
  // missing item is success: there is no token to drop.
  virtual SecretStatus Lapse(int64_t user_id, const std::string& refused) = 0;
};

// The fallback when no secret store is given: keeps nothing. Load gives the
// zero record and no error; Save and Clear succeed and do nothing.
class MemorySecrets final : public Secrets {
 public:
  SecretLoad Load() override { return {}; }
  SecretStatus Save(const Stored&) override { return std::nullopt; }
  SecretStatus Clear() override { return std::nullopt; }
};

}  // namespace chat

#endif  // CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_SECRETS_SECRETS_H_
