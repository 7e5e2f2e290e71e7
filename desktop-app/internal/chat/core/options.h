// What start-up hands to Client (and so to the session core). Missing parts
// get the defaults noted.
#ifndef CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_CORE_OPTIONS_H_
#define CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_CORE_OPTIONS_H_

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "desktop-app/internal/chat/core/clock.h"
#include "desktop-app/internal/chat/records/shared_records.h"
#include "desktop-app/internal/chat/secrets/secrets.h"
#include "desktop-app/internal/net/https.h"

namespace chat {

class Google;  // the browser sign-in helper (google.h)

struct Options {
  // The secret store. Default: MemorySecrets, which keeps nothing.
  std::shared_ptr<chat::Secrets> secrets;
  // An event to the page: its name and payload (JSON null for an event
  // without payload). Default: does nothing. Never called under a lock.
  std::function<void(const std::string& event, const nlohmann::ordered_json& payload)> emit;
  // A new message from someone else; `open` is true when it belongs to the
  // conversation or thread that the page has open. Default: does nothing.
  std::function<void(const NewMessage& message, bool open)> notify;
  // The browser sign-in helper; without it a Google sign-in fails.
  std::shared_ptr<chat::Google> google;
  // The unread count for the launcher; skipped when missing.
  std::function<void(int count)> badge;
  // The https origin of the service's HTTPS API (see PersonalOrigin).
  std::string api_origin;
  // The service's website origin (a build setting): personal invitation
  // addresses are made on it.
  std::string website_origin;
  // Transports for storage uploads and for the HTTPS API. None in the
  // program (the areas then make their own); tests inject fakes.
  std::shared_ptr<net::HttpsTransport> upload_transport;
  std::shared_ptr<net::HttpsTransport> personal_transport;
  // Default: SystemClock().
  std::shared_ptr<chat::Clock> clock;
  // A number drawn uniformly from [0, 1), for the jitter of the live
  // stream's reconnect waits. Default: a generator seeded at random; tests
  // pin it so that the waits are the plain steps.
  std::function<double()> random;
  // How long the live stream may take to open before the attempt counts as
  // a break (a connection that never completes). Default (0): 15 s.
  std::chrono::milliseconds stream_open_limit{0};
};

}  // namespace chat

#endif  // CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_CORE_OPTIONS_H_
