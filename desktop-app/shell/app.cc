#include "desktop-app/shell/app.h"

#include <epoxy/gl.h>
#include <gtk/gtk.h>
#include <glib-unix.h>
#include <libsoup/soup.h>
#include <webkit/webkit.h>

#include <malloc.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <utility>

#include "desktop-app/shell/dispatch.h"
#include "desktop-app/shell/view_policy.h"
#include "internal/log/log.h"

namespace shell {
namespace {

constexpr char kScheme[] = "corva";
constexpr char kMessageHandler[] = "corva";
constexpr char kDragHandler[] = "corvaDrag";
// Events that pile up while no page listens (during a reload, or a page
// that never got ready) are capped; the oldest go first.
constexpr size_t kMaxQueuedEvents = 10000;
// How long the window must go without drawing before the memory that
// drawing freed is handed back to the system.
constexpr int64_t kQuietBeforeTrimUs = 1 * G_USEC_PER_SEC;

// Elements whose computed custom property --corva-drag is "drag" move the
// window when pressed with the primary button; "no-drag" (inherited down
// the tree) exempts controls inside such a region.
constexpr char kDragScript[] = R"JS(
document.addEventListener('mousedown', (event) => {
  if (event.button !== 0 || event.detail > 1) return;
  let el = event.target;
  if (el && el.nodeType !== 1) el = el.parentElement;
  if (!el) return;
  if (getComputedStyle(el).getPropertyValue('--corva-drag').trim() !== 'drag') return;
  event.preventDefault();
  window.webkit.messageHandlers.corvaDrag.postMessage(null);
}, true);
)JS";

const AssetTable* g_assets = nullptr;  // set once before the first page load

void ServeAsset(WebKitURISchemeRequest* request, gpointer) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::optional<Asset> asset;
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  // Only our one host serves the page.
  std::string prefix = std::string(kPageOrigin) + "/";
  if (g_assets != nullptr && uri != nullptr && std::strncmp(uri, prefix.c_str(), prefix.size()) == 0 &&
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
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, kScheme, ServeAsset, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
}

// Whether GL on this display is drawn by the processor (Mesa's llvmpipe
// and softpipe: virtual machines, remote sessions, no GPU driver), or not
// there at all.
bool SoftwareGL(GdkDisplay* display) {
  GError* error = nullptr;
  GdkGLContext* context = gdk_display_create_gl_context(display, &error);
  bool software = true;
  if (context != nullptr && gdk_gl_context_realize(context, &error)) {
    gdk_gl_context_make_current(context);
    const char* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    software = renderer == nullptr || std::strstr(renderer, "llvmpipe") != nullptr ||
               std::strstr(renderer, "softpipe") != nullptr ||
               std::strstr(renderer, "Software Rasterizer") != nullptr;
    gdk_gl_context_clear_current();
  }
  g_clear_error(&error);
  if (context != nullptr) g_object_unref(context);
  return software;
}

}  // namespace

// ---------------------------------------------------------------- Window

Window::Window(App* app, WindowOptions options) : app_(app), options_(std::move(options)) {
  sink_ = app_->events().Attach(
      [this](const std::string& name, const std::string& payload) { QueueEvent(name, payload); });
}

Window::~Window() {
  StopWatchingPaints();
  app_->events().Detach(sink_);
}

