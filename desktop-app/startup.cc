#include "desktop-app/startup.h"

#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "desktop-app/build_settings.h"
#include "desktop-app/desktop_entry.h"
#include "desktop-app/desktop_icon.h"
#include "desktop-app/internal/chat/base/helpers.h"
#include "desktop-app/internal/chat/secrets/keychain.h"
#include "desktop-app/internal/net/https.h"
#include "desktop-app/page_events.h"
#include "internal/log/log.h"
#include "internal/status/status.h"

namespace corva {
namespace {

chat::LinkChange ToLinkChange(ConnectionWatch::Change change) {
  switch (change) {
    case ConnectionWatch::Change::kNetworkGone:
      return chat::LinkChange::kNetworkGone;
    case ConnectionWatch::Change::kWoke:
      return chat::LinkChange::kWoke;
    case ConnectionWatch::Change::kNetworkChanged:
      break;
  }
  return chat::LinkChange::kNetworkChanged;
}

// Without a desktop entry for the application id the desktop drops its
// notifications and cannot hand the sign-in redirect back; a program that
// nothing installed writes its own.
void IntegrateWithDesktop() {
  corva::Result<Integration> integrated;
  if (auto places = CurrentDesktopPlaces(); places) {
    integrated = IntegrateDesktop(*places, RedirectScheme(build::kGoogleClientID), kDesktopIconSVG);
  } else {
    integrated = std::unexpected(places.error());
  }
  if (!integrated) Log("desktop entry not written: " + integrated.error().text());
}

// The program's Google sign-in helper: the built-in client, the one the
// environment names for desktop sign-in, and the system's browser, reached
// under the page's link rule: the sign-in tab opens only in answer to a
// press on the page in `window`, one a second at most.
std::shared_ptr<chat::Google> NewGoogle(const std::atomic<shell::Window*>* window) {
  auto google = std::make_shared<chat::Google>();
  google->client_id = build::kGoogleClientID;
  google->open_url = [window](const std::string& url) -> chat::Result<> {
    shell::Window* main = window->load();
    if (main == nullptr) return corva::Unexpected("no window");
    return main->OpenForPress(url);
  };
  const char* desktop_client = std::getenv("CORVAMESH_GOOGLE_DESKTOP_CLIENT_ID");
  google->desktop_client_id = desktop_client != nullptr ? desktop_client : "";
  return google;
}

}  // namespace

void KeepSecretsOutOfCoreDumps() {
#ifdef CORVA_NO_CORE_DUMPS
  if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) {
    Log(std::string("cannot turn core dumps off: ") + std::strerror(errno));
  }
  // Non-dumpable is what counts: a core pattern that pipes to a crash
  // reporter ignores the limit. (Where the system's suid_dumpable is 2, the
  // kernel still hands a non-dumpable process's core to such a reporter,
  // readable by root alone; that is the system's choice, not one a program
  // can undo.) The limit covers a plain core file.
  struct rlimit core;
  bool limited = ::getrlimit(RLIMIT_CORE, &core) == 0;
  if (limited) {
    core.rlim_cur = 0;
    limited = ::setrlimit(RLIMIT_CORE, &core) == 0;
  }
  if (!limited) Log(std::string("cannot set the core limit to 0: ") + std::strerror(errno));
#endif
}

shell::Service ClientService(std::vector<chat::Operation> operations,
                             std::shared_ptr<net::Context> root, EarlyAnswers* early) {
  shell::Service service;
  service.name = "Client";
  service.package = "chat";
  service.type = "Client";
  for (chat::Operation& op : operations) {
    service.methods.push_back(
        {op.method,
         [method = op.method, run = std::move(op.run), root, early](
             const nlohmann::json& args, shell::CallToken& token) -> shell::MethodResult {
           if (early != nullptr) {
             if (std::optional<chat::OpResult> made = early->Take(method, args)) {
               return shell::MethodResult(std::move(*made));
             }
           }
           return WithCallContext(root, token, [&](const std::shared_ptr<net::Context>& ctx) {
             return shell::MethodResult(run(ctx, args));
           });
         }});
  }
  if (early != nullptr) {
    // Only the copy that runs on makes them: a second launch hands over to
    // the running one, and restoring the session there would rotate the
    // running copy's token under it.
    service.startup = [early]() -> shell::HookResult {
      early->Start();
      return {};
    };
  }
  return service;
}

