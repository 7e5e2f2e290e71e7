// A desktop service that the program runs without when the desktop lacks
// it (the notification server, the launcher badge): a failed start is logged
// once and leaves the service off, and every later call does nothing.
#ifndef CORVAMESH_DESKTOP_APP_OPTIONAL_SERVICE_H_
#define CORVAMESH_DESKTOP_APP_OPTIONAL_SERVICE_H_

#include <atomic>
#include <string>

#include "desktop-app/shell/service.h"
#include "internal/log/log.h"

namespace corva {

// `Platform` is the shell service underneath: Startup() returns an
// expected whose error is the reason, Shutdown() a hook result.
template <class Platform>
class OptionalService {
 public:
  // `name` is the service's name with the shell; `what` starts the log
  // line "<what> disabled: <reason>".
  OptionalService(Platform* platform, const char* name, const char* what)
      : platform_(platform), name_(name), what_(what) {}

  // Never fails: a platform service that will not start is logged and off.
  shell::HookResult ServiceStartup() {
    if (auto started = platform_->Startup(); !started) {
      Log(std::string(what_) + " disabled: " + started.error().text());
      return {};
    }
    enabled_.store(true);
    return {};
  }

  // Shuts the platform service down when it was started.
  shell::HookResult ServiceShutdown() {
    if (!enabled_.load()) return {};
    return platform_->Shutdown();
  }

  // The service as registered with the shell (name and hooks, no methods).
  shell::Service AsService() {
    shell::Service service;
    service.name = name_;
    service.startup = [this] { return ServiceStartup(); };
    service.shutdown = [this] { return ServiceShutdown(); };
    return service;
  }

 protected:
  bool enabled() const { return enabled_.load(); }
  void Disable() { enabled_.store(false); }
  Platform* platform() const { return platform_; }

 private:
  Platform* platform_;
  const char* name_;
  const char* what_;
  std::atomic<bool> enabled_{false};
};

}  // namespace corva

#endif  // CORVAMESH_DESKTOP_APP_OPTIONAL_SERVICE_H_
