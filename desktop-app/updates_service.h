// Updates: the bound service through which the page's update card reaches
// the update manager. Its operations ("main.Updates.<Method>"):
//   Status   ()  -> the manager's Status record
//   Check    ()  -> null, or the check's failure text
//   Restart  ()  -> null, or the failure text of Restart
#ifndef CORVAMESH_DESKTOP_APP_UPDATES_SERVICE_H_
#define CORVAMESH_DESKTOP_APP_UPDATES_SERVICE_H_

#include <memory>

#include "desktop-app/internal/net/context.h"
#include "desktop-app/internal/update/update.h"
#include "desktop-app/shell/service.h"

namespace corva {

class Updates {
 public:
  // `root` is cancelled when the program quits; it and the page's
  // cancellation end a check or restart that the page started.
  explicit Updates(update::Manager* manager,
                   std::shared_ptr<net::Context> root = net::Context::Background())
      : manager_(manager), root_(std::move(root)) {}

  // No start-up or shut-down hook of its own.
  shell::Service AsService();

 private:
  update::Manager* manager_;
  std::shared_ptr<net::Context> root_;
};

}  // namespace corva

#endif  // CORVAMESH_DESKTOP_APP_UPDATES_SERVICE_H_
