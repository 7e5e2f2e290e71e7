#include "desktop-app/shell/window.h"

#include <epoxy/gl.h>
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <malloc.h>

#include <algorithm>
#include <cstring>
#include <future>
#include <memory>
#include <utility>

#include "desktop-app/shell/app.h"
#include "desktop-app/shell/dispatch.h"
#include "desktop-app/shell/firewall.h"
#include "desktop-app/shell/gobject_ptr.h"
#include "desktop-app/shell/interface_font.h"
#include "desktop-app/shell/view_policy.h"
#include "internal/log/log.h"
#include "internal/status/status.h"

namespace shell {
namespace {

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

// Whether GL on this display is drawn by the processor (Mesa's llvmpipe
// and softpipe: virtual machines, remote sessions, no GPU driver), or not
// there at all.
bool SoftwareGL(GdkDisplay* display) {
  GError* error = nullptr;
  auto context = GObjectPtr<GdkGLContext>::Adopt(gdk_display_create_gl_context(display, &error));
  bool software = true;
  if (context && gdk_gl_context_realize(context.get(), &error)) {
    GdkGLContext* current = context.get();
    gdk_gl_context_make_current(current);
    const char* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    software = renderer == nullptr || std::strstr(renderer, "llvmpipe") != nullptr ||
               std::strstr(renderer, "softpipe") != nullptr ||
               std::strstr(renderer, "Software Rasterizer") != nullptr;
    gdk_gl_context_clear_current();
  }
  g_clear_error(&error);
  return software;
}

}  // namespace

Window::Window(App* app, WindowOptions options) : app_(app), options_(std::move(options)) {
  sink_ = app_->events().Attach(
      [this](const std::string& name, const std::string& payload) { QueueEvent(name, payload); });
}

Window::~Window() {
  *self_ = nullptr;
  StopWatchingPaints();
  app_->events().Detach(sink_);
}

namespace {

// Whether the desktop asks for dark colours, as WebKit reads it for the
// page's prefers-color-scheme: the dark preference of the toolkit's
// settings, or a dark variant of its theme (GTK_THEME=Adwaita:dark, a theme
// named "…-dark").
bool PrefersDark() {
  gboolean dark = FALSE;
  g_autofree char* theme = nullptr;
  g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark,
               "gtk-theme-name", &theme, nullptr);
  auto dark_name = [](const char* name) {
    return name != nullptr && (g_str_has_suffix(name, "-dark") || g_str_has_suffix(name, ":dark"));
  };
  return dark || dark_name(theme) || dark_name(g_getenv("GTK_THEME"));
}

// Paints the window and the view in `css_colour` until the page draws its
// own background over it.
void PaintBackground(GtkWindow* window, WebKitWebView* view, const std::string& css_colour) {
  GdkRGBA colour;
  if (css_colour.empty() || !gdk_rgba_parse(&colour, css_colour.c_str())) return;
  webkit_web_view_set_background_color(view, &colour);
  auto provider = GObjectPtr<GtkCssProvider>::Adopt(gtk_css_provider_new());
  g_autofree char* text = gdk_rgba_to_string(&colour);
  const std::string css = std::string("window.corva-page { background-color: ") + text + "; }";
  gtk_css_provider_load_from_data(provider.get(), css.c_str(), static_cast<gssize>(css.size()));
  gtk_style_context_add_provider_for_display(gtk_widget_get_display(GTK_WIDGET(window)),
                                             GTK_STYLE_PROVIDER(provider.get()),
                                             GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  gtk_widget_add_css_class(GTK_WIDGET(window), "corva-page");
}

}  // namespace

void Window::Create(GtkApplication* app) {
  window_ = GTK_WINDOW(gtk_application_window_new(app));
  gtk_window_set_title(window_, options_.title.c_str());
  gtk_window_set_default_size(window_, options_.width, options_.height);
  gtk_widget_set_size_request(GTK_WIDGET(window_), options_.min_width, options_.min_height);

  view_ =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", PageContext(), nullptr));
  PaintBackground(
      window_, view_,
      PrefersDark() ? app_->options().page_dark_background : app_->options().page_background);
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
  g_signal_connect(
      content, "script-message-with-reply-received::corva",
      G_CALLBACK(Guarded([](WebKitUserContentManager*, JSCValue* value,
                            WebKitScriptMessageReply* reply, gpointer self) -> gboolean {
        static_cast<Window*>(self)->OnMessage(value, reply);
        return TRUE;
      })),
      this);
  webkit_user_content_manager_register_script_message_handler(content, kDragHandler, nullptr);
  g_signal_connect(content, "script-message-received::corvaDrag",
                   G_CALLBACK(Guarded([](WebKitUserContentManager*, JSCValue*, gpointer self) {
                     auto* w = static_cast<Window*>(self);
                     if (w->FromOurPage()) w->BeginDrag();
                   })),
                   this);
  g_autoptr(WebKitUserScript) drag =
      webkit_user_script_new(kDragScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, drag);
  // Where the desktop's interface font is not installed, the page names its
  // stand-in at once instead of looking each of its fonts up twice.
  if (const std::string fonts = InterfaceFontStyleSheet(); !fonts.empty()) {
    g_autoptr(WebKitUserStyleSheet) sheet =
        webkit_user_style_sheet_new(fonts.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                    WEBKIT_USER_STYLE_LEVEL_USER, nullptr, nullptr);
    webkit_user_content_manager_add_style_sheet(content, sheet);
  }

  // Every way out of the page (links, windows, downloads, the context
  // menu, permission requests) follows one set of rules.
  LockDownView(view_);
  g_signal_connect(view_, "load-changed",
                   G_CALLBACK(Guarded([](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                     if (event == WEBKIT_LOAD_STARTED) static_cast<Window*>(self)->NewPage();
                   })),
                   this);
  // The window's title follows the page's own (the page puts what needs
  // the user's attention there, such as a count), so the task switcher and
  // the window list show it too.
  g_signal_connect(view_, "notify::title",
                   G_CALLBACK(Guarded([](GObject*, GParamSpec*, gpointer self) {
                     static_cast<Window*>(self)->FollowTitle();
                   })),
                   this);
  g_signal_connect(
      view_, "web-process-terminated",
      G_CALLBACK(Guarded([](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self) {
        static_cast<Window*>(self)->WebProcessEnded();
      })),
      this);

  // Remember the last press: moving the window needs the press's device,
  // button, position and time.
  GtkEventController* presses = gtk_event_controller_legacy_new();
  gtk_event_controller_set_propagation_phase(presses, GTK_PHASE_CAPTURE);
  g_signal_connect(
      presses, "event",
      G_CALLBACK(Guarded([](GtkEventControllerLegacy*, GdkEvent* event, gpointer self) -> gboolean {
        if (gdk_event_get_event_type(event) == GDK_BUTTON_PRESS) {
          auto* w = static_cast<Window*>(self);
          w->last_press_.device = gdk_event_get_device(event);
          w->last_press_.button = static_cast<int>(gdk_button_event_get_button(event));
          gdk_event_get_position(event, &w->last_press_.x, &w->last_press_.y);
          w->last_press_.time = gdk_event_get_time(event);
        }
        return FALSE;
      })),
      this);
  gtk_widget_add_controller(GTK_WIDGET(window_), presses);

  g_signal_connect(
      window_, "notify::is-active",
      G_CALLBACK(Guarded([](GObject* object, GParamSpec*, gpointer self) {
        static_cast<Window*>(self)->focused_.store(gtk_window_is_active(GTK_WINDOW(object)));
      })),
      this);
  g_signal_connect(
      window_, "destroy",
      G_CALLBACK(Guarded([](GtkWidget*, gpointer self) { static_cast<Window*>(self)->Destroy(); })),
      this);

  g_signal_connect(window_, "realize", G_CALLBACK(Guarded([](GtkWidget*, gpointer self) {
                     static_cast<Window*>(self)->WatchPaints();
                   })),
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
  if (clock == nullptr || clock == frame_clock_.get()) return;
  StopWatchingPaints();
  frame_clock_ = GObjectPtr<GdkFrameClock>::Ref(clock);
  paint_handler_ =
      g_signal_connect(clock, "after-paint", G_CALLBACK(Guarded([](GdkFrameClock*, gpointer self) {
                         static_cast<Window*>(self)->Painted();
                       })),
                       this);
}

void Window::Painted() {
  last_paint_us_ = g_get_monotonic_time();
  if (trim_source_ != 0) return;
  // One check a quiet period after the first paint; it waits on while
  // painting goes on, and nothing wakes up while the window is idle.
  trim_source_ = g_timeout_add(
      kQuietBeforeTrimUs / 1000, Guarded([](gpointer self) -> gboolean {
        return static_cast<Window*>(self)->TrimWhenQuiet() ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
      }),
      this);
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
  if (frame_clock_) {
    // GTK disposes a surface's frame clock when the surface goes, which drops
    // its handlers while the clock itself lives on in our reference.
    if (g_signal_handler_is_connected(frame_clock_.get(), paint_handler_)) {
      g_signal_handler_disconnect(frame_clock_.get(), paint_handler_);
    }
    paint_handler_ = 0;
    frame_clock_.Reset();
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

// True when the backend itself answered a call, with its result or with
// its own failure: a start without a network (every call failing with the
// service out of reach) is still a program that works. The bridge's own
// refusals (a call it could not read, did not know or did not run) are
// not answers.
bool BackendAnswered(const nlohmann::json& reply) {
  if (!reply.is_object()) return false;
  auto ok = reply.find("ok");
  if (ok == reply.end() || !ok->is_boolean()) return false;
  if (ok->get<bool>()) return true;
  auto error = reply.find("error");
  if (error == reply.end() || !error->is_string()) return false;
  const auto& text = error->get_ref<const std::string&>();
  return text != kMalformedRequest && text != kUnknownOperation && text != kInternalFailure;
}

// One page load's progress towards App::OnPageWorking (main thread).
struct Window::PageHealth {
  std::shared_ptr<PageWorkingHooks> hooks;
  bool ready = false;
  bool answered = false;

  void Check() {
    if (!ready || !answered || hooks->fired) return;
    hooks->fired = true;
    for (auto& fn : hooks->fns) fn();
  }
};

void Window::NewPage() {
  // A new document: calls of the old one are abandoned, and events wait
  // until the new one says it is ready.
  if (session_) session_->CancelAll();
  session_ = app_->bridge_->NewSession();
  in_page_ = false;
  health_ = std::make_shared<PageHealth>();
  health_->hooks = app_->page_working_;
  session_->SetOnReady([this, health = health_] {
    health->ready = true;
    health->Check();
    {
      corva::MutexLock lock(mu_);
      ready_ = true;
    }
    Flush();
  });
  corva::MutexLock lock(mu_);
  ready_ = false;
}

void Window::FollowTitle() {
  const char* title = webkit_web_view_get_title(view_);
  // A page of our own with a title names the window; otherwise (loading,
  // untitled, reloading after a crash) the program's own name does.
  const bool own = title != nullptr && *title != '\0' && FromOurPage();
  gtk_window_set_title(window_, own ? title : options_.title.c_str());
}

bool Window::FromOurPage() const {
  const char* uri = view_ != nullptr ? webkit_web_view_get_uri(view_) : nullptr;
  return uri != nullptr && IsOurPage(uri);
}

namespace {

// The length of a page message in UTF-16 units, asked of the engine without
// copying the text: never more than its length in UTF-8 bytes. Empty when
// the engine cannot tell.
std::optional<size_t> StringLength(JSCContext* context, JSCValue* value) {
  g_autoptr(JSCValue) length_of = jsc_context_evaluate(context, "(s) => s.length", -1);
  g_autoptr(JSCValue) length =
      length_of != nullptr ? jsc_value_function_call(length_of, JSC_TYPE_VALUE, value, G_TYPE_NONE)
                           : nullptr;
  if (length == nullptr || !jsc_value_is_number(length)) return std::nullopt;
  const double units = jsc_value_to_double(length);
  if (!(units >= 0)) return std::nullopt;
  return static_cast<size_t>(units);
}

// Enough of a message's beginning for its call number.
constexpr size_t kHeadLength = 32;

std::string StringHead(JSCContext* context, JSCValue* value) {
  const std::string source = "(s) => s.slice(0, " + std::to_string(kHeadLength) + ")";
  g_autoptr(JSCValue) head_of = jsc_context_evaluate(context, source.c_str(), -1);
  g_autoptr(JSCValue) head =
      head_of != nullptr ? jsc_value_function_call(head_of, JSC_TYPE_VALUE, value, G_TYPE_NONE)
                         : nullptr;
  if (head == nullptr || !jsc_value_is_string(head)) return {};
  g_autofree char* text = jsc_value_to_string(head);
  return text != nullptr ? std::string(text) : std::string();
}

}  // namespace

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
  // The text is copied out of the engine only once the bridge has room for
  // it: a message refused on its length costs no copy.
  std::optional<size_t> length = StringLength(context, value);
  if (!length) {
    answer(ReplyError(std::nullopt, kMalformedRequest));
    return;
  }
  std::optional<MessageRoom> room =
      session_->Admit(*length, *length > kHeadLength ? StringHead(context, value) : std::string(),
                      [&answer](std::string text) { answer(text); });
  if (!room) return;
  g_autofree char* text = jsc_value_to_string(value);
  if (text == nullptr) {
    answer(ReplyError(std::nullopt, kMalformedRequest));
    return;
  }
  // The reply is answered on the main thread, whenever the call ends; the
  // context and the reply live until then (the reply is a boxed type,
  // released with its own function).
  auto held_context = GObjectPtr<JSCContext>::Ref(context);
  std::shared_ptr<WebKitScriptMessageReply> held_reply(webkit_script_message_reply_ref(reply),
                                                       webkit_script_message_reply_unref);
  session_->Handle(
      text,
      [held_context, held_reply, health = health_](std::string reply_text) {
        RunOnMain([held_context, held_reply, health, reply_text = std::move(reply_text)] {
          if (!health->answered && !health->hooks->fired) {
            auto reply = nlohmann::json::parse(reply_text, nullptr, /*allow_exceptions=*/false);
            health->answered = BackendAnswered(reply);
            health->Check();
          }
          g_autoptr(JSCValue) result = jsc_value_new_string(held_context.get(), reply_text.c_str());
          webkit_script_message_reply_return_value(held_reply.get(), result);
        });
      },
      std::move(*room));
}

void Window::BeginDrag() {
  if (window_ == nullptr || last_press_.device == nullptr) return;
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window_));
  if (surface == nullptr || !GDK_IS_TOPLEVEL(surface)) return;
  double sx = 0, sy = 0;
  gtk_native_get_surface_transform(GTK_NATIVE(window_), &sx, &sy);
  gdk_toplevel_begin_move(GDK_TOPLEVEL(surface), GDK_DEVICE(last_press_.device), last_press_.button,
                          last_press_.x + sx, last_press_.y + sy, last_press_.time);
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
    // One batch with the page at a time: what comes meanwhile joins the
    // next, which goes once the page is done with this one. Sent without
    // waiting, batches would pile up in the page's queue during a burst,
    // and the answer to a call the user made would wait behind all of them.
    if (in_page_) return;
    batch.swap(queue_);
  }
  if (batch.empty()) return;
  in_page_ = true;
  // What queued up since the last flush goes to the page in one call, so
  // that a burst of events costs the page one task (and one redraw) rather
  // than one each. The events travel as one JSON string argument, built
  // from the names and the payloads' own JSON texts, and are parsed in the
  // page: no text is ever spliced into script source. One handler's throw
  // does not keep the events after it from the page.
  std::string events = "[";
  for (auto& [name, payload] : batch) {
    if (events.size() > 1) events += ',';
    events += nlohmann::json(name).dump();
    events += ',';
    events += payload;
  }
  events += ']';
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&args, "{sv}", "events", g_variant_new_string(events.c_str()));
  webkit_web_view_call_async_javascript_function(
      view_,
      "const list = JSON.parse(events);"
      "for (let i = 0; i + 1 < list.length; i += 2) {"
      "  try { window.__corva.emit(list[i], list[i + 1]); } catch (e) { console.error(e); }"
      "}"
      "return null;",
      -1, g_variant_builder_end(&args), nullptr, nullptr, nullptr,
      Guarded([](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::shared_ptr<Window*>> self(
            static_cast<std::shared_ptr<Window*>*>(data));
        g_autoptr(GError) error = nullptr;
        // The batch's answer is null; only that it is over matters.
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(source), result, &error);
        if (value != nullptr) g_object_unref(value);
        Window* window = **self;
        if (window == nullptr) return;
        window->in_page_ = false;
        window->Flush();
      }),
      new std::shared_ptr<Window*>(self_));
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