void Window::Create(GtkApplication* app) {
  window_ = GTK_WINDOW(gtk_application_window_new(app));
  gtk_window_set_title(window_, options_.title.c_str());
  gtk_window_set_default_size(window_, options_.width, options_.height);
  gtk_widget_set_size_request(GTK_WIDGET(window_), options_.min_width, options_.min_height);

  view_ = WEBKIT_WEB_VIEW(webkit_web_view_new());
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  // Composited rendering over a software GL driver paints every layer on
  // the processor anyway and keeps a GL copy of each layer besides: the web
  // process grows by tens of megabytes for nothing. Painting without
  // compositing is lighter there and no slower. With a GPU, keep it.
  if (SoftwareGL(gtk_widget_get_display(GTK_WIDGET(window_)))) {
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }

  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view_);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kMessageHandler,
                                                                         nullptr);
  g_signal_connect(content, "script-message-with-reply-received::corva",
                   G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value,
                                  WebKitScriptMessageReply* reply, gpointer self) -> gboolean {
                     static_cast<Window*>(self)->OnMessage(value, reply);
                     return TRUE;
                   }),
                   this);
  webkit_user_content_manager_register_script_message_handler(content, kDragHandler, nullptr);
  g_signal_connect(content, "script-message-received::corvaDrag",
                   G_CALLBACK(+[](WebKitUserContentManager*, JSCValue*, gpointer self) {
                     auto* w = static_cast<Window*>(self);
                     if (w->FromOurPage()) w->BeginDrag();
                   }),
                   this);
  g_autoptr(WebKitUserScript) drag = webkit_user_script_new(
      kDragScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
      nullptr, nullptr);
  webkit_user_content_manager_add_script(content, drag);

  // Every way out of the page (links, windows, downloads, the context
  // menu, permission requests) follows one set of rules.
  LockDownView(view_);
  g_signal_connect(view_, "load-changed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                     if (event == WEBKIT_LOAD_STARTED) static_cast<Window*>(self)->NewPage();
                   }),
                   this);
  g_signal_connect(view_, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason,
                                  gpointer self) { static_cast<Window*>(self)->WebProcessEnded(); }),
                   this);

  // Remember the last press: moving the window needs the press's device,
  // button, position and time.
  GtkEventController* presses = gtk_event_controller_legacy_new();
  gtk_event_controller_set_propagation_phase(presses, GTK_PHASE_CAPTURE);
  g_signal_connect(presses, "event",
                   G_CALLBACK(+[](GtkEventControllerLegacy*, GdkEvent* event,
                                  gpointer self) -> gboolean {
                     if (gdk_event_get_event_type(event) == GDK_BUTTON_PRESS) {
                       auto* w = static_cast<Window*>(self);
                       w->last_press_.device = gdk_event_get_device(event);
                       w->last_press_.button =
                           static_cast<int>(gdk_button_event_get_button(event));
                       gdk_event_get_position(event, &w->last_press_.x, &w->last_press_.y);
                       w->last_press_.time = gdk_event_get_time(event);
                     }
                     return FALSE;
                   }),
                   this);
  gtk_widget_add_controller(GTK_WIDGET(window_), presses);

  g_signal_connect(window_, "notify::is-active",
                   G_CALLBACK(+[](GObject* object, GParamSpec*, gpointer self) {
                     static_cast<Window*>(self)->focused_.store(
                         gtk_window_is_active(GTK_WINDOW(object)));
                   }),
                   this);
  g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                     static_cast<Window*>(self)->Destroy();
                   }),
                   this);

  g_signal_connect(window_, "realize", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                     static_cast<Window*>(self)->WatchPaints();
                   }),
                   this);

  // The page and, in its place when the page keeps crashing, a plain error
  // screen of our own that needs nothing of the page.
  GtkWidget* stack = gtk_stack_new();
  stack_ = stack;
  gtk_stack_add_child(GTK_STACK(stack), GTK_WIDGET(view_));
  gtk_window_set_child(window_, stack);
  std::string start = options_.start_url.empty() ? "/" : options_.start_url;
  if (start.front() != '/') start.insert(start.begin(), '/');
  webkit_web_view_load_uri(view_, (std::string(kPageOrigin) + start).c_str());
}

// GTK draws the page with GL; over a software GL driver every texture of
// every frame lives in this process's malloc heap. Freed frames leave tens of
// megabytes of free heap behind that malloc keeps for itself, so once the
// window has gone quiet the free pages are given back.
void Window::WatchPaints() {
  GdkFrameClock* clock = gtk_widget_get_frame_clock(GTK_WIDGET(window_));
  if (clock == nullptr || clock == frame_clock_) return;
  StopWatchingPaints();
  frame_clock_ = g_object_ref(clock);
  paint_handler_ = g_signal_connect(clock, "after-paint",
                                    G_CALLBACK(+[](GdkFrameClock*, gpointer self) {
                                      static_cast<Window*>(self)->Painted();
                                    }),
                                    this);
}

