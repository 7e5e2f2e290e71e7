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
#include "desktop-app/internal/chat/client.h"
#include "desktop-app/internal/chat/google.h"
#include "desktop-app/internal/chat/operation.h"
#include "desktop-app/shell/events.h"
#include "desktop-app/shell/service.h"

namespace corva {

// The backend's operations as the methods of the shell service
// "chat.Client": each call gets a context of its own that the page's
// cancellation cancels.
shell::Service ClientService(std::vector<chat::Operation> operations);

// Declares the nine backend events, in their order.
void DeclareEvents(shell::Events& events);

// The development routes (api_channel.h), read at start-up by the test and
// development builds and the development host (never by the shipped
// program), so that a malformed one stops them before anything connects.
struct DevRoutes {
  std::vector<std::string> storage;
  std::vector<std::string> bots;
};
std::expected<DevRoutes, std::string> ReadDevRoutes();

// The backend options that the program and the development host share: the
// session's keychain entry, the events, Google sign-in, both origins and,
// when development routes are set, the upload and bots API transports that
// reach the local service's stand-ins.
chat::Options BackendOptions(shell::Events& events, std::shared_ptr<chat::Google> google,
                             const std::string& address, const DevRoutes& routes);

}  // namespace corva

#endif  // CORVAMESH_DESKTOP_APP_STARTUP_H_