corva::Result<> Window::OpenForPress(const std::string& url) {
  if (OnMainThread()) {
    if (view_ == nullptr) return corva::Unexpected(std::string("no page"));
    return shell::OpenForPress(view_, url);
  }
  // Work the main loop drops unrun (it ended) answers through the
  // destructor, so the caller never waits for good.
  struct Answer {
    std::promise<corva::Result<>> promise;
    bool given = false;
    void Give(corva::Result<> value) {
      if (given) return;
      given = true;
      promise.set_value(std::move(value));
    }
    ~Answer() { Give(corva::Unexpected(std::string("no page"))); }
  };
  auto answer = std::make_shared<Answer>();
  auto result = answer->promise.get_future();
  RunOnMain([this, url, answer] {
    answer->Give(view_ == nullptr ? corva::Unexpected(std::string("no page"))
                                  : shell::OpenForPress(view_, url));
  });
  answer.reset();
  return result.get();
}

void Window::Evaluate(std::string body, std::function<void(corva::Result<std::string>)> done) {
  RunOnMain([this, body = std::move(body), done = std::move(done)]() mutable {
    if (view_ == nullptr) {
      done(corva::Unexpected(std::string("no page")));
      return;
    }
    auto* heap = new std::function<void(corva::Result<std::string>)>(std::move(done));
    webkit_web_view_call_async_javascript_function(
        view_, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        Guarded([](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<std::function<void(corva::Result<std::string>)>> fn(
              static_cast<std::function<void(corva::Result<std::string>)>*>(data));
          g_autoptr(GError) error = nullptr;
          g_autoptr(JSCValue) value = webkit_web_view_call_async_javascript_function_finish(
              WEBKIT_WEB_VIEW(source), result, &error);
          if (value == nullptr) {
            (*fn)(corva::Unexpected(std::string(error != nullptr ? error->message : "failed")));
            return;
          }
          g_autofree char* json = jsc_value_to_json(value, 0);
          (*fn)(std::string(json != nullptr ? json : "null"));
        }),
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
  reload_source_ = g_timeout_add_seconds(delay, Guarded([](gpointer self) -> gboolean {
                                           auto* w = static_cast<Window*>(self);
                                           w->reload_source_ = 0;
                                           w->ReloadPage();
                                           return G_SOURCE_REMOVE;
                                         }),
                                         this);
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
    g_signal_connect(button, "clicked", G_CALLBACK(Guarded([](GtkButton*, gpointer self) {
                       static_cast<Window*>(self)->ReloadPage();
                     })),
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

}  // namespace shell
