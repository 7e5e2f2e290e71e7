// Google: the browser half of a Google sign-in.
//
// An OAuth 2.0 authorization-code flow with PKCE (RFC 7636, S256) in the
// user's default browser: `Authorize` opens Google's consent page, waits for
// the browser's redirect, and exchanges the authorization code at Google's
// token endpoint for Google's access token and the ID token's subject.
//
// The redirect comes back one of two ways:
//   - custom scheme (when `desktop_client_id` is empty): the redirect URI is
//     `RedirectUri()`; the desktop starts the program (or hands the running
//     one) the URL, and start-up passes it to `Deliver`;
//   - loopback (when `desktop_client_id` is set): a small HTTP server on
//     127.0.0.1, alive only while its authorization waits, receives it.
//
// One Google lives for the whole process. Set the public fields before the
// first call and leave them alone afterwards. It has one lock of its own,
// which guards only the pending authorization; it is never held across the
// browser, the network or a wait, and never taken together with a lock of
// Client.
//
// Everything that arrives from the browser or the token endpoint is
// untrusted; none of it is logged and none of it reaches the user's texts.
#ifndef CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_SIGNIN_GOOGLE_H_
#define CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_SIGNIN_GOOGLE_H_

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "desktop-app/internal/chat/base/error.h"
#include "desktop-app/internal/chat/base/url_encoding.h"
#include "desktop-app/internal/net/context.h"
#include "desktop-app/internal/net/https.h"
#include "internal/threads/mutex.h"

namespace chat {

// Google's OAuth 2.0 endpoints, used when `auth_url` / `token_url` are empty.
inline constexpr std::string_view kGoogleAuthEndpoint =
    "https://accounts.google.com/o/oauth2/v2/auth";
inline constexpr std::string_view kGoogleTokenEndpoint = "https://oauth2.googleapis.com/token";

// What a completed Google sign-in yields.
struct GoogleTokens {
  std::string access_token;  // Google's access token, never empty
  std::string subject;       // the ID token's "sub"; may be empty
};

class Google {
 public:
  // The built-in OAuth client id (Google's installed-application kind).
  std::string client_id;
  // A desktop OAuth client id; when non-empty it replaces client_id and the
  // loopback redirect replaces the custom scheme.
  std::string desktop_client_id;
  // Opens a URL in the default browser; returns the error or nothing.
  std::function<Result<>(const std::string& url)> open_url;
  // The authorization endpoint; empty: kGoogleAuthEndpoint.
  std::string auth_url;
  // The token endpoint; empty: kGoogleTokenEndpoint.
  std::string token_url;
  // The transport of the token exchange; none: a new libcurl transport for
  // each exchange.
  std::shared_ptr<net::HttpsTransport> http;
  // The time limit of one authorization; zero or negative: 300 seconds.
  std::chrono::milliseconds timeout{0};

  Google() = default;
  Google(const Google&) = delete;
  Google& operator=(const Google&) = delete;
  ~Google();

  // The custom redirect scheme: Google's reversed form of client_id
  // ("com.googleusercontent.apps." and the client id without its
  // ".apps.googleusercontent.com" suffix).
  std::string Scheme() const;
  // Scheme() followed by ":/oauth2redirect".
  std::string RedirectUri() const;

  // Hands over a URL that the desktop gave the program (a launch argument).
  // True when it is a sign-in redirect of this program, by its scheme
  // (compared without regard to letter case), whether or not an
  // authorization was waiting for it; always false while desktop_client_id is
  // set. A URL whose "state" matches the pending, not yet answered
  // authorization completes its wait; any other is ignored. Never blocks;
  // takes the lock briefly.
  bool Deliver(const std::string& url);

  // Runs one sign-in under `ctx` (the page call's context): opens the
  // browser, waits for the redirect, exchanges the code. Blocks up to the
  // time limit. A newer call cancels this one. Failures are texts for the
  // user (Error::Text):
  //   "Google sign-in is unavailable in this build"  no client id or open_url
  //   "Couldn't start local Google sign-in callback"  loopback listen failed
  //   "Couldn't open your browser for Google sign-in"  open_url failed
  //   "Google sign-in timed out. Try again"           the time limit passed
  //   "Google sign-in was cancelled"                  ctx cancelled, a newer
  //       call took over, or the redirect carried error=access_denied
  //   "Google sign-in didn't complete. Try again"     another redirect error
  //       or no code; the token endpoint refused or answered badly
  //   "Can't reach Google. Check your connection"     the token request
  //       failed on its way
  Result<GoogleTokens> Authorize(const std::shared_ptr<net::Context>& ctx);

  // The "sub" claim of an ID token (its middle, base64url part, read as a
  // JSON object), or empty. The signature is not checked: the service
  // verifies Google's tokens itself.
  static std::string IdTokenSubject(std::string_view id_token);

  // 32 bytes from the system's secure random source as base64url without
  // padding: 43 characters.
  static std::string RandomToken();

  // The PKCE S256 challenge of a verifier: base64url(SHA-256(verifier)).
  static std::string CodeChallenge(std::string_view verifier);

 private:
  struct PendingAuth;
  class Loopback;

  Result<GoogleTokens> Exchange(const std::shared_ptr<net::Context>& ctx, const std::string& code,
                                const std::string& verifier, const std::string& client_id,
                                const std::string& redirect_uri);
  // Starts the loopback server for `auth`; it serves until closed.
  Result<std::unique_ptr<Loopback>> StartLoopback(const std::shared_ptr<PendingAuth>& auth);
  // Whether `auth` is still the pending authorization and has not been
  // answered yet; if so, it is answered now. Takes mu_.
  bool Claim(const std::shared_ptr<PendingAuth>& auth) CORVA_EXCLUDES(mu_);

  corva::Mutex mu_;
  std::shared_ptr<PendingAuth> pending_ CORVA_GUARDED_BY(mu_);
};

// The sign-in loopback server's reading of what one client sent, up to the
// first empty line (or the head limit and a little more when it sent none):
// the whole HTTP reply for a request it refuses, or nullopt when the request
// is an acceptable callback for `state` at `address` ("127.0.0.1:port"), its
// query parameters then in `values`. Pure; the server itself only adds the
// socket and the pending authorization.
std::optional<std::string> LoopbackRefusal(std::string_view received, std::string_view address,
                                           std::string_view state, QueryValues& values);

}  // namespace chat

#endif  // CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_SIGNIN_GOOGLE_H_
