#include "desktop-app/updates_service.h"

namespace corva {

shell::Service Updates::AsService() {
  shell::Service service;
  service.name = "Updates";
  service.package = "main";
  service.type = "Updates";
  update::Manager* manager = manager_;
  service.methods = {
      {"Status",
       [manager](const nlohmann::json&, shell::CallToken&) -> shell::MethodResult {
         return update::ToJson(manager->Status());
       }},
      {"Check",
       [manager](const nlohmann::json&, shell::CallToken&) -> shell::MethodResult {
         // The check limits itself; the page's cancellation does not reach it.
         if (auto checked = manager->Check(); !checked) return std::unexpected(checked.error());
         return nullptr;
       }},
      {"Restart",
       [manager](const nlohmann::json&, shell::CallToken&) -> shell::MethodResult {
         if (auto restarted = manager->Restart(); !restarted) {
           return std::unexpected(restarted.error());
         }
         return nullptr;
       }},
  };
  return service;
}

}  // namespace corva
