// Client: the backend service object that the page calls.
//
// One Client lives for the whole process: the session core (a Session,
// core/session.h, reached through session()) and one object per area
// (areas/), each declaring its own operations with their contracts and
// keeping its own state. The page reaches it only through the bound
// operations of Operations(); the shell reaches the page only through the
// callbacks of Options, and the core through the forwards below.
//
// To add an operation: declare and document it in its area's header,
// implement it in the area's source and register it in that area's
// Register(), then add it to bindings.json. Nothing here changes. A new area
// is a member below and one line in Operations() (client.cc).
#ifndef CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_CLIENT_H_
#define CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_CLIENT_H_

#include <memory>
#include <optional>
#include <string>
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
  // The shell's hooks (see Session).
  void ServiceShutdown() { session_.ServiceShutdown(); }
  void LinkChanged(LinkChange change, std::shared_ptr<grpc::Channel> fresh = nullptr) {
    session_.LinkChanged(change, std::move(fresh));
  }

  // The areas, for the shell and the tests.
  Authentication& authentication() { return authentication_; }
  Accounts& accounts() { return accounts_; }
  Conversations& conversations() { return conversations_; }
  Threads& threads() { return threads_; }

  // Sign-in, saved accounts and the open conversation and thread, as the
  // shell and the tests call them (see the areas' headers).
  Result<std::optional<Profile>> Restore() { return authentication_.Restore(); }
  Result<Profile> SignIn(const std::string& identifier, const std::string& password) {
    return authentication_.SignIn(identifier, password);
  }
  Result<Authentication::EmailAuthResult> EmailAuth(const std::string& identifier,
                                                    const std::string& password) {
    return authentication_.EmailAuth(identifier, password);
  }
  Result<Profile> SignInWithGoogle(const std::shared_ptr<Context>& ctx) {
    return authentication_.SignInWithGoogle(ctx);
  }
  Result<bool> SignUp(const std::string& email, const std::string& password,
                      const std::string& username, const std::string& display_name,
                      const std::string& invite_code) {
    return authentication_.SignUp(email, password, username, display_name, invite_code);
  }
  Result<Profile> VerifyEmail(const std::string& code) { return authentication_.VerifyEmail(code); }
  Result<> ResendVerificationEmail() { return authentication_.ResendVerificationEmail(); }
  Result<bool> CheckEmailVerificationStatus() {
    return authentication_.CheckEmailVerificationStatus();
  }
  void CancelEmailVerification() { authentication_.CancelEmailVerification(); }
  Result<> RequestPasswordReset(const std::string& email) {
    return authentication_.RequestPasswordReset(email);
  }
  Result<> ResetPassword(const std::string& code, const std::string& password) {
    return authentication_.ResetPassword(code, password);
  }
  Result<> ChangePassword(const std::string& current, const std::string& password) {
    return authentication_.ChangePassword(current, password);
  }
  Result<> SignOut() { return authentication_.SignOut(); }
  void BeginAccountSignIn() { authentication_.BeginAccountSignIn(); }
  [[nodiscard]] Result<SavedAccountPage> SavedAccounts() { return accounts_.SavedAccounts(); }
  [[nodiscard]] Result<Profile> SwitchAccount(const std::string& user_id) {
    return accounts_.SwitchAccount(user_id);
  }
  [[nodiscard]] Result<> ForgetAccount(const std::string& user_id) {
    return accounts_.ForgetAccount(user_id);
  }
  std::optional<LapsedAccount> Lapsed() { return accounts_.Lapsed(); }
  void SetActiveChat(const std::string& chat_id) { conversations_.SetActiveChat(chat_id); }
  void SetUnreadBadge(int64_t count) { conversations_.SetUnreadBadge(count); }
  void SetActiveThread(const std::string& parent_id) { threads_.SetActiveThread(parent_id); }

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
