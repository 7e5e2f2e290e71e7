#include "desktop-app/shell/app.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit/webkit.h>

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <thread>
#include <utility>

#include "desktop-app/shell/dispatch.h"
#include "desktop-app/shell/firewall.h"
#include "desktop-app/shell/gobject_ptr.h"
#include "desktop-app/shell/view_policy.h"
#include "internal/log/log.h"
#include "internal/status/status.h"
#include "internal/threads/mutex.h"

namespace shell {
namespace {

constexpr char kScheme[] = "corva";

const AssetTable* g_assets = nullptr;  // set once before the first page load

void ServeAsset(WebKitURISchemeRequest* request, gpointer) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::optional<Asset> asset;
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  // Only our one host serves the page.
  std::string prefix = std::string(kPageOrigin) + "/";
  if (g_assets != nullptr && uri != nullptr &&
      std::strncmp(uri, prefix.c_str(), prefix.size()) == 0 &&
      std::strcmp(webkit_uri_scheme_request_get_http_method(request), "GET") == 0) {
    asset = g_assets->Find(path != nullptr ? path : "/");
  }
  if (!asset) {
    g_autoptr(GError) error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    return;
  }
  // The bytes are static: no copy.
  g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_data(
      asset->bytes.data(), static_cast<gssize>(asset->bytes.size()), nullptr);
  g_autoptr(WebKitURISchemeResponse) response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(asset->bytes.size()));
  std::string mime(asset->mime);
  webkit_uri_scheme_response_set_content_type(response, mime.c_str());
  // The same type as a header, so that fetch() in the page sees it too.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", mime.c_str());
  soup_message_headers_replace(headers, "Cache-Control", "no-store");
  soup_message_headers_replace(headers, "Content-Security-Policy", kContentSecurityPolicy);
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_request_finish_with_response(request, response);
}

void RegisterSchemeOnce(const AssetTable* assets) {
  g_assets = assets;
  static bool done = false;
  if (done) return;
  done = true;
  WebKitWebContext* context = PageContext();
  webkit_web_context_register_uri_scheme(context, kScheme, Guarded<&ServeAsset>(), nullptr,
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
}

// What is written before an _exit. Only the two output streams: flushing every
// stream would also wait for the lock of standard input, which a thread
// blocked reading it holds for as long as it reads.
void FlushOutput() {
  std::fflush(stdout);
  std::fflush(stderr);
}

}  // namespace

// Ends the process when the watched step is not over by the limit. The
// toolkit waits for the running copy's answer to the hand-over with no time
// limit and no way to cancel it, so only another thread can end the wait.
class HandOverWatch {
 public:
  explicit HandOverWatch(std::chrono::milliseconds limit)
      : deadline_(std::chrono::steady_clock::now() + limit),
        limit_s_(static_cast<long>((limit.count() + 999) / 1000)) {
    thread_ = std::thread([this] { Watch(); });
  }
  HandOverWatch(const HandOverWatch&) = delete;
  HandOverWatch& operator=(const HandOverWatch&) = delete;
  ~HandOverWatch() {
    Done();
    thread_.join();
  }

  // The step is over: the process is the one copy, or the hand-over has
  // come back. Any thread, any number of times.
  void Done() {
    corva::MutexLock lock(mu_);
    done_ = true;
    changed_.NotifyAll();
  }

 private:
  void Watch() {
    corva::MutexLock lock(mu_);
    if (changed_.WaitUntil(mu_, deadline_, [&]() CORVA_REQUIRES(mu_) { return done_; })) return;
    corva::Log("the copy that runs already did not answer in " + std::to_string(limit_s_) +
               " s; this launch ends");
    FlushOutput();
    _exit(1);
  }

  const std::chrono::steady_clock::time_point deadline_;
  const long limit_s_;
  corva::Mutex mu_;
  corva::CondVar changed_;
  bool done_ CORVA_GUARDED_BY(mu_) = false;
  std::thread thread_;
};

