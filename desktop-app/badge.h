// badge: the unread count on the launcher badge, over the shell's dock
// service (which has no visible effect on Linux).
#ifndef CORVAMESH_DESKTOP_APP_BADGE_H_
#define CORVAMESH_DESKTOP_APP_BADGE_H_

#include <atomic>
#include <optional>
#include <string>

#include "desktop-app/shell/dock.h"
#include "desktop-app/shell/service.h"

namespace corva {

class Badge {
 public:
  explicit Badge(shell::Dock* dock) : dock_(dock) {}

  static constexpr char kServiceName[] = "CorvameshBadge";

  // Starts the dock service; on failure logs "dock badge disabled: <reason>"
  // and stays off. Never fails.
  shell::HookResult ServiceStartup();
  shell::HookResult ServiceShutdown();
  // Shows the badge text of `count`, or removes the badge for 0 or less,
  // when enabled. Errors are ignored. Any thread.
  void set(int count);

  // "1" … "99", "99+" from 100 on; nothing for 0 or less.
  static std::optional<std::string> Text(int count);

  shell::Service AsService();

 private:
  shell::Dock* dock_;
  std::atomic<bool> enabled_{false};
};

}  // namespace corva

#endif  // CORVAMESH_DESKTOP_APP_BADGE_H_
