// The launcher badge. Linux desktops have no common badge interface, so the
// Linux implementation starts without error and its badge operations do
// nothing; the page shows its unread count in its own title instead.
#ifndef CORVAMESH_DESKTOP_APP_SHELL_DOCK_H_
#define CORVAMESH_DESKTOP_APP_SHELL_DOCK_H_

#include <string>

#include "desktop-app/shell/service.h"

namespace shell {

class Dock {
 public:
  [[nodiscard]] HookResult Startup() { return {}; }
  [[nodiscard]] HookResult Shutdown() { return {}; }
  [[nodiscard]] HookResult SetBadge(const std::string& /*text*/) { return {}; }
  [[nodiscard]] HookResult RemoveBadge() { return {}; }
};

}  // namespace shell

#endif  // CORVAMESH_DESKTOP_APP_SHELL_DOCK_H_