void DeclareEvents(shell::Events& events) {
  for (const auto& [name, payload] : build::kPageEvents) {
    (void)events.Declare(std::string(name), std::string(payload));
  }
}

corva::Result<DevRoutes> ReadDevRoutes() {
  // Runs against the local service send storage uploads to its stand-in...
  auto storage = StorageRoutes();
  if (!storage) return std::unexpected(storage.error());
  // ...and their bots API requests to its HTTPS port.
  auto bots = BotsRoutes();
  if (!bots) return std::unexpected(bots.error());
  return DevRoutes{std::move(*storage), std::move(*bots)};
}

chat::Options BackendOptions(shell::Events& events, std::shared_ptr<chat::Google> google,
                             const std::string& address, const DevRoutes& routes,
                             std::shared_ptr<net::Context> root) {
  chat::Options options;
  // Saved sign-ins are offered and refreshed only against the address they
  // were saved for; those saved before addresses were kept came from the
  // hosted service (chat/secrets/keychain.h).
  options.secrets = std::make_shared<chat::Keychain>("com.corvamesh.desktop", "session", address,
                                                     build::kDefaultAPIAddress,
                                                     chat::LibsecretBackend(std::move(root)));
  options.emit = [&events](const std::string& name, const nlohmann::ordered_json& payload) {
    (void)events.Emit(name, payload);
  };
  options.google = std::move(google);
  options.api_origin = chat::PersonalOrigin(address);
  options.website_origin = build::kWebsiteOrigin;
  if (!routes.storage.empty()) {
    options.upload_transport = net::NewCurlTransport({.ca_file = {}, .connect_to = routes.storage});
  }
  if (!routes.bots.empty()) {
    options.personal_transport = net::NewCurlTransport({.ca_file = {}, .connect_to = routes.bots});
  }
  return options;
}

update::Config UpdateConfig() {
  return {build::kVersion, build::kWebsiteOrigin, build::kReleaseOrigin, build::kUpdatePublicKey};
}

std::optional<int> SettleUpdates(const update::Config& config, char** argv) {
  std::vector<std::string> args;
  for (char** arg = argv; *arg != nullptr; ++arg) args.emplace_back(*arg);
  if (update::HelperResult helper = update::HandleHelper(config, args); helper.handled) {
    return helper.status;
  }
  if (auto previous = update::RecoverInstall(config)) {
    ::execv(previous->c_str(), argv);
    Log("update: the previous app could not be started again");
  }
  return std::nullopt;
}

corva::Result<ServiceLink> OpenServiceLink(bool dev_routes) {
  ServiceLink link;
  link.address = APIAddress(build::kDefaultAPIAddress);
  if (!AddressLooksValid(link.address)) return corva::Unexpected(kBadAddress);
  if (dev_routes) {
    auto routes = ReadDevRoutes();
    if (!routes) return std::unexpected(routes.error());
    link.routes = std::move(*routes);
  }
  auto channel = NewAPIChannel(link.address);
  if (!channel) return corva::Unexpected(NoSecureChannelLine(channel.error().text()));
  link.channel = std::move(*channel);
  return link;
}

Program::Program(const update::Config& config, ServiceLink link, shell::Events& events)
    : events_(events), link_(std::move(link)) {
  // The update manager's quit hook does nothing until the application exists.
  manager_ = update::New(config, [this] {
    if (shell::App* app = running_app_.load()) app->Quit();
  });
  google_ = NewGoogle(&main_window_);
  // The page's first calls on every start (the saved session, then the first
  // page of the conversation list) are made while the window and the page
  // load; an event that may change what they show drops those not yet
  // handed out.
  chat::Options options = BackendOptions(events_, google_, link_.address, link_.routes, root_);
  options.emit = [emit = std::move(options.emit), this](const std::string& name,
                                                        const nlohmann::ordered_json& payload) {
    if (name != "stream:status" && name != "chat:typing") early_.Changed();
    emit(name, payload);
  };
  options.notify = [this](const chat::NewMessage& message, bool open) { Notify(message, open); };
  options.badge = [this](int count) { badge_.Set(count); };
  client_ = std::make_unique<chat::Client>(link_.channel, options);
  // After a network change or a wake from sleep the connection may be dead
  // while it looks open: the backend checks it after a change of routes or
  // addresses and moves to a fresh one when it does not answer, and at once
  // after a wake or when the network went away.
  connection_watch_ = std::make_unique<ConnectionWatch>(
      [client = client_.get(), address = link_.address](ConnectionWatch::Change change) {
        auto fresh = NewAPIChannel(address);
        client->LinkChanged(ToLinkChange(change), fresh ? *fresh : nullptr);
      });
  updates_ = std::make_unique<Updates>(manager_.get(), root_);
}