void Window::Painted() {
  last_paint_us_ = g_get_monotonic_time();
  if (trim_source_ != 0) return;
  // One check a quiet period after the first paint; it waits on while
  // painting goes on, and nothing wakes up while the window is idle.
  trim_source_ = g_timeout_add(kQuietBeforeTrimUs / 1000, +[](gpointer self) -> gboolean {
    return static_cast<Window*>(self)->TrimWhenQuiet() ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
  }, this);
}

bool Window::TrimWhenQuiet() {
  if (g_get_monotonic_time() - last_paint_us_ < kQuietBeforeTrimUs) return false;
  trim_source_ = 0;
  malloc_trim(0);
  return true;
}

void Window::StopWatchingPaints() {
  if (trim_source_ != 0) {
    g_source_remove(trim_source_);
    trim_source_ = 0;
  }
  if (frame_clock_ != nullptr) {
    g_signal_handler_disconnect(frame_clock_, paint_handler_);
    g_object_unref(frame_clock_);
    frame_clock_ = nullptr;
  }
}

void Window::Destroy() {
  StopWatchingPaints();
  if (reload_source_ != 0) {
    g_source_remove(reload_source_);
    reload_source_ = 0;
  }
  stack_ = crash_screen_ = reload_button_ = nullptr;
  crash_screen_shown_.store(false);
  if (session_) session_->CancelAll();
  session_.reset();
  window_ = nullptr;
  view_ = nullptr;
  focused_.store(false);
  corva::MutexLock lock(mu_);
  ready_ = false;
}

void Window::NewPage() {
  // A new document: calls of the old one are abandoned, and events wait
  // until the new one says it is ready.
  if (session_) session_->CancelAll();
  session_ = app_->bridge_->NewSession();
  session_->SetOnReady([this] {
    {
      corva::MutexLock lock(mu_);
      ready_ = true;
    }
    Flush();
  });
  corva::MutexLock lock(mu_);
  ready_ = false;
}

bool Window::FromOurPage() const {
  const char* uri = view_ != nullptr ? webkit_web_view_get_uri(view_) : nullptr;
  return uri != nullptr && IsOurPage(uri);
}

void Window::OnMessage(void* value_ptr, void* reply_ptr) {
  auto* value = static_cast<JSCValue*>(value_ptr);
  auto* reply = static_cast<WebKitScriptMessageReply*>(reply_ptr);
  JSCContext* context = jsc_value_get_context(value);
  auto answer = [context, reply](const std::string& text) {
    g_autoptr(JSCValue) result = jsc_value_new_string(context, text.c_str());
    webkit_script_message_reply_return_value(reply, result);
  };
  if (!FromOurPage() || !session_) {
    answer(ReplyError(std::nullopt, kMalformedRequest));
    return;
  }
  if (!jsc_value_is_string(value)) {
    answer(ReplyError(std::nullopt, kMalformedRequest));
    return;
  }
  g_autofree char* text = jsc_value_to_string(value);
  g_object_ref(context);
  webkit_script_message_reply_ref(reply);
  session_->Handle(text, [context, reply](std::string reply_text) {
    RunOnMain([context, reply, reply_text = std::move(reply_text)] {
      g_autoptr(JSCValue) result = jsc_value_new_string(context, reply_text.c_str());
      webkit_script_message_reply_return_value(reply, result);
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    });
  });
}

void Window::BeginDrag() {
  if (window_ == nullptr || last_press_.device == nullptr) return;
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window_));
  if (surface == nullptr || !GDK_IS_TOPLEVEL(surface)) return;
  double sx = 0, sy = 0;
  gtk_native_get_surface_transform(GTK_NATIVE(window_), &sx, &sy);
  gdk_toplevel_begin_move(GDK_TOPLEVEL(surface), GDK_DEVICE(last_press_.device),
                          last_press_.button, last_press_.x + sx, last_press_.y + sy,
                          last_press_.time);
}

