// Process entry: reads the configuration, opens the connection to the
// service, builds every service object, registers them with the shell and
// runs it until the user quits.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "desktop-app/badge.h"
#include "desktop-app/build_settings.h"
#include "desktop-app/connection_watch.h"
#include "desktop-app/desktop_entry.h"
#include "desktop-app/desktop_icon.h"
#include "desktop-app/internal/chat/client.h"
#include "desktop-app/internal/chat/signin/google.h"
#include "desktop-app/internal/update/update.h"
#include "desktop-app/notifier.h"
#include "desktop-app/shell/app.h"
#include "desktop-app/shell/dock.h"
#include "desktop-app/shell/events.h"
#include "desktop-app/shell/notifications.h"
#include "desktop-app/startup.h"
#include "desktop-app/updates_service.h"
#include "internal/log/log.h"

#ifdef CORVA_TEST_HOOKS
#include "desktop-app/test_hook.h"
#endif

namespace corva {
extern const shell::AssetTable kPageAssets;
}

namespace {

// The nine events exist before the entry runs.
shell::Events& PageEvents() {
  static shell::Events* events = [] {
    auto* e = new shell::Events();
    corva::DeclareEvents(*e);
    return e;
  }();
  return *events;
}

int Fail(const std::string& line) {
  corva::Log(line);
  return 1;
}

chat::LinkChange ToLinkChange(corva::ConnectionWatch::Change change) {
  switch (change) {
    case corva::ConnectionWatch::Change::kNetworkGone:
      return chat::LinkChange::kNetworkGone;
    case corva::ConnectionWatch::Change::kWoke:
      return chat::LinkChange::kWoke;
    case corva::ConnectionWatch::Change::kNetworkChanged:
      break;
  }
  return chat::LinkChange::kNetworkChanged;
}

}  // namespace

