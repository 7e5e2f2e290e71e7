/*
 * Exposes the update manager to the page as three bound methods whose handlers share the manager
 * and the root context. Status answers at once from the manager, while Check and Restart run
 * inside WithCallContext, which joins the program's context with the call's token. Their success
 * becomes a null result and their failure becomes the error's text.
 */
#include "desktop-app/updates_service.h"

#include "desktop-app/internal/chat/records/update_records.h"
#include "desktop-app/startup.h"
#include "internal/status/status.h"

namespace corva {

shell::Service Updates::AsService() {
  shell::Service service;
  service.name = "Updates";
  service.package = "main";
  service.type = "Updates";
  // Copied into locals so that the handlers capture these and not this: the service may outlive
  // the Updates object, but not the manager, which is held by plain pointer.
  update::Manager* manager = manager_;
  std::shared_ptr<net::Context> root = root_;
  service.methods = {
      {"Status",
       [manager](const nlohmann::json&, shell::CallToken&) -> shell::MethodResult {
         return chat::ToUpdateStatus(manager->Status());
       }},
      {"Check",
       [manager, root](const nlohmann::json&, shell::CallToken& token) -> shell::MethodResult {
         // The check limits itself to 15 minutes; a quit or the page ends it
         // sooner.
         return WithCallContext(root, token, [&](const std::shared_ptr<net::Context>& ctx) {
           auto checked = manager->Check(ctx);
           if (!checked) return shell::MethodResult(corva::Unexpected(checked.error().text()));
           return shell::MethodResult(nullptr);
         });
       }},
      {"Restart",
       [manager, root](const nlohmann::json&, shell::CallToken& token) -> shell::MethodResult {
         return WithCallContext(root, token, [&](const std::shared_ptr<net::Context>& ctx) {
           auto restarted = manager->Restart(ctx);
           if (!restarted) return shell::MethodResult(corva::Unexpected(restarted.error().text()));
           return shell::MethodResult(nullptr);
         });
       }},
  };
  return service;
}

}  // namespace corva