void Window::QueueEvent(const std::string& name, const std::string& payload) {
  bool schedule = false;
  {
    corva::MutexLock lock(mu_);
    if (queue_.size() >= kMaxQueuedEvents) queue_.pop_front();
    queue_.emplace_back(name, payload);
    if (ready_ && !flush_queued_) schedule = flush_queued_ = true;
  }
  if (schedule) RunOnMain([this] { Flush(); });
}

void Window::Flush() {
  std::deque<std::pair<std::string, std::string>> batch;
  {
    corva::MutexLock lock(mu_);
    flush_queued_ = false;
    if (!ready_ || view_ == nullptr) return;
    batch.swap(queue_);
  }
  for (auto& [name, payload] : batch) {
    // The payload travels as a JSON string argument and is parsed in the
    // page: no text is ever spliced into script source.
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&args, "{sv}", "name", g_variant_new_string(name.c_str()));
    g_variant_builder_add(&args, "{sv}", "payload", g_variant_new_string(payload.c_str()));
    webkit_web_view_call_async_javascript_function(
        view_, "window.__corva.emit(name, JSON.parse(payload)); return null;", -1,
        g_variant_builder_end(&args), nullptr, nullptr, nullptr, nullptr, nullptr);
  }
}

void Window::Show() {
  RunOnMain([this] {
    if (window_ == nullptr) return;
    gtk_window_unminimize(window_);
    gtk_widget_set_visible(GTK_WIDGET(window_), TRUE);
    gtk_window_present(window_);
  });
}

bool Window::HasFocus() const {
  if (OnMainThread()) return window_ != nullptr && gtk_window_is_active(window_);
  return focused_.load();
}

void Window::Evaluate(std::string body,
                      std::function<void(std::expected<std::string, std::string>)> done) {
  RunOnMain([this, body = std::move(body), done = std::move(done)]() mutable {
    if (view_ == nullptr) {
      done(std::unexpected(std::string("no page")));
      return;
    }
    auto* heap = new std::function<void(std::expected<std::string, std::string>)>(std::move(done));
    webkit_web_view_call_async_javascript_function(
        view_, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<std::function<void(std::expected<std::string, std::string>)>> fn(
              static_cast<std::function<void(std::expected<std::string, std::string>)>*>(data));
          g_autoptr(GError) error = nullptr;
          g_autoptr(JSCValue) value = webkit_web_view_call_async_javascript_function_finish(
              WEBKIT_WEB_VIEW(source), result, &error);
          if (value == nullptr) {
            (*fn)(std::unexpected(std::string(error != nullptr ? error->message : "failed")));
            return;
          }
          g_autofree char* json = jsc_value_to_json(value, 0);
          (*fn)(std::string(json != nullptr ? json : "null"));
        },
        heap);
  });
}

// ---------------------------------------------------------------- Crashes

namespace {

// A web process that ends is reloaded at once the first time; each further
// end within kCrashMemoryUs waits twice as long as the one before (1 s, 2 s,
// 4 s ... up to kLongestBackoffSeconds), and kCrashesForScreen ends within
// kCrashWindowUs put up the error screen instead of another reload, so a
// page that crashes on load never spins.
constexpr int64_t kCrashMemoryUs = 10 * 60 * G_USEC_PER_SEC;
constexpr int64_t kCrashWindowUs = 60 * G_USEC_PER_SEC;
constexpr size_t kCrashesForScreen = 3;
constexpr unsigned kLongestBackoffSeconds = 30;

constexpr char kCrashTitle[] = "Corvamesh stopped working";
constexpr char kCrashText[] = "The page closed unexpectedly several times in a short time.";
constexpr char kReloadLabel[] = "Reload";

}  // namespace

