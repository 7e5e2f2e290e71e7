// The facade: the session core and the areas, and their operation table.
#include "desktop-app/internal/chat/client.h"

#include <utility>

namespace chat {

Client::Client(std::shared_ptr<grpc::Channel> conn, Options opts)
    : Session(std::move(conn), std::move(opts)),
      authentication_(*this),
      accounts_(*this),
      conversations_(*this),
      threads_(*this),
      people_(*this),
      chat_management_(*this),
      discovery_(*this),
      topics_(*this),
      feeds_(*this),
      moderation_(*this),
      bookmarks_(*this),
      personal_bots_(*this),
      agents_(*this),
      uploads_(*this),
      messages_(*this),
      polls_(*this),
      security_(*this) {}

// The areas hold no state of their own: the session core's destructor ends
// the session and waits for its tasks.
Client::~Client() = default;

std::vector<Operation> Client::Operations() {
  std::vector<Operation> ops;
  authentication_.Register(ops);
  accounts_.Register(ops);
  conversations_.Register(ops);
  threads_.Register(ops);
  people_.Register(ops);
  chat_management_.Register(ops);
  discovery_.Register(ops);
  topics_.Register(ops);
  feeds_.Register(ops);
  moderation_.Register(ops);
  bookmarks_.Register(ops);
  personal_bots_.Register(ops);
  agents_.Register(ops);
  uploads_.Register(ops);
  messages_.Register(ops);
  polls_.Register(ops);
  security_.Register(ops);
  return WithCaller(std::move(ops));
}

}  // namespace chat