corva::Result<std::unique_ptr<App>> App::Create(AppOptions options) {
  if (options.events == nullptr) return corva::Unexpected(std::string("no event table"));
  if (options.assets == nullptr) return corva::Unexpected(std::string("no page assets"));
  auto bridge = Bridge::Create(options.services, {}, options.page_limits);
  if (!bridge) return std::unexpected(bridge.error());
  return std::unique_ptr<App>(new App(std::move(options), std::move(*bridge)));
}

App::App(AppOptions options, std::shared_ptr<Bridge> bridge)
    : options_(std::move(options)), bridge_(std::move(bridge)) {
  std::string prgname = options_.name;
  for (char& c : prgname) c = g_ascii_tolower(c);
  if (g_get_prgname() == nullptr || options_.name.size() > 0) g_set_prgname(prgname.c_str());
  g_set_application_name(options_.name.c_str());
  NewToolkitApp();
}

void App::NewToolkitApp() {
  app_ = GObjectPtr<GtkApplication>::Adopt(
      gtk_application_new(options_.unique_id.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE));
  g_signal_connect(
      app_.get(), "startup",
      G_CALLBACK(Guarded([](GApplication*, gpointer self) { static_cast<App*>(self)->Startup(); })),
      this);
  g_signal_connect(
      app_.get(), "command-line",
      G_CALLBACK(Guarded([](GApplication*, GApplicationCommandLine* cmd, gpointer self) {
        return static_cast<App*>(self)->CommandLine(cmd);
      })),
      this);
  g_signal_connect(app_.get(), "shutdown", G_CALLBACK(Guarded([](GApplication*, gpointer self) {
                     static_cast<App*>(self)->Shutdown();
                   })),
                   this);
}

App::~App() {
  windows_.clear();
  app_.Reset();
}

Window* App::NewWindow(WindowOptions options) {
  windows_.push_back(std::unique_ptr<Window>(new Window(this, std::move(options))));
  return windows_.back().get();
}

void App::OnApplicationStarted(std::function<void()> fn) { on_started_.push_back(std::move(fn)); }

void App::OnPageWorking(std::function<void()> fn) { page_working_->fns.push_back(std::move(fn)); }

void App::OnLaunchedWithURL(std::function<void(const std::string&)> fn) {
  on_url_.push_back(std::move(fn));
}

void App::Startup() {
  // The toolkit starts up only the one copy: there is no hand-over to wait for.
  if (hand_over_) hand_over_->Done();
  running_.store(true);
  for (const Service& service : options_.services) {
    if (!service.startup) continue;
    if (auto started = service.startup(); !started) {
      startup_error_ = started.error().text();
      g_application_quit(G_APPLICATION(app_.get()));
      return;
    }
  }
  LockDownSession();
  RegisterSchemeOnce(options_.assets);
  for (auto& window : windows_) window->Create(app_.get());
}

int App::CommandLine(void* command_line) {
  auto* cmd = static_cast<GApplicationCommandLine*>(command_line);
  if (g_application_command_line_get_is_remote(cmd)) {
    int argc = 0;
    g_auto(GStrv) argv = g_application_command_line_get_arguments(cmd, &argc);
    std::vector<std::string> args(argv, argv + argc);
    const char* cwd = g_application_command_line_get_cwd(cmd);
    if (options_.on_second_instance) options_.on_second_instance(args, cwd != nullptr ? cwd : "");
    return 0;
  }
  if (started_ || !startup_error_.empty()) return 0;
  started_ = true;
  for (auto& window : windows_) {
    if (window->window_ != nullptr) gtk_window_present(window->window_);
  }
  for (auto& fn : on_started_) fn();
  if (argv_.size() == 2 && argv_[1].find("://") != std::string::npos) {
    for (auto& fn : on_url_) fn(argv_[1]);
  }
  return 0;
}

void App::Shutdown() {
  running_.store(false);
  HoldNameUntilExit();
  if (options_.on_quit) options_.on_quit();
  bridge_->Close();
  for (auto it = options_.services.rbegin(); it != options_.services.rend(); ++it) {
    if (!it->shutdown) continue;
    if (auto stopped = it->shutdown(); !stopped) {
      corva::Log(it->name + " shutdown: " + stopped.error().text());
    }
  }
  for (auto& window : windows_) {
    if (window->window_ != nullptr) gtk_window_destroy(window->window_);
  }
}