Program::~Program() {
  // Run joins these; a program that never ran has started none of them.
  if (authorize_.joinable()) authorize_.join();
  if (confirm_update_.joinable()) confirm_update_.join();
}

void Program::ShowWindow() {
  if (shell::Window* window = main_window_.load()) window->Show();
}

bool Program::Deliver(const std::string& url) { return google_->Deliver(url); }

void Program::Notify(const chat::NewMessage& message, bool open) {
  shell::Window* window = main_window_.load();
  if (open && window != nullptr && window->HasFocus()) return;
  notifier_.Send(message);
}

shell::AppOptions Program::AppOptions(const shell::AssetTable* assets) {
  std::vector<chat::Operation> operations = client_->Operations();
  early_.Prepare(operations, {{"Restore", nlohmann::json::array(), false},
                              {"Chats", nlohmann::json::array({0}), true}});
  shell::AppOptions options;
  options.name = "Corvamesh";
  options.description = "Corvamesh desktop";
  options.unique_id = "com.corvamesh.desktop";
  // The page's own background in its light and dark themes (tokens.css).
  options.page_background = "#ffffff";
  options.page_dark_background = "#0c0915";
  options.services.push_back(updates_->AsService());
  options.services.push_back(ClientService(std::move(operations), root_, &early_));
  options.services.back().shutdown = [client = client_.get()]() -> shell::HookResult {
    client->ServiceShutdown();
    return {};
  };
  options.services.push_back(notifier_.AsService());
  options.services.push_back(badge_.AsService());
  options.assets = assets;
  options.events = &events_;
  options.on_quit = [root = root_] { root->Cancel(); };
  options.post_shutdown = [manager = manager_.get()] {
    if (auto done = manager->Shutdown(); !done) Log(update::kNotApplied);
  };
  options.on_second_instance = [this](const std::vector<std::string>& argv, const std::string&) {
    for (const std::string& arg : argv) (void)Deliver(arg);
    ShowWindow();
  };
  return options;
}

corva::Result<> Program::Open(shell::AppOptions options) {
  auto app = shell::App::Create(std::move(options));
  if (!app) return std::unexpected(app.error());
  app_ = std::move(*app);
  running_app_.store(app_.get());
  main_window_.store(app_->NewWindow({"Corvamesh", 1100, 740, 720, 480, "/"}));

  // Notification clicks open the conversation.
  notifications_.OnResponse([this](const shell::NotificationResponse& response) {
    if (!response.error.empty()) return;
    ShowWindow();
    auto field = [&response](const char* key) {
      auto it = response.data.find(key);
      return it != response.data.end() ? it->second : std::string();
    };
    chat::OpenTarget target{field("chatId"), field("threadId")};
    if (target.chat_id.empty()) return;
    (void)events_.Emit("chat:open", chat::ToOpenTarget(target));
  });
  app_->OnApplicationStarted([this] {
    started_ = true;
    authorize_ = std::thread([this] { notifier_.Authorize(); });
    manager_->Start();
  });
  // The page has loaded and the backend answers it: a just-installed
  // release has come up.
  app_->OnPageWorking([this] { confirm_update_ = std::thread(update::ConfirmStart); });
  app_->OnLaunchedWithURL([this](const std::string& url) {
    if (Deliver(url)) ShowWindow();
  });
  // Only the first instance writes the desktop entry, so a second launch of
  // another copy does not take the entry over.
  app_->OnApplicationStarted(IntegrateWithDesktop);
  return {};
}

corva::Result<> Program::Run(int argc, char** argv) {
  auto ran = app_->Run(argc, argv);
  running_app_.store(nullptr);
  main_window_.store(nullptr);
  if (authorize_.joinable()) authorize_.join();
  early_.Join();
  if (confirm_update_.joinable()) confirm_update_.join();
  // Handed over to the copy that runs already: this start proved nothing
  // about a just-installed release, which keeps its trial for the next one.
  if (ran && !started_) update::HandOverStart();
  if (ran) link_.channel.reset();
  return ran;
}

}  // namespace corva
