// Updates: the bound service through which the page's update card reaches
// the update manager. Its operations ("main.Updates.<Method>"):
//   Status   ()  -> the manager's Status record
//   Check    ()  -> null, or the check's failure text
//   Restart  ()  -> null, or the failure text of Restart
#ifndef CORVAMESH_DESKTOP_APP_UPDATES_SERVICE_H_
#define CORVAMESH_DESKTOP_APP_UPDATES_SERVICE_H_

#include "desktop-app/internal/update/update.h"
#include "desktop-app/shell/service.h"

namespace corva {

class Updates {
 public:
  explicit Updates(update::Manager* manager) : manager_(manager) {}

  // No start-up or shut-down hook of its own.
  shell::Service AsService();

 private:
  update::Manager* manager_;
};

}  // namespace corva

#endif  // CORVAMESH_DESKTOP_APP_UPDATES_SERVICE_H_