int main(int argc, char** argv) {
  corva::KeepSecretsOutOfCoreDumps();
  shell::Events& events = PageEvents();
  std::vector<std::string> args(argv, argv + argc);

  // 1. Update helper mode: nothing else starts.
  update::Config config{corva::build::kVersion, corva::build::kWebsiteOrigin,
                        corva::build::kReleaseOrigin, corva::build::kUpdatePublicKey};
  if (update::HelperResult helper = update::HandleHelper(config, args); helper.handled) {
    return helper.status;
  }
  // An install swap that did not settle is finished or undone; when the
  // previous program was put back, it runs in this one's place.
  if (auto previous = update::RecoverInstall(config)) {
    ::execv(previous->c_str(), argv);
    corva::Log("update: the previous app could not be started again");
  }

#ifdef CORVA_TEST_HOOKS
  // Test runs point the update checks at a manifest server of their own.
  if (const char* origin = std::getenv("CORVA_TEST_UPDATE_ORIGIN"); origin && *origin) {
    config.update_url = config.release_origin = origin;
    if (config.public_key.empty()) config.public_key = std::string(43, 'A') + "=";
  }
#endif

  // 2. Service address.
  const std::string address = corva::APIAddress(corva::build::kDefaultAPIAddress);
  if (!corva::AddressLooksValid(address)) return Fail(corva::kBadAddress);
#ifdef CORVA_DEV_ROUTES
  // The test and development builds reach the local service's stand-ins.
  auto routes = corva::ReadDevRoutes();
  if (!routes) return Fail(routes.error());
#else
  // The shipped program never reroutes its connections, whatever the
  // environment says.
  std::optional<corva::DevRoutes> routes = corva::DevRoutes{};
#endif

  // 3. Connection (connects on the first call).
  auto channel = corva::NewAPIChannel(address);
  if (!channel) return Fail(corva::NoSecureChannelLine(channel.error()));

  // 4. Desktop services.
  shell::Notifications notifications;
  corva::Notifier notifier(&notifications);
  shell::Dock dock;
  corva::Badge badge(&dock);

  // 5. Update manager. Its quit hook does nothing until the app exists.
  std::atomic<shell::App*> running_app{nullptr};
  std::unique_ptr<update::Manager> manager = update::New(config, [&running_app] {
    if (shell::App* app = running_app.load()) app->Quit();
  });

  // The window is created with the application below; hooks built before
  // it reach it through this pointer.
  std::atomic<shell::Window*> main_window{nullptr};
  auto show_window = [&main_window] {
    if (shell::Window* window = main_window.load()) window->Show();
  };

  // The Notify option: no notification for the open conversation while the
  // window has the focus.
  auto notify_unless_focused = [&main_window, &notifier](const chat::NewMessage& message,
                                                         bool open) {
    shell::Window* window = main_window.load();
    if (open && window != nullptr && window->HasFocus()) return;
    notifier.Send(message);
  };

  // 6. Google sign-in helper.
  auto google = std::make_shared<chat::Google>();
  google->client_id = corva::build::kGoogleClientID;
  // Under the page's link rule: the sign-in tab opens only in answer to a
  // press on the page, one a second at most.
  google->open_url = [&main_window](const std::string& url) -> chat::Result<> {
    shell::Window* window = main_window.load();
    if (window == nullptr) return std::unexpected(chat::Error::Text("no window"));
    auto opened = window->OpenForPress(url);
    if (!opened) return std::unexpected(chat::Error::Text(opened.error()));
    return {};
  };
  const char* desktop_client = std::getenv("CORVAMESH_GOOGLE_DESKTOP_CLIENT_ID");
  google->desktop_client_id = desktop_client != nullptr ? desktop_client : "";

  // Every page call's context, and every wait that must not outlive the
  // program (a keychain unlock prompt, an update check), derives from this
  // one; the quit cancels it first of all.
  std::shared_ptr<net::Context> root = net::Context::Background()->WithCancel();

  // 7. Chat backend. The page's first calls on every start (the saved
  // session, then the first page of the conversation list) are made while
  // the window and the page load; an event that may change what they show
  // drops those not yet handed out.
  corva::EarlyAnswers early(root);
  chat::Options options = corva::BackendOptions(events, google, address, *routes, root);
  options.emit = [emit = std::move(options.emit), &early](const std::string& name,
                                                          const nlohmann::ordered_json& payload) {
    if (name != "stream:status" && name != "chat:typing") early.Changed();
    emit(name, payload);
  };
  options.notify = notify_unless_focused;
  options.badge = [&badge](int count) { badge.Set(count); };
  chat::Client client(*channel, options);
  std::vector<chat::Operation> operations = client.Operations();
  early.Prepare(operations, {{"Restore", nlohmann::json::array(), false},
                             {"Chats", nlohmann::json::array({0}), true}});
  // After a network change or a wake from sleep the connection may be dead
  // while it looks open: the backend checks it after a change of routes or
  // addresses and moves to a fresh one when it does not answer, and at once
  // after a wake or when the network went away.
  corva::ConnectionWatch connection_watch(
      [&client, address](corva::ConnectionWatch::Change change) {
        auto fresh = corva::NewAPIChannel(address);
        client.LinkChanged(ToLinkChange(change), fresh ? *fresh : nullptr);
      });
  auto deliver = [google](const std::string& url) { return google->Deliver(url); };

  // 8. The update operations.
  corva::Updates updates(manager.get(), root);

  // 9. The application.
  shell::AppOptions app_options;
  app_options.name = "Corvamesh";
  app_options.description = "Corvamesh desktop";
  app_options.unique_id = "com.corvamesh.desktop";
  // The page's own background in its light and dark themes (tokens.css).
  app_options.page_background = "#ffffff";
  app_options.page_dark_background = "#0c0915";
  app_options.services.push_back(updates.AsService());
  app_options.services.push_back(corva::ClientService(std::move(operations), root, &early));
  app_options.services.back().shutdown = [&client]() -> shell::HookResult {
    client.ServiceShutdown();
    return {};
  };
  app_options.services.push_back(notifier.AsService());
  app_options.services.push_back(badge.AsService());
  app_options.assets = &corva::kPageAssets;
  app_options.events = &events;
  app_options.on_quit = [root] { root->Cancel(); };
  app_options.post_shutdown = [&manager] {
    if (auto done = manager->Shutdown(); !done) corva::Log(update::kNotApplied);
  };
  app_options.on_second_instance = [deliver, show_window](const std::vector<std::string>& argv,
                                                          const std::string&) {
    for (const std::string& arg : argv) (void)deliver(arg);
    show_window();
  };
#ifdef CORVA_TEST_HOOKS
  corva::TestHook hook(&events);
  app_options.on_second_instance = [hook = &hook, inner = app_options.on_second_instance](
                                       const std::vector<std::string>& argv,
                                       const std::string& cwd) {
    hook->SecondInstance(argv, cwd);
    inner(argv, cwd);
  };
  // Tests shorten how long a launch waits for a copy that does not answer.
  if (const char* ms = std::getenv("CORVA_TEST_HAND_OVER_LIMIT_MS"); ms && *ms) {
    app_options.hand_over_limit = std::chrono::milliseconds(std::atoi(ms));
  }
  // Tests stretch the end of the quit (as a slow update hand-over does) to
  // see what a second launch meanwhile does.
  if (const char* ms = std::getenv("CORVA_TEST_EXIT_DELAY_MS"); ms && *ms) {
    app_options.post_shutdown = [inner = app_options.post_shutdown, delay = std::atoi(ms)] {
      inner();
      std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    };
  }
#endif
  auto app = shell::App::Create(std::move(app_options));
  if (!app) return Fail(app.error());
  running_app.store(app->get());

  // 10. The main window.
  main_window.store((*app)->NewWindow({"Corvamesh", 1100, 740, 720, 480, "/"}));

  // 11. Notification clicks open the conversation.
  notifications.OnResponse([&events, show_window](const shell::NotificationResponse& response) {
    if (!response.error.empty()) return;
    show_window();
    auto field = [&response](const char* key) {
      auto it = response.data.find(key);
      return it != response.data.end() ? it->second : std::string();
    };
    nlohmann::ordered_json target;
    target["chatId"] = field("chatId");
    target["threadId"] = field("threadId");
    if (target["chatId"].get_ref<const std::string&>().empty()) return;
    (void)events.Emit("chat:open", target);
  });

  // 12. Application started, launched with a URL.
  std::thread authorize;
  std::thread confirm_update;
  bool started = false;
  (*app)->OnApplicationStarted([&authorize, &notifier, &manager, &started] {
    started = true;
    authorize = std::thread([&notifier] { notifier.Authorize(); });
    manager->Start();
  });
  // The page has loaded and the backend answers it: a just-installed
  // release has come up.
  (*app)->OnPageWorking([&confirm_update] { confirm_update = std::thread(update::ConfirmStart); });
  (*app)->OnLaunchedWithURL([deliver, show_window](const std::string& url) {
    if (deliver(url)) show_window();
  });
  // Without a desktop entry for the application id the desktop drops its
  // notifications and cannot hand the sign-in redirect back; a program that
  // nothing installed writes its own. Only the first instance does, so a
  // second launch of another copy does not take the entry over.
  (*app)->OnApplicationStarted([] {
    std::expected<corva::Integration, std::string> integrated;
    if (auto places = corva::CurrentDesktopPlaces(); places) {
      integrated = corva::IntegrateDesktop(
          *places, corva::RedirectScheme(corva::build::kGoogleClientID), corva::kDesktopIconSVG);
    } else {
      integrated = std::unexpected(places.error());
    }
    if (!integrated) corva::Log("desktop entry not written: " + integrated.error());
  });
#ifdef CORVA_TEST_HOOKS
  hook.Attach(app->get(), main_window.load());
  hook.notify = notify_unless_focused;
  (*app)->OnApplicationStarted([&hook] { hook.Started(); });
  (*app)->OnLaunchedWithURL([&hook](const std::string& url) { hook.LaunchedWithURL(url); });
#endif

  // 13. Run until the user quits.
  auto ran = (*app)->Run(argc, argv);
  running_app.store(nullptr);
  main_window.store(nullptr);
  if (authorize.joinable()) authorize.join();
  early.Join();
  if (confirm_update.joinable()) confirm_update.join();
  // Handed over to the copy that runs already: this start proved nothing
  // about a just-installed release, which keeps its trial for the next one.
  if (ran && !started) update::HandOverStart();

  // 14.
  if (!ran) return Fail(ran.error());
  channel->reset();
  return 0;
}
