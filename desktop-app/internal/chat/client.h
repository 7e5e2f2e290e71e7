// Client: the backend service object that the page calls.
//
// One Client lives for the whole process: the session core (a Session,
// core/session.h, reached through session()) and one object per area
// (areas/), each declaring its own operations with their contracts and
// keeping its own state. The page reaches it only through the bound
// operations of Operations(); the shell reaches the page only through the
// callbacks of Options, and the core through its two hooks below. Tests
// and the shell call an operation on its area (authentication(), ...), the
// one road to it.
//
// To add an operation: declare and document it in its area's header,
// implement it in the area's source and register it in that area's
// Register(), then add it to bindings.json. Nothing here changes. A new area
// is a member below and one line in Operations() (client.cc).
#ifndef CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_CLIENT_H_
#define CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_CLIENT_H_

#include <memory>
#include <utility>
#include <vector>

#include "desktop-app/internal/chat/areas/accounts.h"
#include "desktop-app/internal/chat/areas/agents.h"
#include "desktop-app/internal/chat/areas/bookmarks.h"
#include "desktop-app/internal/chat/areas/chat_management.h"
#include "desktop-app/internal/chat/areas/conversations.h"
#include "desktop-app/internal/chat/areas/discovery.h"
#include "desktop-app/internal/chat/areas/feeds.h"
#include "desktop-app/internal/chat/areas/messages.h"
#include "desktop-app/internal/chat/areas/moderation.h"
#include "desktop-app/internal/chat/areas/people.h"
#include "desktop-app/internal/chat/areas/personal_bots.h"
#include "desktop-app/internal/chat/areas/polls.h"
#include "desktop-app/internal/chat/areas/security.h"
#include "desktop-app/internal/chat/areas/signin.h"
#include "desktop-app/internal/chat/areas/threads.h"
#include "desktop-app/internal/chat/areas/topics.h"
#include "desktop-app/internal/chat/areas/uploads.h"
#include "desktop-app/internal/chat/core/operation.h"
#include "desktop-app/internal/chat/core/session.h"

namespace chat {

class Client {
 public:
  // `conn` may be null (then every authenticated operation gives
  // texts::kSignIn and the unauthenticated ones texts::kNoConnection).
  Client(std::shared_ptr<grpc::Channel> conn, Options opts);
  // Ends the session and waits for the backend's tasks to finish, before
  // the areas go (Session::End).
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // The bound operations of every area, named as in bindings.json. A service
  // call that an operation waits on also ends when the context the operation
  // was run with is cancelled (the page's cancellation, or quitting).
  std::vector<Operation> Operations();

  // The session core, for the tests and the shell.
  Session& session() { return session_; }
  // The shell's hooks. The shutdown: the session's last save and drop,
  // and the leave of a joined thread within the quit's short time
  // (Session::ServiceShutdown, Threads). A network change or a wake from
  // sleep (LiveStream::LinkChanged).
  void ServiceShutdown() {
    threads_.Quitting();
    session_.ServiceShutdown();
    threads_.LeaveAtQuit();
  }
  void LinkChanged(LinkChange change, std::shared_ptr<grpc::Channel> fresh = nullptr) {
    session_.stream().LinkChanged(change, std::move(fresh));
  }

  // The areas, for the shell and the tests. The page's own operations are
  // reached through Operations().
  Authentication& authentication() { return authentication_; }
  Accounts& accounts() { return accounts_; }
  Conversations& conversations() { return conversations_; }
  Threads& threads() { return threads_; }

 private:
  // First: the areas hold it and register with it.
  Session session_;
  Accounts accounts_;
  Authentication authentication_;  // after accounts_, which it notes lapsed accounts in
  Conversations conversations_;
  Threads threads_;
  People people_;
  ChatManagement chat_management_;
  Discovery discovery_;
  Topics topics_;
  Feeds feeds_;
  Moderation moderation_;
  Bookmarks bookmarks_;
  PersonalBots personal_bots_;
  Agents agents_;
  Uploads uploads_;
  Messages messages_;
  Polls polls_;
  Security security_;
};

}  // namespace chat

#endif  // CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_CLIENT_H_
