// Managed agents and the agent connector over the bots HTTPS API.
#ifndef CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_AREAS_AGENTS_H_
#define CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_AREAS_AGENTS_H_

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

class Agents : public Area {
 public:
  explicit Agents(Session& core) : Area(core), bots_(core) {}

  void Register(std::vector<Operation>& ops) override;

  // ManagedAgentState of the operation "list", "catalog", "create", "update" or
  // "action" for the owner `owner_id` (canonical decimal, the signed-in user),
  // forwarding the page's `request` (JSON text holding exactly the operation's
  // members) through BotsApi::OwnerPost. Failures: texts::kInvalidNumber,
  // texts::kAgentUnsupportedOperation, texts::kAgentInvalidRequest,
  // texts::kAgentUnsupportedAction, texts::kPersonalUnreadable (also for a
  // reply whose providers or connections fail their checks),
  // texts::kPersonalUnconfirmed (a change that the reply's connection does not
  // confirm), and the pipeline's texts. Blocks on the network.
  OpResult ManagedAgents(const std::string& owner_id, const std::string& operation,
                         const std::string& request);
  // AgentConnection of the connector "hermes" for the bot `bot_id` after the
  // `action` "connection", "reconnect", "rotate" or "disconnect": one POST to
  // /bots/native/<action>, never refreshed or resent. The two credentials are
  // filled for reconnect and rotate only and are neither kept nor logged.
  // Failures: texts::kInvalidNumber, texts::kAgentConnectorUnverified,
  // texts::kAgentUnsupportedConnectionAction, texts::kPersonalUnavailable,
  // texts::kSignIn, texts::kAgentConnectionUnconfirmed (a transfer error or any
  // status but 200), texts::kAgentConnectionUnverified. Takes mu_ briefly;
  // blocks on the network.
  OpResult ConnectAgent(const std::string& owner_id, const std::string& bot_id,
                        const std::string& connector, const std::string& action);

 private:
  BotsApi bots_;
};

}  // namespace chat

#endif  // CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_AREAS_AGENTS_H_
