// The request pipeline of the bots HTTPS API (see bots_api.h).
#include "desktop-app/internal/chat/core/bots_api.h"

#include <curl/curl.h>

#include <map>
#include <memory>

#include "desktop-app/internal/chat/base/helpers.h"
#include "desktop-app/internal/chat/base/texts.h"
#include "desktop-app/internal/chat/core/op_helpers.h"
#include "desktop-app/internal/chat/core/session.h"
#include "desktop-app/internal/net/https.h"
#include "internal/threads/mutex.h"

namespace chat {
namespace {

struct CurlUrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct CurlTextFree {
  void operator()(char* p) const { curl_free(p); }
};

// One part of a parsed URL; nullopt when the URL has no such part.
std::optional<std::string> Part(CURLU* url, CURLUPart part) {
  char* raw = nullptr;
  if (curl_url_get(url, part, &raw, 0) != CURLUE_OK || raw == nullptr) return std::nullopt;
  std::unique_ptr<char, CurlTextFree> held(raw);
  return std::string(raw);
}

std::string Text(std::string_view text) { return std::string(text); }

// The page's text of a session helper's failure (they fail with fixed texts).
std::string Text(const Error& error) { return opargs::PageText(error); }

// The texts of the API's error codes; a code outside this table counts as
// no code at all.
const std::map<std::string, std::string_view, std::less<>>& ErrorCodes() {
  static const auto* codes = new std::map<std::string, std::string_view, std::less<>>{
      {"unauthorized", "Your session couldn't be verified. Sign in again"},
      {"bot_not_found", "This bot isn't available for your account"},
      {"admin_required", "You don't have permission to do this"},
      {"quota_exceeded", "You've reached your personal AI bot limit"},
      {"invalid_request", "Check the entered values and try again"},
      {"bot_incompatible",
       "This bot uses a webhook or native connection, so it can't be a personal AI bot"},
      {"rollout_disabled", "Personal AI bots aren't enabled for your account yet"},
      {"quota_below_usage", "Your approved limit is below your current number of personal bots"},
      {"revision_conflict",
       "This changed on another device. The latest version was loaded; review it and try again"},
      {"invalid_transition", "This action isn't allowed in the bot's current state"},
      {"access_not_approved", texts::kPersonalAccessNotApproved},
      {"provider_unavailable",
       "This provider isn't available yet. The configuration stays a draft"},
      {"temporarily_unavailable", "Personal AI bots are temporarily unavailable. Try again later"},
  };
  return *codes;
}

}  // namespace

Result<std::string> PersonalBase(std::string_view origin) {
  auto unusable = std::unexpected(Error::Text(texts::kPersonalUnavailable));
  // The scheme must be followed by "//" and an authority: libcurl alone
  // would also read "https:host" (an opaque part) as a host.
  if (!StartsWithNoCase(origin, "https://")) return unusable;
  std::string_view rest = origin.substr(8);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.empty() || authority[0] == ':') return unusable;
  if (authority.find('@') != std::string_view::npos) return unusable;
  if (origin.find_first_of("?#") != std::string_view::npos) return unusable;

