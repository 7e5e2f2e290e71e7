#include "desktop-app/internal/chat/secrets/keychain.h"

#include <libsecret/secret.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <system_error>
#include <thread>

namespace chat {

corva::Mutex keychain_mu;

namespace {

// The attribute names are part of every stored item: changing them loses
// the saved accounts of existing installations.
const SecretSchema* Schema() {
  static const SecretSchema kSchema = {"com.corvamesh.desktop.Session",
                                       SECRET_SCHEMA_NONE,
                                       {
                                           {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                           {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                           {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       },
                                       0,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr};
  return &kSchema;
}

// RAII holders for the GLib objects libsecret hands out.
struct GErrorHolder {
  GError* error = nullptr;
  ~GErrorHolder() {
    if (error) g_error_free(error);
  }
  std::string Message() const { return error ? error->message : "no detail"; }
};

struct HashTableHolder {
  GHashTable* table;
  ~HashTableHolder() { g_hash_table_unref(table); }
};

HashTableHolder Attributes(const std::string& service, const std::string& user) {
  GHashTable* table = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
  g_hash_table_insert(table, g_strdup("service"), g_strdup(service.c_str()));
  g_hash_table_insert(table, g_strdup("user"), g_strdup(user.c_str()));
  return HashTableHolder{table};
}

SecretError Failure(SecretError::Kind kind, std::string detail) {
  return SecretError{kind, std::move(detail)};
}

// Runs one libsecret call on a thread of its own and waits for it until it
// finishes, the root context is cancelled or the time limit passes. In the
// two last cases the call's cancellable is cancelled, which makes libsecret
// dismiss the unlock prompt it waits on, and the call is left behind with
// `abandoned` as the answer: libsecret 0.20 never finishes a call whose
// prompt was cancelled, so waiting for it would hang all the same. A call
// begun once the root context is cancelled (the program quits) waits for
// the short limit at quit only.
template <typename T>
T RunBounded(const std::shared_ptr<net::Context>& root, std::chrono::milliseconds limit,
             const std::function<T(GCancellable*)>& fn, T abandoned) {
  const bool quitting = root && root->Done();
  if (quitting) limit = std::min(limit, kSecretWaitAtQuit);
  if (limit <= std::chrono::milliseconds::zero()) return abandoned;
  struct Shared {
    corva::Mutex mu;
    corva::CondVar cv;
    bool done CORVA_GUARDED_BY(mu) = false;
    bool stopped CORVA_GUARDED_BY(mu) = false;
    std::optional<T> value CORVA_GUARDED_BY(mu);
    GCancellable* cancellable = g_cancellable_new();
    ~Shared() { g_object_unref(cancellable); }
  };
  auto shared = std::make_shared<Shared>();
  try {
    std::thread([shared, fn] {
      T value = fn(shared->cancellable);
      corva::MutexLock lock(shared->mu);
      shared->value = std::move(value);
      shared->done = true;
      shared->cv.NotifyAll();
    }).detach();
  } catch (const std::system_error&) {
    return fn(shared->cancellable);  // no thread to spare: unbounded, as before
  }
  int hook = 0;
  if (root && !quitting) {
    hook = root->OnCancel([shared] {
      corva::MutexLock lock(shared->mu);
      shared->stopped = true;
      shared->cv.NotifyAll();
    });
  }
  std::optional<T> value;
  {
    corva::MutexLock lock(shared->mu);
    (void)shared->cv.WaitFor(shared->mu, limit, [&]() CORVA_REQUIRES(shared->mu) {
      return shared->done || shared->stopped;
    });
    if (shared->done) value = std::move(shared->value);
  }
  if (root && !quitting) root->Remove(hook);
  if (value) return std::move(*value);
  g_cancellable_cancel(shared->cancellable);
  return abandoned;
}

// A call that did not finish within its limit waited on a prompt (or on a
// store that does not answer, which looks the same from here).
SecretError Abandoned() {
  SecretError error =
      Failure(SecretError::Kind::kUnavailable, "the secret store did not answer in time");
  error.asked = true;
  return error;
}

// A call made at quit once the quit's time for the store is spent.
SecretError OutOfTime() {
  SecretError error =
      Failure(SecretError::Kind::kUnavailable, "the time for the secret store at quit is spent");
  error.asked = true;
  return error;
}

using GetResult = std::expected<std::string, SecretError>;

GetResult GetNow(const std::string& service, const std::string& user, GCancellable* cancellable) {
  GErrorHolder err;
  SecretService* secret_service =
      secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, cancellable, &err.error);
  if (secret_service == nullptr) {
    return std::unexpected(Failure(SecretError::Kind::kUnavailable, err.Message()));
  }
  auto attrs = Attributes(service, user);
  // A plain lookup answers "nothing" both for a missing item and for one in
  // a locked collection. Searching for every match and loading the secrets
  // tells the two apart: a locked match comes back with its locked flag
  // set. Its unlock (the desktop's prompt) is asked for separately rather
  // than by the search itself, whose unlock step never finishes when its
  // prompt is cancelled.
  auto search = [&] {
    return secret_service_search_sync(
        secret_service, Schema(), attrs.table,
        static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS), cancellable,
        &err.error);
  };
  GList* items = search();
  bool declined = false;
  bool any_unlocked = false;
  for (GList* l = items; l != nullptr; l = l->next) {
    if (!secret_item_get_locked(SECRET_ITEM(l->data))) any_unlocked = true;
  }
  if (err.error == nullptr && items != nullptr && !any_unlocked) {
    GList* unlocked = nullptr;
    gint count =
        secret_service_unlock_sync(secret_service, items, cancellable, &unlocked, &err.error);
    g_list_free_full(unlocked, g_object_unref);
    if (err.error == nullptr && count > 0) {
      g_list_free_full(items, g_object_unref);
      items = search();
    } else {
      // The unlock was asked for and not given: its prompt was dismissed
      // (or could not be shown).
      declined = true;
    }
  }
  g_object_unref(secret_service);
  if (err.error != nullptr) {
    g_list_free_full(items, g_object_unref);
    return std::unexpected(Failure(SecretError::Kind::kUnavailable, err.Message()));
  }
  if (items == nullptr) {
    return std::unexpected(Failure(SecretError::Kind::kNotFound, "no item"));
  }
  SecretError locked = Failure(SecretError::Kind::kLocked, "the collection is locked");
  locked.asked = declined;
  std::expected<std::string, SecretError> result = std::unexpected(locked);
  for (GList* l = items; l != nullptr; l = l->next) {
    auto* item = SECRET_ITEM(l->data);
    if (secret_item_get_locked(item)) continue;
    SecretValue* value = secret_item_get_secret(item);
    if (value == nullptr) continue;
    const gchar* text = secret_value_get_text(value);
    if (text == nullptr) {
      result = std::unexpected(Failure(SecretError::Kind::kCorrupt, "secret is not text"));
    } else {
      result = std::string(text);
    }
    secret_value_unref(value);
    break;
  }
  g_list_free_full(items, g_object_unref);
  return result;
}

// Whether a write into the default collection has to ask the user first:
// the collection does not exist yet (the desktop creates it through a
// prompt) or is locked (unlocked through one). False when that cannot be
// told.
bool WriteWillAsk(GCancellable* cancellable) {
  GErrorHolder err;
  SecretService* secret_service =
      secret_service_get_sync(SECRET_SERVICE_NONE, cancellable, &err.error);
  if (secret_service == nullptr) return false;
  SecretCollection* collection = secret_collection_for_alias_sync(
      secret_service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, cancellable, &err.error);
  const bool asks =
      err.error == nullptr && (collection == nullptr || secret_collection_get_locked(collection));
  if (collection != nullptr) g_object_unref(collection);
  g_object_unref(secret_service);
  return asks;
}

SecretStatus SetNow(const std::string& service, const std::string& user, const std::string& text,
                    GCancellable* cancellable) {
  const bool will_ask = WriteWillAsk(cancellable);
  GErrorHolder err;
  auto attrs = Attributes(service, user);
  gboolean ok = secret_password_storev_sync(Schema(), attrs.table, SECRET_COLLECTION_DEFAULT,
                                            "Corvamesh", text.c_str(), cancellable, &err.error);
  if (!ok || err.error != nullptr) {
    SecretError error = Failure(SecretError::Kind::kUnavailable, err.Message());
    // A write that had to create or unlock the collection first failed
    // because its prompt was dismissed (libsecret then reports whatever the
    // write into no collection gave, or a cancellation; our own
    // cancellable only ever cancels a call that was given up already).
    error.asked = will_ask || (g_error_matches(err.error, G_IO_ERROR, G_IO_ERROR_CANCELLED) &&
                               !g_cancellable_is_cancelled(cancellable));
    return error;
  }
  return std::nullopt;
}

SecretStatus DeleteNow(const std::string& service, const std::string& user,
                       GCancellable* cancellable) {
  GErrorHolder err;
  auto attrs = Attributes(service, user);
  gboolean removed = secret_password_clearv_sync(Schema(), attrs.table, cancellable, &err.error);
  if (err.error != nullptr) return Failure(SecretError::Kind::kUnavailable, err.Message());
  if (!removed) return Failure(SecretError::Kind::kNotFound, "no item");
  return std::nullopt;
}

class Libsecret final : public SecretBackend {
 public:
  Libsecret(std::shared_ptr<net::Context> root, std::chrono::milliseconds limit)
      : root_(std::move(root)), limit_(limit) {}

  GetResult Get(const std::string& service, const std::string& user) override {
    const auto limit = Limit();
    if (!limit) return std::unexpected(OutOfTime());
    return RunBounded<GetResult>(
        root_, *limit, [service, user](GCancellable* c) { return GetNow(service, user, c); },
        std::unexpected(Abandoned()));
  }

  SecretStatus Set(const std::string& service, const std::string& user,
                   const std::string& text) override {
    const auto limit = Limit();
    if (!limit) return OutOfTime();
    return RunBounded<SecretStatus>(
        root_, *limit,
        [service, user, text](GCancellable* c) { return SetNow(service, user, text, c); },
        Abandoned());
  }

  SecretStatus Delete(const std::string& service, const std::string& user) override {
    const auto limit = Limit();
    if (!limit) return OutOfTime();
    return RunBounded<SecretStatus>(
        root_, *limit, [service, user](GCancellable* c) { return DeleteNow(service, user, c); },
        Abandoned());
  }

 private:
  // The wait of the next call. Once the program quits, every call shares
  // one kSecretWaitAtQuit from the first one made at quit (a save is a
  // read and a write): the quit promises to be over within it. nullopt
  // when that time is spent.
  std::optional<std::chrono::milliseconds> Limit() {
    if (!root_ || !root_->Done()) return limit_;
    const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count();
    int64_t unset = 0;
    (void)quit_until_.compare_exchange_strong(
        unset, now + std::chrono::nanoseconds(kSecretWaitAtQuit).count());
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(
        std::chrono::nanoseconds(quit_until_.load() - now));
    if (left <= std::chrono::milliseconds::zero()) return std::nullopt;
    return std::min(left, limit_);
  }

  const std::shared_ptr<net::Context> root_;
  const std::chrono::milliseconds limit_;
  // Steady-clock nanoseconds at which the quit's time for the store ends;
  // 0 until the first call made at quit.
  std::atomic<int64_t> quit_until_{0};
};

}  // namespace

std::shared_ptr<SecretBackend> LibsecretBackend(std::shared_ptr<net::Context> root,
                                                std::chrono::milliseconds limit) {
  return std::make_shared<Libsecret>(std::move(root), limit);
}

std::string KeychainSessions::Serialize() const {
  nlohmann::ordered_json out = StoredToJson(current);
  // A current record without an account still writes the three identity
  // keys, so the item's shape never depends on its state.
  nlohmann::ordered_json saved = nlohmann::ordered_json::object();
  for (const auto& [key, record] : accounts) saved[key] = StoredToJson(record);
  out["accounts"] = std::move(saved);
  // Text from the service is valid UTF-8; replacing rather than throwing
  // keeps a stray byte from making the item unwritable.
  return out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::expected<KeychainSessions, SecretError> KeychainSessions::Parse(const std::string& text) {
  auto json = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (json.is_discarded() || !json.is_object()) {
    return std::unexpected(Failure(SecretError::Kind::kCorrupt, "item is not a JSON object"));
  }
  auto current = StoredFromJson(json);
  if (!current)
    return std::unexpected(Failure(SecretError::Kind::kCorrupt, current.error().text()));
  KeychainSessions sessions;
  sessions.current = *current;
  if (auto it = json.find("accounts"); it != json.end() && !it->is_null()) {
    if (!it->is_object()) {
      return std::unexpected(Failure(SecretError::Kind::kCorrupt, "accounts is not an object"));
    }
    for (const auto& [key, value] : it->items()) {
      auto record = StoredFromJson(value);
      if (!record)
        return std::unexpected(Failure(SecretError::Kind::kCorrupt, record.error().text()));
      sessions.accounts[key] = *record;
    }
  }
  if (sessions.current.Saveable()) sessions.accounts[Key(sessions.current)] = sessions.current;
  return sessions;
}

std::string KeychainSessions::Key(const Stored& record) {
  std::string key = std::to_string(record.user_id);
  if (!record.address.empty()) key += "@" + record.address;
  return key;
}

Keychain::Keychain(std::string service, std::string user, std::string address,
                   std::string unmarked_address, std::shared_ptr<SecretBackend> backend)
    : service_(std::move(service)),
      user_(std::move(user)),
      address_(std::move(address)),
      unmarked_address_(std::move(unmarked_address)),
      backend_(std::move(backend)) {}

bool Keychain::Ours(const Stored& record) const {
  return record.address.empty() ? address_ == unmarked_address_ : record.address == address_;
}

bool Keychain::EraseOurs(KeychainSessions& sessions, int64_t user_id) const {
  return std::erase_if(sessions.accounts, [&](const auto& entry) {
           return entry.second.user_id == user_id && Ours(entry.second);
         }) > 0;
}

std::expected<KeychainSessions, SecretError> Keychain::ReadSessions() {
  auto text = backend_->Get(service_, user_);
  if (!text) return std::unexpected(text.error());
  return KeychainSessions::Parse(*text);
}

SecretStatus Keychain::Persist(const KeychainSessions& sessions) {
  return backend_->Set(service_, user_, sessions.Serialize());
}

SecretStatus Keychain::PersistOrDelete(const KeychainSessions& sessions) {
  // Lapsed accounts keep the item too: the sign-in screen still offers them.
  for (const auto& [key, record] : sessions.accounts) {
    if (record.Saveable() || record.Lapsed()) return Persist(sessions);
  }
  SecretStatus deleted = backend_->Delete(service_, user_);
  if (deleted && deleted->NotFound()) return std::nullopt;
  return deleted;
}

SecretLoad Keychain::Load() {
  corva::MutexLock lock(keychain_mu);
  auto read = ReadSessions();
  if (!read) return SecretLoad{Stored{}, read.error()};
  if (!Ours(read->current)) return SecretLoad{Stored{}, std::nullopt};
  return SecretLoad{read->current, std::nullopt};
}

SecretStatus Keychain::Save(const Stored& record) {
  return SaveIf(record, [] { return true; });
}

SecretStatus Keychain::SaveIf(const Stored& record, const std::function<bool()>& wanted) {
  corva::MutexLock lock(keychain_mu);
  KeychainSessions state;
  auto read = ReadSessions();
  if (read) {
    state = std::move(*read);
  } else if (!read.error().NotFound()) {
    return read.error();
  }
  // After the read, which may have waited on the store: what came since is
  // what counts.
  if (!wanted()) return std::nullopt;
  Stored stamped = record;
  stamped.address = address_;
  state.current = stamped;
  if (stamped.Saveable()) {
    // An entry of an older program (no address, another key) or a lapsed
    // one makes way for the new sign-in.
    EraseOurs(state, stamped.user_id);
    state.accounts[KeychainSessions::Key(stamped)] = stamped;
  }
  return Persist(state);
}

SecretStatus Keychain::Clear() {
  corva::MutexLock lock(keychain_mu);
  auto read = ReadSessions();
  if (!read) {
    if (read.error().NotFound()) return std::nullopt;
    return read.error();
  }
  if (!Ours(read->current)) return std::nullopt;
  read->accounts.erase(KeychainSessions::Key(read->current));
  read->current = Stored{};
  return PersistOrDelete(*read);
}

std::expected<std::vector<Stored>, SecretError> Keychain::Accounts() {
  corva::MutexLock lock(keychain_mu);
  auto read = ReadSessions();
  if (!read) {
    if (read.error().NotFound()) return std::vector<Stored>{};
    return std::unexpected(read.error());
  }
  std::vector<Stored> out;
  for (const auto& [key, record] : read->accounts) {
    if ((record.Saveable() || record.Lapsed()) && Ours(record)) out.push_back(record);
  }
  return out;
}

SecretStatus Keychain::Forget(int64_t user_id) {
  corva::MutexLock lock(keychain_mu);
  auto read = ReadSessions();
  if (!read) return read.error();
  EraseOurs(*read, user_id);
  if (read->current.user_id == user_id && Ours(read->current)) read->current = Stored{};
  return PersistOrDelete(*read);
}

SecretStatus Keychain::Lapse(int64_t user_id, const std::string& refused) {
  if (refused.empty()) return std::nullopt;  // a lapsed account has no token to drop
  corva::MutexLock lock(keychain_mu);
  auto read = ReadSessions();
  if (!read) {
    if (read.error().NotFound()) return std::nullopt;
    return read.error();
  }
  bool changed = false;
  std::optional<Stored> who;
  for (const auto& [key, record] : read->accounts) {
    if (record.user_id != user_id || !Ours(record) || record.refresh_token != refused) continue;
    who = record;
  }
  if (read->current.user_id == user_id && Ours(read->current) &&
      read->current.refresh_token == refused) {
    if (!who) who = read->current;
    read->current = Stored{};
    changed = true;
  }
  if (who) {
    EraseOurs(*read, user_id);
    Stored lapsed;
    lapsed.user_id = who->user_id;
    lapsed.name = who->name;
    lapsed.username = who->username;
    lapsed.avatar = who->avatar;
    lapsed.email = who->email;
    lapsed.address = who->address;
    read->accounts[KeychainSessions::Key(lapsed)] = lapsed;
    changed = true;
  }
  if (!changed) return std::nullopt;
  return Persist(*read);
}

}  // namespace chat