void Window::WebProcessEnded() {
  // Calls of the page that died are abandoned either way.
  NewPage();
  int64_t now = g_get_monotonic_time();
  while (!crashes_.empty() && now - crashes_.front() > kCrashMemoryUs) crashes_.pop_front();
  crashes_.push_back(now);
  size_t recent = 0;
  for (int64_t at : crashes_) {
    if (now - at <= kCrashWindowUs) ++recent;
  }
  if (reload_source_ != 0) {
    g_source_remove(reload_source_);
    reload_source_ = 0;
  }
  if (recent >= kCrashesForScreen) {
    corva::Log("web page ended unexpectedly " + std::to_string(recent) +
               " times in a minute; showing the error screen");
    ShowCrashScreen();
    return;
  }
  size_t n = crashes_.size();
  unsigned delay = n <= 1 ? 0 : std::min(kLongestBackoffSeconds, 1u << std::min<size_t>(n - 2, 5));
  corva::Log("web page ended unexpectedly; reloading" +
             (delay > 0 ? " in " + std::to_string(delay) + " s" : std::string()));
  if (delay == 0) {
    ReloadPage();
    return;
  }
  reload_source_ = g_timeout_add_seconds(delay, +[](gpointer self) -> gboolean {
    auto* w = static_cast<Window*>(self);
    w->reload_source_ = 0;
    w->ReloadPage();
    return G_SOURCE_REMOVE;
  }, this);
}

void Window::ReloadPage() {
  if (view_ == nullptr) return;
  HideCrashScreen();
  webkit_web_view_reload(view_);
}

void Window::ShowCrashScreen() {
  if (stack_ == nullptr) return;
  if (crash_screen_ == nullptr) {
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
    gtk_widget_set_halign(box, GTK_ALIGN_CENTER);
    gtk_widget_set_valign(box, GTK_ALIGN_CENTER);
    GtkWidget* title = gtk_label_new(nullptr);
    g_autofree char* markup =
        g_markup_printf_escaped("<span size='large' weight='bold'>%s</span>", kCrashTitle);
    gtk_label_set_markup(GTK_LABEL(title), markup);
    GtkWidget* text = gtk_label_new(kCrashText);
    gtk_label_set_wrap(GTK_LABEL(text), TRUE);
    gtk_label_set_justify(GTK_LABEL(text), GTK_JUSTIFY_CENTER);
    GtkWidget* button = gtk_button_new_with_label(kReloadLabel);
    gtk_widget_set_halign(button, GTK_ALIGN_CENTER);
    gtk_widget_add_css_class(button, "suggested-action");
    g_signal_connect(button, "clicked", G_CALLBACK(+[](GtkButton*, gpointer self) {
                       static_cast<Window*>(self)->ReloadPage();
                     }),
                     this);
    gtk_box_append(GTK_BOX(box), title);
    gtk_box_append(GTK_BOX(box), text);
    gtk_box_append(GTK_BOX(box), button);
    gtk_stack_add_child(GTK_STACK(stack_), box);
    crash_screen_ = box;
    reload_button_ = button;
  }
  gtk_stack_set_visible_child(GTK_STACK(stack_), GTK_WIDGET(crash_screen_));
  gtk_widget_grab_focus(GTK_WIDGET(reload_button_));
  crash_screen_shown_.store(true);
}

void Window::HideCrashScreen() {
  if (stack_ == nullptr || view_ == nullptr) return;
  gtk_stack_set_visible_child(GTK_STACK(stack_), GTK_WIDGET(view_));
  crash_screen_shown_.store(false);
}

// ---------------------------------------------------------------- App

std::expected<std::unique_ptr<App>, std::string> App::Create(AppOptions options) {
  if (options.events == nullptr) return std::unexpected(std::string("no event table"));
  if (options.assets == nullptr) return std::unexpected(std::string("no page assets"));
  auto bridge = Bridge::Create(options.services);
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
  app_ = gtk_application_new(options_.unique_id.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE);
  g_signal_connect(app_, "startup", G_CALLBACK(+[](GApplication*, gpointer self) {
                     static_cast<App*>(self)->Startup();
                   }),
                   this);
  g_signal_connect(app_, "command-line",
                   G_CALLBACK(+[](GApplication*, GApplicationCommandLine* cmd, gpointer self) {
                     return static_cast<App*>(self)->CommandLine(cmd);
                   }),
                   this);
  g_signal_connect(app_, "shutdown", G_CALLBACK(+[](GApplication*, gpointer self) {
                     static_cast<App*>(self)->Shutdown();
                   }),
                   this);
}

