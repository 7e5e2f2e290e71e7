// The client of the service's HTTPS JSON API for personal AI bots, managed
// agents and the agent connector.
//
// Every request is a POST of a JSON object to <API origin>/bots/<group>/<op>
// with the session's bearer token. The pipeline is BotsApi below: an area
// that calls the API holds one beside its session core; it keeps no state
// of its own and reads the session only through the core's locked steps.
//
// The free functions below need no session.
#ifndef CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_CORE_BOTS_API_H_
#define CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_CORE_BOTS_API_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "desktop-app/internal/chat/base/error.h"
#include "desktop-app/internal/net/context.h"
#include "desktop-app/internal/net/https.h"

namespace chat {

class Session;

// Byte limits of one request body and one reply, and the time limit of one
// transfer.
inline constexpr size_t kPersonalBodyLimit = 65536;
inline constexpr size_t kPersonalReplyLimit = 1048576;
inline constexpr std::chrono::milliseconds kPersonalTimeout{10000};

// The base URL ("https://host" or "https://host:port", no final slash) of
// the API origin `origin`, which must be an https URL (scheme in any case)
// with a host name, an optional port, no user information, query or
// fragment, and an empty path or "/". Anything else fails with the text
// "Personal AI bots are unavailable in this build".
[[nodiscard]] Result<std::string> PersonalBase(std::string_view origin);

// The page's text for a reply whose status is outside 200-299: the text of
// the reply's error code ({"error": "<code>"}) when it is a known one,
// whatever the status; else by status: 429, 404, 500 and above (for a
// mutation the unconfirmed-change text), everything else "Something went
// wrong. Try again".
std::string PersonalFailure(int status, std::string_view reply, bool mutation);

// The request body as the API wants it: compact JSON, members in key order,
// "<", ">" and "&" literal, no final line break. Fails (nullopt) when the
// value holds text that is not UTF-8.
std::optional<std::string> PersonalEncode(const nlohmann::json& body);

// The request pipeline of the bots API over the session `core`.
class BotsApi {
 public:
  // Reads a decoded 2xx reply; false when the reply is not what was asked
  // for (a member of the wrong type, a missing record).
  using Decode = std::function<bool(const nlohmann::json& reply)>;

  explicit BotsApi(Session& core) : core_(core) {}
  BotsApi(const BotsApi&) = delete;
  BotsApi& operator=(const BotsApi&) = delete;

  // True while `generation` is the session generation, an access token is
  // held and `owner_id` is the signed-in user's id. Takes the session lock
  // briefly.
  bool Owned(uint64_t generation, int64_t owner_id);
  // One POST of `body` through Options::personal_transport (or a default
  // transport) with the fixed headers ("Authorization: Bearer <token>",
  // "Content-Type" and "Accept" application/json, "Cache-Control:
  // no-store"), 10 s from the start of the request and bounded by the
  // session context, no redirects (a redirect is a transfer error), a reply
  // of at most kPersonalReplyLimit bytes (longer: a transfer error). Any
  // other HTTP status is an answer. No lock; blocks.
  net::HttpResult Send(const std::shared_ptr<net::Context>& session, const std::string& url,
                       const std::string& token, const std::string& body);
  // The checked pipeline for the owner `owner_id`: origin, body encoding
  // and size, session and owner, one token refresh and resend after HTTP
  // 401, decoding of a 2xx reply through `decode`. Its failures are the
  // page's texts, ready to be returned unchanged: texts::kPersonalUnavailable,
  // texts::kPersonalPrepare, texts::kPersonalTooLarge, texts::kSignIn (no
  // session, another owner, or the session changed on the way), the texts
  // of the token refresh, the transfer texts (for a `mutation` always
  // texts::kPersonalUnconfirmed), texts::kPersonalUnreadable for an
  // unreadable reply to a read, and those of PersonalFailure. Takes the
  // session lock briefly, may take the refresh lock; blocks on the network.
  Result<> OwnerPost(int64_t owner_id, std::string_view group, std::string_view operation,
                     const nlohmann::json& body, bool mutation, const Decode& decode);

 private:
  Session& core_;
};

}  // namespace chat

#endif  // CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_CORE_BOTS_API_H_