corva::Result<> App::Run(int argc, char** argv) {
  argv_.assign(argv, argv + argc);
  auto on_signal = Guarded<G_SOURCE_CONTINUE>([](gpointer self) -> gboolean {
    static_cast<App*>(self)->Quit();
    return G_SOURCE_CONTINUE;
  });
  guint sigint = g_unix_signal_add(SIGINT, on_signal, this);
  guint sigterm = g_unix_signal_add(SIGTERM, on_signal, this);
  int status = RunToolkitOnce(argc, argv);
  // A launch while the other copy is still ending (it holds the id but no
  // longer answers): the registration or the hand-over fails once that copy
  // is gone. Start again, as the one copy or with a hand-over to a newer one.
  for (int tries = 0; status != 0 && !started_ && startup_error_.empty() && tries < kLaunchRetries;
       ++tries) {
    g_usleep(kLaunchRetryPauseUs);
    app_.Reset();
    NewToolkitApp();
    status = RunToolkitOnce(argc, argv);
  }
  g_source_remove(sigint);
  g_source_remove(sigterm);
  running_.store(false);
  FinishQuit(started_ || !startup_error_.empty(), status);
  if (!startup_error_.empty()) return corva::Unexpected(startup_error_);
  if (status != 0)
    return corva::Unexpected("the application ended with status " + std::to_string(status));
  return {};
}

int App::RunToolkitOnce(int argc, char** argv) {
  hand_over_ = std::make_shared<HandOverWatch>(options_.hand_over_limit);
  int status = g_application_run(G_APPLICATION(app_.get()), argc, argv);
  hand_over_.reset();
  return status;
}

namespace {

// How long the quit waits for calls that were cancelled to come back.
constexpr std::chrono::milliseconds kCallsAtQuit{1000};

// Bus connections that keep the single-instance id until the process ends.
std::vector<GObjectPtr<GDBusConnection>>& KeptUntilExit() {
  static auto* kept = new std::vector<GObjectPtr<GDBusConnection>>();
  return *kept;
}

}  // namespace

// The toolkit gives up the id as soon as its run ends, before the calls are
// waited for and the post-shutdown hook (the update hand-over) has run; a
// second launch then could start beside a process that is still finishing.
// So a connection of our own queues for the id while it is still ours and
// takes it over when the toolkit lets go; the bus releases it when the
// process's connections close at exit. A launch meanwhile finds the id
// taken, its hand-over fails, and it tries again (Run).
void App::HoldNameUntilExit() {
  g_autoptr(GError) error = nullptr;
  g_autofree char* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (address == nullptr) return;  // no bus: no single instance either
  auto bus = GObjectPtr<GDBusConnection>::Adopt(g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error));
  if (!bus) return;
  // Flags 0: wait in the queue behind the toolkit's own claim.
  g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "RequestName", g_variant_new("(su)", options_.unique_id.c_str(), 0u), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, &error);
  if (reply == nullptr) return;
  KeptUntilExit().push_back(std::move(bus));
}

void App::FinishQuit(bool primary, int status) {
  // Also when the toolkit never ran the shutdown (a second launch): nothing
  // may start from here on.
  bridge_->Close();
  bool idle = bridge_->WaitIdle(kCallsAtQuit);
  if (primary && options_.post_shutdown) options_.post_shutdown();
  if (!idle) {
    corva::Log("quitting with calls still running");
    FlushOutput();
    _exit(status);
  }
  // The Window objects stay (hooks may still hold them) without their
  // widgets; the id stays taken (HoldNameUntilExit).
}

void App::Quit() {
  if (!running_.load()) return;
  RunOnMain([this] {
    if (app_ && running_.load()) g_application_quit(G_APPLICATION(app_.get()));
  });
}

corva::Result<> App::OpenURL(const std::string& url) {
  g_autoptr(GError) error = nullptr;
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
    return corva::Unexpected(std::string(error->message));
  }
  return {};
}

}  // namespace shell