App::~App() {
  windows_.clear();
  g_clear_object(&app_);
}

Window* App::NewWindow(WindowOptions options) {
  windows_.push_back(std::unique_ptr<Window>(new Window(this, std::move(options))));
  return windows_.back().get();
}

void App::OnApplicationStarted(std::function<void()> fn) { on_started_.push_back(std::move(fn)); }

void App::OnLaunchedWithURL(std::function<void(const std::string&)> fn) {
  on_url_.push_back(std::move(fn));
}

void App::Startup() {
  running_.store(true);
  for (const Service& service : options_.services) {
    if (!service.startup) continue;
    if (auto started = service.startup(); !started) {
      startup_error_ = started.error();
      g_application_quit(G_APPLICATION(app_));
      return;
    }
  }
  LockDownSession();
  RegisterSchemeOnce(options_.assets);
  for (auto& window : windows_) window->Create(app_);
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
      corva::Log(it->name + " shutdown: " + stopped.error());
    }
  }
  for (auto& window : windows_) {
    if (window->window_ != nullptr) gtk_window_destroy(window->window_);
  }
}

std::expected<void, std::string> App::Run(int argc, char** argv) {
  argv_.assign(argv, argv + argc);
  auto on_signal = +[](gpointer self) -> gboolean {
    static_cast<App*>(self)->Quit();
    return G_SOURCE_CONTINUE;
  };
  guint sigint = g_unix_signal_add(SIGINT, on_signal, this);
  guint sigterm = g_unix_signal_add(SIGTERM, on_signal, this);
  int status = g_application_run(G_APPLICATION(app_), argc, argv);
  // A launch while the other copy is still ending (it holds the id but no
  // longer answers): the registration or the hand-over fails once that copy
  // is gone. Start again, as the one copy or with a hand-over to a newer one.
  for (int tries = 0; status != 0 && !started_ && startup_error_.empty() && tries < kLaunchRetries;
       ++tries) {
    g_usleep(kLaunchRetryPauseUs);
    g_clear_object(&app_);
    NewToolkitApp();
    status = g_application_run(G_APPLICATION(app_), argc, argv);
  }
  g_source_remove(sigint);
  g_source_remove(sigterm);
  running_.store(false);
  FinishQuit(started_ || !startup_error_.empty(), status);
  if (!startup_error_.empty()) return std::unexpected(startup_error_);
  if (status != 0) return std::unexpected("the application ended with status " + std::to_string(status));
  return {};
}

namespace {

// How long the quit waits for calls that were cancelled to come back.
constexpr std::chrono::milliseconds kCallsAtQuit{1000};

// Bus connections that keep the single-instance id until the process ends.
std::vector<GDBusConnection*>& KeptUntilExit() {
  static auto* kept = new std::vector<GDBusConnection*>();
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
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (bus == nullptr) return;
  // Flags 0: wait in the queue behind the toolkit's own claim.
  g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", options_.unique_id.c_str(), 0u), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, &error);
  if (reply == nullptr) {
    g_object_unref(bus);
    return;
  }
  KeptUntilExit().push_back(bus);
}

void App::FinishQuit(bool primary, int status) {
  // Also when the toolkit never ran the shutdown (a second launch): nothing
  // may start from here on.
  bridge_->Close();
  bool idle = bridge_->WaitIdle(kCallsAtQuit);
  if (primary && options_.post_shutdown) options_.post_shutdown();
  if (!idle) {
    corva::Log("quitting with calls still running");
    std::fflush(nullptr);
    _exit(status);
  }
  // The Window objects stay (hooks may still hold them) without their
  // widgets; the id stays taken (HoldNameUntilExit).
}

void App::Quit() {
  if (!running_.load()) return;
  RunOnMain([this] {
    if (app_ != nullptr && running_.load()) g_application_quit(G_APPLICATION(app_));
  });
}

std::expected<void, std::string> App::OpenURL(const std::string& url) {
  g_autoptr(GError) error = nullptr;
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
    return std::unexpected(std::string(error->message));
  }
  return {};
}

}  // namespace shell
