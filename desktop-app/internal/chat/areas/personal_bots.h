// Personal AI bots: access, configuration, actions and runs over the bots HTTPS API.
#ifndef CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_AREAS_PERSONAL_BOTS_H_
#define CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_AREAS_PERSONAL_BOTS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop-app/internal/chat/areas/area.h"
#include "desktop-app/internal/chat/core/bots_api.h"
#include "desktop-app/internal/chat/core/operation.h"
#include "desktop-app/internal/chat/core/session.h"

namespace chat {

class PersonalBots : public Area {
 public:
  explicit PersonalBots(Session& core) : Area(core), bots_(core) {}

  void Register(std::vector<Operation>& ops) override;

 private:
  BotsApi bots_;
};

}  // namespace chat

#endif  // CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_AREAS_PERSONAL_BOTS_H_
