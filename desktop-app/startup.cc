#include "desktop-app/startup.h"

#include <sys/prctl.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>

#include "desktop-app/build_settings.h"
#include "desktop-app/internal/chat/base/helpers.h"
#include "desktop-app/internal/chat/base/https.h"
#include "desktop-app/internal/chat/secrets/keychain.h"
#include "internal/log/log.h"

namespace corva {

void KeepSecretsOutOfCoreDumps() {
#ifdef CORVA_NO_CORE_DUMPS
  if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) {
    Log(std::string("cannot turn core dumps off: ") + std::strerror(errno));
  }
  // Non-dumpable is what counts: a core pattern that pipes to a crash
  // reporter ignores the limit. (Where the system's suid_dumpable is 2, the
  // kernel still hands a non-dumpable process's core to such a reporter,
  // readable by root alone; that is the system's choice, not one a program
  // can undo.) The limit covers a plain core file.
  struct rlimit core;
  bool limited = ::getrlimit(RLIMIT_CORE, &core) == 0;
  if (limited) {
    core.rlim_cur = 0;
    limited = ::setrlimit(RLIMIT_CORE, &core) == 0;
  }
  if (!limited) Log(std::string("cannot set the core limit to 0: ") + std::strerror(errno));
#endif
}

shell::Service ClientService(std::vector<chat::Operation> operations,
                             std::shared_ptr<net::Context> root, EarlyAnswers* early) {
  shell::Service service;
  service.name = "Client";
  service.package = "chat";
  service.type = "Client";
  for (chat::Operation& op : operations) {
    service.methods.push_back(
        {op.method,
         [method = op.method, run = std::move(op.run), root, early](
             const nlohmann::json& args, shell::CallToken& token) -> shell::MethodResult {
           if (early != nullptr) {
             if (std::optional<chat::OpResult> made = early->Take(method, args)) {
               return shell::MethodResult(std::move(*made));
             }
           }
           return WithCallContext(root, token, [&](const std::shared_ptr<net::Context>& ctx) {
             return shell::MethodResult(run(ctx, args));
           });
         }});
  }
  if (early != nullptr) {
    // Only the copy that runs on makes them: a second launch hands over to
    // the running one, and restoring the session there would rotate the
    // running copy's token under it.
    service.startup = [early]() -> shell::HookResult {
      early->Start();
      return {};
    };
  }
  return service;
}

void DeclareEvents(shell::Events& events) {
  static const std::pair<const char*, const char*> kEvents[] = {
      {"chat:message", "NewMessage"},
      {"chat:changed", "ChangedNotice"},
      {"chat:message-deleted", "DeletedMessage"},
      {"thread:reply", "ThreadReplyNotice"},
      {"thread:content", "ThreadContentNotice"},
      {"chat:typing", "Typing"},
      {"stream:status", "boolean"},
      {"session:expired", "void"},
      {"chat:open", "OpenTarget"},
      // The signed-in account could not be stored in the keyring.
      {"session:unsaved", "void"},
  };
  for (const auto& [name, payload] : kEvents) (void)events.Declare(name, payload);
}

std::expected<DevRoutes, std::string> ReadDevRoutes() {
  // Runs against the local service send storage uploads to its stand-in...
  auto storage = StorageRoutes();
  if (!storage) return std::unexpected(storage.error());
  // ...and their bots API requests to its HTTPS port.
  auto bots = BotsRoutes();
  if (!bots) return std::unexpected(bots.error());
  return DevRoutes{std::move(*storage), std::move(*bots)};
}

chat::Options BackendOptions(shell::Events& events, std::shared_ptr<chat::Google> google,
                             const std::string& address, const DevRoutes& routes,
                             std::shared_ptr<net::Context> root) {
  chat::Options options;
  // Saved sign-ins are offered and refreshed only against the address they
  // were saved for; those saved before addresses were kept came from the
  // hosted service (chat/secrets/keychain.h).
  options.secrets = std::make_shared<chat::Keychain>("com.corvamesh.desktop", "session", address,
                                                     build::kDefaultAPIAddress,
                                                     chat::LibsecretBackend(std::move(root)));
  options.emit = [&events](const std::string& name, const nlohmann::ordered_json& payload) {
    (void)events.Emit(name, payload);
  };
  options.google = std::move(google);
  options.api_origin = chat::PersonalOrigin(address);
  options.website_origin = build::kWebsiteOrigin;
  if (!routes.storage.empty()) {
    options.upload_transport = net::NewCurlTransport({.ca_file = {}, .connect_to = routes.storage});
  }
  if (!routes.bots.empty()) {
    options.personal_transport = net::NewCurlTransport({.ca_file = {}, .connect_to = routes.bots});
  }
  return options;
}

}  // namespace corva
