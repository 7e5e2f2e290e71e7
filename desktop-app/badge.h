// badge: the unread count on the launcher badge, over the shell's dock
// service (which has no visible effect on Linux).
#ifndef CORVAMESH_DESKTOP_APP_BADGE_H_
#define CORVAMESH_DESKTOP_APP_BADGE_H_

#include <optional>
#include <string>

#include "desktop-app/optional_service.h"
#include "desktop-app/shell/dock.h"

namespace corva {

// Its start logs "dock badge disabled: <reason>" when the dock service
// fails to start, and the badge stays off.
class Badge : public OptionalService<shell::Dock> {
 public:
  static constexpr char kServiceName[] = "CorvameshBadge";

  explicit Badge(shell::Dock* dock) : OptionalService(dock, kServiceName, "dock badge") {}

  // Shows the badge text of `count`, or removes the badge for 0 or less,
  // when enabled. Errors are ignored. Any thread.
  void Set(int count);

  // "1" … "99", "99+" from 100 on; nothing for 0 or less.
  static std::optional<std::string> Text(int count);
};

}  // namespace corva

#endif  // CORVAMESH_DESKTOP_APP_BADGE_H_
