// The desktop secret store: one Secret Service item that holds the current
// account and every saved account.
//
// The item is addressed by two attributes, "service" and "user" (start-up
// uses "com.corvamesh.desktop" and "session"). Its secret text is compact
// JSON:
//   {"userId":N,"refreshToken":"…","deviceId":"…"[,"name"…][,"username"…]
//    [,"avatar"…][,"email"…][,"address"…],"accounts":{"<key>":{<record>},…}}
// with "accounts" keys in ascending text order (KeychainSessions::Key).
// Saved accounts are the entries with a positive user id and a refresh
// token; lapsed accounts those with a positive user id and none.
//
// Each record names the service address its token came from, and a
// Keychain reads and changes only the records of the address it was made
// for: the address comes from the environment, which whoever can set it
// could point at a host of their own, and a refresh token must never be
// sent anywhere but where it was issued. Records of other addresses stay
// stored, untouched. Records saved before addresses were kept have none;
// they belong to the default hosted address only (start-up passes it as
// `unmarked_address`), because that is where every such token came from in
// a shipped program, and treating them as belonging to whatever address is
// set now is exactly the leak this guards against.
//
// Every operation reads, changes and writes the item as one step under one
// process-wide lock, so concurrent operations of any Keychain never
// interleave. The session core calls them under no lock of its own but
// the lane of its writes (core/current_account.h), which ranks before this
// lock, never the other way round. Operations
// block on D-Bus and, when the collection is locked, on the desktop's unlock
// prompt, within the bounds that LibsecretBackend sets.
#ifndef CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_SECRETS_KEYCHAIN_H_
#define CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_SECRETS_KEYCHAIN_H_

#include <chrono>
#include <expected>
#include <map>
#include <memory>
#include <string>

#include "desktop-app/internal/chat/secrets/secrets.h"
#include "desktop-app/internal/net/context.h"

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
// save of a quit) still runs; the calls made at quit share one
// kSecretWaitAtQuit from the first of them, so that the quit never waits on
// the store for longer (a later call once it is spent fails at once).
inline constexpr std::chrono::milliseconds kSecretWaitLimit{120000};
inline constexpr std::chrono::milliseconds kSecretWaitAtQuit{500};
std::shared_ptr<SecretBackend> LibsecretBackend(std::shared_ptr<net::Context> root = nullptr,
                                                std::chrono::milliseconds limit = kSecretWaitLimit);

// The secret text's parsed form.
struct KeychainSessions {
  Stored current;
  std::map<std::string, Stored> accounts;  // key: Key(record)

  // The decimal user id, followed by "@" and the address when the record
  // has one: one user id may stand for different people on two services.
  static std::string Key(const Stored& record);
  // Compact JSON in the item's documented key order.
  std::string Serialize() const;
  // Reads the item's text. A missing or null "accounts" is empty; a current
  // record that is a saved account is (re)entered into "accounts".
  static std::expected<KeychainSessions, SecretError> Parse(const std::string& text);
};

class Keychain final : public AccountSecrets {
 public:
  // `address`: the service address (host:port) this program talks to.
  // `unmarked_address`: the one that records without an address belong to.
  Keychain(std::string service, std::string user, std::string address, std::string unmarked_address,
           std::shared_ptr<SecretBackend> backend = LibsecretBackend());

  // The current record when it belongs to this address; otherwise the zero
  // record, with the read's error (kNotFound when there is no item) when
  // the item could not be read.
  SecretLoad Load() override;
  // Makes the record current, with this address, and saves it among the
  // accounts when it has a positive user id and a refresh token (in place
  // of that account's entry of this address, lapsed or not). An item that
  // cannot be read (other than missing) is never overwritten: the read's
  // error is returned.
  SecretStatus Save(const Stored& record) override;
  // Save, asking `wanted` under the store's lock once the item is read.
  SecretStatus SaveIf(const Stored& record, const std::function<bool()>& wanted) override;
  // Empties the current record and removes its account entry when it
  // belongs to this address (a current record of another address stays);
  // deletes the item when no account remains. A missing item is success.
  SecretStatus Clear() override;
  // Saved and lapsed accounts of this address; a missing item gives an
  // empty list.
  std::expected<std::vector<Stored>, SecretError> Accounts() override;
  // Removes the entries of `user_id` of this address (and empties the
  // current record when it is that account); deletes the item when none
  // remains. A missing item is a kNotFound failure.
  SecretStatus Forget(int64_t user_id) override;
  // Turns the entry of `user_id` of this address that holds `refused` into
  // a lapsed one: user id, name, user name, picture, e-mail address and
  // service address only.
  SecretStatus Lapse(int64_t user_id, const std::string& refused) override;

  const std::string& service() const { return service_; }
  const std::string& user() const { return user_; }
  const std::string& address() const { return address_; }
  const std::string& unmarked_address() const { return unmarked_address_; }

 private:
  // The record was saved for this Keychain's address.
  bool Ours(const Stored& record) const;
  // Removes the account entries of `user_id` that are ours; true when one was.
  bool EraseOurs(KeychainSessions& sessions, int64_t user_id) const;
  std::expected<KeychainSessions, SecretError> ReadSessions();
  SecretStatus Persist(const KeychainSessions& sessions);
  // Writes the sessions, or deletes the item when no saved account remains.
  SecretStatus PersistOrDelete(const KeychainSessions& sessions);

  std::string service_;
  std::string user_;
  std::string address_;
  std::string unmarked_address_;
  std::shared_ptr<SecretBackend> backend_;
};

}  // namespace chat

#endif  // CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_SECRETS_KEYCHAIN_H_
