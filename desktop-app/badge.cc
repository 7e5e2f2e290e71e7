#include "desktop-app/badge.h"

#include "internal/log/log.h"

namespace corva {

shell::HookResult Badge::ServiceStartup() {
  if (auto started = dock_->Startup(); !started) {
    Log("dock badge disabled: " + started.error());
    return {};
  }
  enabled_.store(true);
  return {};
}

shell::HookResult Badge::ServiceShutdown() {
  if (!enabled_.load()) return {};
  return dock_->Shutdown();
}

std::optional<std::string> Badge::Text(int count) {
  if (count <= 0) return std::nullopt;
  if (count < 100) return std::to_string(count);
  return "99+";
}

void Badge::set(int count) {
  if (!enabled_.load()) return;
  if (auto text = Text(count)) {
    (void)dock_->SetBadge(*text);
  } else {
    (void)dock_->RemoveBadge();
  }
}

shell::Service Badge::AsService() {
  shell::Service service;
  service.name = kServiceName;
  service.startup = [this] { return ServiceStartup(); };
  service.shutdown = [this] { return ServiceShutdown(); };
  return service;
}

}  // namespace corva
