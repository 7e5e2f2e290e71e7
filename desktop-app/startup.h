// The steps of start-up that main.cc lists: the update helper's mode and an
// unsettled install, the connection to the service, and the running
// program (desktop services, update manager, the chat backend, the
// application and its window); and the pieces that stand on their own: the
// backend's bound operations as shell methods and the page's events (the
// connection itself is in api_channel.h).
#ifndef CORVAMESH_DESKTOP_APP_STARTUP_H_
#define CORVAMESH_DESKTOP_APP_STARTUP_H_

#include <atomic>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <grpcpp/channel.h>

#include "desktop-app/api_channel.h"
#include "desktop-app/badge.h"
#include "desktop-app/connection_watch.h"
#include "desktop-app/early_answers.h"
#include "desktop-app/internal/chat/client.h"
#include "desktop-app/internal/chat/core/operation.h"
#include "desktop-app/internal/chat/signin/google.h"
#include "desktop-app/internal/update/update.h"
#include "desktop-app/notifier.h"
#include "desktop-app/shell/app.h"
#include "desktop-app/shell/dock.h"
#include "desktop-app/shell/events.h"
#include "desktop-app/shell/notifications.h"
#include "desktop-app/shell/service.h"
#include "desktop-app/updates_service.h"
#include "internal/status/status.h"

namespace corva {

// Runs `fn` with a context of its own for one page call: the page's
// cancellation of the call and `root` (cancelled when the program quits)
// both cancel it.
template <typename Fn>
auto WithCallContext(const std::shared_ptr<net::Context>& root, shell::CallToken& token, Fn&& fn) {
  std::shared_ptr<net::Context> ctx = root->WithCancel();
  token.OnCancel([ctx] { ctx->Cancel(); });
  auto result = fn(ctx);
  token.OnCancel(nullptr);
  return result;
}

// The backend's operations as the methods of the shell service
// "chat.Client": each call gets a context of its own (WithCallContext).
// With `early`, a call takes the answer made ahead for it when there is one,
// and the service's start-up (the toolkit's, in the one running copy) starts
// making them.
shell::Service ClientService(std::vector<chat::Operation> operations,
                             std::shared_ptr<net::Context> root = net::Context::Background(),
                             EarlyAnswers* early = nullptr);

// Declares the page's events, as bindings.json lists them.
void DeclareEvents(shell::Events& events);

// In a build with CORVA_NO_CORE_DUMPS (the release preset), called first
// thing in main: a crash writes no core file, since one would hold the
// session's tokens and whatever the page showed (and a crash reporter may
// send it away). The process becomes non-dumpable, which also keeps other
// processes of the user from reading its memory, and its core limit is 0
// (the hard limit stays, so that what it starts, the browser for a link,
// may raise its own). Other builds keep their dumps; this does nothing
// there.
void KeepSecretsOutOfCoreDumps();

// The development routes (api_channel.h), read at start-up by the test and
// development builds and the development host (never by the shipped
// program), so that a malformed one stops them before anything connects.
struct DevRoutes {
  std::vector<std::string> storage;
  std::vector<std::string> bots;
};
[[nodiscard]] corva::Result<DevRoutes> ReadDevRoutes();

// The backend options that the program and the development host share: the
// session's keychain entry, the events, Google sign-in, both origins and,
// when development routes are set, the upload and bots API transports that
// reach the local service's stand-ins.
// A keychain unlock prompt that is still open when `root` is cancelled is
// dismissed.
chat::Options BackendOptions(shell::Events& events, std::shared_ptr<chat::Google> google,
                             const std::string& address, const DevRoutes& routes,
                             std::shared_ptr<net::Context> root = net::Context::Background());

// The update settings this build targets.
update::Config UpdateConfig();

// The first step of every start. In the update helper's mode it returns the
// helper's exit status and nothing else starts. An install swap that did not
// settle is finished or undone; when the previous program was put back, it
// runs in this one's place (`argv` is handed to it), and only when that
// fails does the start go on. Otherwise nullopt: carry on.
[[nodiscard]] std::optional<int> SettleUpdates(const update::Config& config, char** argv);

// Where the backend connects: the service address, the development routes
// (none unless `dev_routes`) and a channel to the address, which connects on
// the first call. The error is the line to log before stopping.
struct ServiceLink {
  std::string address;
  DevRoutes routes;
  std::shared_ptr<grpc::Channel> channel;
};
[[nodiscard]] corva::Result<ServiceLink> OpenServiceLink(bool dev_routes);

// The running program, wired together: the desktop services (notifications,
// the dock badge), the update manager, the Google sign-in helper, the chat
// backend with its first answers made early and the connection watch, and
// the application with its main window. Built in that order and torn down
// in the reverse one; the steps run in the order of their declarations.
class Program {
 public:
  Program(const update::Config& config, ServiceLink link, shell::Events& events);
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  // The application's options: its services, the page of `assets`, the
  // events and the quit hooks. The caller may add to them (the test build
  // does) before Open.
  shell::AppOptions AppOptions(const shell::AssetTable* assets);

  // Creates the application and its main window, and hooks up what runs
  // when it starts: notification clicks, the notifications' permission and
  // the update manager's checks, the start of a just-installed release, the
  // sign-in redirects and the desktop entry. The error is the line to log.
  [[nodiscard]] corva::Result<> Open(shell::AppOptions options);

  // Open's application and window (null before Open and after Run).
  shell::App* RunningApp() { return running_app_.load(); }
  shell::Window* MainWindow() { return main_window_.load(); }
  // The backend's Notify option: no notification for the open conversation
  // while the window has the focus.
  void Notify(const chat::NewMessage& message, bool open);

  // Runs the application until the user quits, then waits for the work its
  // start began. The error is the line to log.
  [[nodiscard]] corva::Result<> Run(int argc, char** argv);

 private:
  void ShowWindow();
  // Hands a sign-in redirect to the Google helper: true when it was one.
  bool Deliver(const std::string& url);

  shell::Events& events_;
  ServiceLink link_;
  shell::Notifications notifications_;
  Notifier notifier_{&notifications_};
  shell::Dock dock_;
  Badge badge_{&dock_};
  // Set while the application and its window exist; hooks built before them
  // reach them through these.
  std::atomic<shell::App*> running_app_{nullptr};
  std::atomic<shell::Window*> main_window_{nullptr};
  std::unique_ptr<update::Manager> manager_;
  std::shared_ptr<chat::Google> google_;
  // Every page call's context, and every wait that must not outlive the
  // program (a keychain unlock prompt, an update check), derives from this
  // one; the quit cancels it first of all.
  std::shared_ptr<net::Context> root_ = net::Context::Background()->WithCancel();
  EarlyAnswers early_{root_};
  std::unique_ptr<chat::Client> client_;
  std::unique_ptr<ConnectionWatch> connection_watch_;
  std::unique_ptr<Updates> updates_;
  std::unique_ptr<shell::App> app_;
  bool started_ = false;
  std::thread authorize_;       // the notifications' permission, asked at the start
  std::thread confirm_update_;  // a just-installed release reports that it came up
};

}  // namespace corva

#endif  // CORVAMESH_DESKTOP_APP_STARTUP_H_