  std::unique_ptr<CURLU, CurlUrlDeleter> url(curl_url());
  if (!url) return unusable;
  std::string text(origin);
  if (curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return unusable;
  std::optional<std::string> scheme = Part(url.get(), CURLUPART_SCHEME);
  std::optional<std::string> host = Part(url.get(), CURLUPART_HOST);
  std::optional<std::string> path = Part(url.get(), CURLUPART_PATH);
  if (!scheme || *scheme != "https" || !host || host->empty()) return unusable;
  if (Part(url.get(), CURLUPART_USER) || Part(url.get(), CURLUPART_PASSWORD)) return unusable;
  if (Part(url.get(), CURLUPART_QUERY) || Part(url.get(), CURLUPART_FRAGMENT)) return unusable;
  if (path && !path->empty() && *path != "/") return unusable;
  std::string base = "https://" + *host;
  if (std::optional<std::string> port = Part(url.get(), CURLUPART_PORT)) base += ":" + *port;
  return base;
}

std::string PersonalFailure(int status, std::string_view reply, bool mutation) {
  nlohmann::json parsed = nlohmann::json::parse(reply, nullptr, false);
  if (parsed.is_object()) {
    auto code = parsed.find("error");
    if (code != parsed.end() && code->is_string()) {
      auto known = ErrorCodes().find(code->get<std::string>());
      if (known != ErrorCodes().end()) return Text(known->second);
    }
  }
  if (status == 429) return Text(texts::kPersonalTooMany);
  if (status == 404) return Text(texts::kPersonalNotOnServer);
  // A server failure may still have applied the change.
  if (status >= 500 && mutation) return Text(texts::kPersonalUnconfirmed);
  return Text(texts::kSomethingWrong);
}

std::optional<std::string> PersonalEncode(const nlohmann::json& body) {
  // nlohmann::json keeps object members sorted by key, writes "<", ">" and
  // "&" as they are and appends no line break; it throws on text that is
  // not UTF-8.
  try {
    return body.dump();
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

bool BotsApi::Owned(uint64_t generation, int64_t owner_id) {
  corva::MutexLock lock(core_.mu_);
  return generation == core_.generation_ && !core_.access_.empty() && owner_id != 0 &&
         owner_id == core_.stored_.user_id;
}

net::HttpResult BotsApi::Send(const std::shared_ptr<net::Context>& session, const std::string& url,
                              const std::string& token, const std::string& body) {
  const Options& opts = core_.options();
  std::shared_ptr<net::HttpsTransport> transport =
      opts.personal_transport ? opts.personal_transport : net::NewCurlTransport();
  net::HttpRequest request;
  request.method = "POST";
  request.url = url;
  request.headers = {{"Authorization", "Bearer " + token},
                     {"Content-Type", "application/json"},
                     {"Accept", "application/json"},
                     {"Cache-Control", "no-store"}};
  request.body = body;
  request.timeout = kPersonalTimeout;
  request.max_response_bytes = kPersonalReplyLimit;
  // The session's end cancels the transfer; the child's own deadline
  // covers the whole request, reading the reply included.
  std::shared_ptr<net::Context> ctx =
      (session ? session : net::Context::Background())->WithTimeout(kPersonalTimeout);
  net::HttpResult result = transport->Do(ctx, request);
  ctx->Cancel();
  return result;
}

Result<> BotsApi::OwnerPost(int64_t owner_id, std::string_view group, std::string_view operation,
                            const nlohmann::json& body, bool mutation, const Decode& decode) {
  auto fail = [](std::string_view text) { return std::unexpected(Error::Text(text)); };

  auto base = PersonalBase(core_.options().api_origin);
  if (!base) return std::unexpected(base.error());

  std::optional<std::string> encoded = PersonalEncode(body);
  if (!encoded) return fail(texts::kPersonalPrepare);
  if (encoded->size() > kPersonalBodyLimit) return fail(texts::kPersonalTooLarge);

  std::string url = *base + "/bots/" + std::string(group) + "/" + std::string(operation);

  auto snap = core_.TakeSnapshot();
  if (!snap) return fail(Text(snap.error()));
  if (!Owned(snap->generation, owner_id)) return fail(texts::kSignIn);

  net::HttpResult sent = Send(snap->session, url, snap->access, *encoded);
  if (sent && sent->status == 401) {
    // One refresh and one resend; the first answer is dropped. A transfer
    // error is never a reason to refresh: the token may be fine.
    auto token = core_.RefreshAccess(snap->generation, snap->access);
    if (!token) return fail(Text(token.error()));
    if (!Owned(snap->generation, owner_id)) return fail(texts::kSignIn);
    sent = Send(snap->session, url, *token, *encoded);
  }

  if (snap->session->Done() || !Owned(snap->generation, owner_id)) return fail(texts::kSignIn);

  if (!sent) {
    // A change may have reached the service before the transfer broke.
    if (mutation) return fail(texts::kPersonalUnconfirmed);
    return fail(sent.error().kind == net::HttpErrorKind::kTimeout ? texts::kTimedOut
                                                                  : texts::kUnreachable);
  }

  if (sent->status >= 200 && sent->status <= 299) {
    nlohmann::json reply = nlohmann::json::parse(sent->body, nullptr, false);
    if (reply.is_discarded() || !decode || !decode(reply)) {
      return fail(mutation ? texts::kPersonalUnconfirmed : texts::kPersonalUnreadable);
    }
    return {};
  }
  return fail(PersonalFailure(sent->status, sent->body, mutation));
}

}  // namespace chat
