// The saved-account item of the secret store: the JSON text kept in the
// Secret Service, which another program with access to the store may have
// written. Whatever parses serializes to a text that parses to the same
// sessions, and holds the current account among the saved ones.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "desktop-app/internal/chat/secrets/keychain.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  auto sessions = chat::KeychainSessions::Parse(text);
  if (!sessions) {
    if (sessions.error().kind != chat::SecretError::Kind::kCorrupt) std::abort();
    return 0;
  }
  const std::string saved = sessions->Serialize();
  auto again = chat::KeychainSessions::Parse(saved);
  if (!again || again->current != sessions->current || again->accounts != sessions->accounts) {
    std::abort();
  }
  if (again->Serialize() != saved) std::abort();
  // The current account, when it may be saved, is among the saved ones.
  if (sessions->current.Saveable() &&
      sessions->accounts.at(chat::KeychainSessions::Key(sessions->current)) != sessions->current) {
    std::abort();
  }
  return 0;
}
