// The pieces of start-up that stand on their own: the backend's bound
// operations as shell methods and the nine events (the connection is in
// api_channel.h).
#ifndef CORVAMESH_DESKTOP_APP_STARTUP_H_
#define CORVAMESH_DESKTOP_APP_STARTUP_H_

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "desktop-app/api_channel.h"
#include "desktop-app/early_answers.h"
#include "desktop-app/internal/chat/client.h"
#include "desktop-app/internal/chat/core/operation.h"
#include "desktop-app/internal/chat/signin/google.h"
#include "desktop-app/shell/events.h"
#include "desktop-app/shell/service.h"

namespace corva {

// Runs `fn` with a context of its own for one page call: the page's
// cancellation of the call and `root` (cancelled when the program quits)
// both cancel it.
template <typename Fn>
auto WithCallContext(const std::shared_ptr<net::Context>& root, shell::CallToken& token, Fn&& fn) {
  std::shared_ptr<net::Context> ctx = root->WithCancel();
  token.OnCancel([ctx] { ctx->Cancel(); });
  auto result = fn(ctx);
  token.OnCancel(nullptr);
  return result;
}

// The backend's operations as the methods of the shell service
// "chat.Client": each call gets a context of its own (WithCallContext).
// With `early`, a call takes the answer made ahead for it when there is one,
// and the service's start-up (the toolkit's, in the one running copy) starts
// making them.
shell::Service ClientService(std::vector<chat::Operation> operations,
                             std::shared_ptr<net::Context> root = net::Context::Background(),
                             EarlyAnswers* early = nullptr);

// Declares the nine backend events, in their order.
void DeclareEvents(shell::Events& events);

// In a build with CORVA_NO_CORE_DUMPS (the release preset), called first
// thing in main: a crash writes no core file, since one would hold the
// session's tokens and whatever the page showed (and a crash reporter may
// send it away). The process becomes non-dumpable, which also keeps other
// processes of the user from reading its memory, and its core limit is 0
// (the hard limit stays, so that what it starts, the browser for a link,
// may raise its own). Other builds keep their dumps; this does nothing
// there.
void KeepSecretsOutOfCoreDumps();

// The development routes (api_channel.h), read at start-up by the test and
// development builds and the development host (never by the shipped
// program), so that a malformed one stops them before anything connects.
struct DevRoutes {
  std::vector<std::string> storage;
  std::vector<std::string> bots;
};
[[nodiscard]] std::expected<DevRoutes, std::string> ReadDevRoutes();

// The backend options that the program and the development host share: the
// session's keychain entry, the events, Google sign-in, both origins and,
// when development routes are set, the upload and bots API transports that
// reach the local service's stand-ins.
// A keychain unlock prompt that is still open when `root` is cancelled is
// dismissed.
chat::Options BackendOptions(shell::Events& events, std::shared_ptr<chat::Google> google,
                             const std::string& address, const DevRoutes& routes,
                             std::shared_ptr<net::Context> root = net::Context::Background());

}  // namespace corva

#endif  // CORVAMESH_DESKTOP_APP_STARTUP_H_
