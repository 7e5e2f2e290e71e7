// The desktop secret store: one Secret Service item that holds the current
// account and every saved account.
//
// The item is addressed by two attributes, "service" and "user" (start-up
// uses "com.corvamesh.desktop" and "session"). Its secret text is compact
// JSON:
//   {"userId":N,"refreshToken":"…","deviceId":"…"[,"name"…][,"username"…]
//    [,"avatar"…],"accounts":{"<decimal id>":{<record>},…}}
// with "accounts" keys in ascending text order. Saved accounts are the
// entries with a positive user id and a refresh token.
//
// Every operation reads, changes and writes the item as one step under one
// process-wide lock, so concurrent operations of any Keychain never
// interleave. Callers may hold the session lock around them (the order is
// session lock, then this lock), never the other way round. Operations
// block on D-Bus and, when the collection is locked, on the desktop's unlock
// prompt, within the bounds that LibsecretBackend sets.
#ifndef CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_SECRETS_KEYCHAIN_H_
#define CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_SECRETS_KEYCHAIN_H_

#include <chrono>
#include <expected>
#include <map>
#include <memory>
#include <string>

#include "desktop-app/internal/chat/base/context.h"
#include "desktop-app/internal/chat/secrets/secrets.h"

namespace chat {

// The three operations on the platform store that the Keychain uses. Get and
// Delete tell a missing item apart (kNotFound); an item in a collection that
// stays locked is a kLocked failure, never "not found".
class SecretBackend {
 public:
  virtual ~SecretBackend() = default;
  virtual std::expected<std::string, SecretError> Get(const std::string& service,
                                                      const std::string& user) = 0;
  virtual SecretStatus Set(const std::string& service, const std::string& user,
                           const std::string& text) = 0;
  virtual SecretStatus Delete(const std::string& service, const std::string& user) = 0;
};

// The freedesktop Secret Service on the session bus, through libsecret.
// Items are stored in the default collection. An operation that waits (an
// unlock prompt the user leaves open, a store that does not answer) fails
// with kUnavailable once `root` is cancelled (the program quits; a prompt
// still open is dismissed) or after `limit`, so the locks held around it
// are never held for ever. A call made once `root` is cancelled (the last
// save of a quit) still runs, for at most kSecretWaitAtQuit, so that the
// quit never waits on the store for longer.
inline constexpr std::chrono::milliseconds kSecretWaitLimit{120000};
inline constexpr std::chrono::milliseconds kSecretWaitAtQuit{500};
std::shared_ptr<SecretBackend> LibsecretBackend(std::shared_ptr<Context> root = nullptr,
                                                std::chrono::milliseconds limit = kSecretWaitLimit);

// The secret text's parsed form.
struct KeychainSessions {
  Stored current;
  std::map<std::string, Stored> accounts;  // key: decimal user id

  // Compact JSON in the item's documented key order.
  std::string Serialize() const;
  // Reads the item's text. A missing or null "accounts" is empty; a current
  // record that is a saved account is (re)entered into "accounts".
  static std::expected<KeychainSessions, SecretError> Parse(const std::string& text);
};

class Keychain final : public AccountSecrets {
 public:
  Keychain(std::string service, std::string user,
           std::shared_ptr<SecretBackend> backend = LibsecretBackend());

  // The current record; the zero record with the read's error (kNotFound
  // when there is no item) otherwise.
  SecretLoad Load() override;
  // Makes the record current, and saves it among the accounts when it has a
  // positive user id and a refresh token. An item that cannot be read (other
  // than missing) is never overwritten: the read's error is returned.
  SecretStatus Save(const Stored& record) override;
  // Empties the current record and removes its saved-account entry; deletes
  // the item when no saved account remains. A missing item is success.
  SecretStatus Clear() override;
  // Saved accounts; a missing item gives an empty list.
  std::expected<std::vector<Stored>, SecretError> Accounts() override;
  // Removes the entry of `user_id` (and empties the current record when it
  // is that account); deletes the item when none remains. A missing item is
  // a kNotFound failure.
  SecretStatus Forget(int64_t user_id) override;

  const std::string& service() const { return service_; }
  const std::string& user() const { return user_; }

 private:
  std::expected<KeychainSessions, SecretError> sessions();
  SecretStatus persist(const KeychainSessions& sessions);
  // Writes the sessions, or deletes the item when no saved account remains.
  SecretStatus PersistOrDelete(const KeychainSessions& sessions);

  std::string service_;
  std::string user_;
  std::shared_ptr<SecretBackend> backend_;
};

}  // namespace chat

#endif  // CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_SECRETS_KEYCHAIN_H_
