// The facade: the session core and the areas, and their operation table.
#include "desktop-app/internal/chat/client.h"

#include <utility>

namespace chat {

Client::Client(std::shared_ptr<grpc::Channel> conn, Options opts)
    : session_(std::move(conn), std::move(opts)),
      accounts_(session_),
      authentication_(session_, accounts_),
      conversations_(session_),
      threads_(session_),
      people_(session_),
      chat_management_(session_),
      discovery_(session_),
      topics_(session_),
      feeds_(session_),
      moderation_(session_),
      bookmarks_(session_),
      personal_bots_(session_),
      agents_(session_),
      uploads_(session_),
      messages_(session_),
      polls_(session_),
      security_(session_) {}

// The session's drop and its tasks reach the areas that keep state
// (SessionObserver), so they end while every area still stands.
Client::~Client() { session_.End(); }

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
