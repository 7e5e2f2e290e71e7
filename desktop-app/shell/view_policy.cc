#include "desktop-app/shell/view_policy.h"

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <string>

#include "desktop-app/shell/app.h"
#include "desktop-app/shell/firewall.h"
#include "internal/log/log.h"

namespace shell {
namespace {

bool KeptInContextMenu(WebKitContextMenuAction action) {
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_CUT:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
    case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
    case WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI:
    case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
    case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
      return true;
    default:
      return false;
  }
}

// A link leaves only in answer to a click or key press that the view has
// received, one link for each press and at most one a second: a script of
// the page (one that has gone wrong, or content that got into it) cannot
// open the browser by itself or flood the desktop with tabs. WebKit's
// user-gesture flag alone is not enough, since WebKit also counts the
// scripts that the program itself runs in the page (its events) as user
// actions.
//
// Times are the shell's own, taken when its main loop handles the press.
// The page's answer comes later, from the web process: on a busy machine
// that process can run the click handler, and each window.open in it, well
// over a second after the press. So a press stays good for a few seconds,
// but releases only one link, and presses less than a second after the one
// that released the last link release none: quick clicks open one link
// however late the page handles them.
constexpr int64_t kFreshInputUs = 5 * G_USEC_PER_SEC;
constexpr int64_t kOpenIntervalUs = G_USEC_PER_SEC;
// Where a view keeps its OutsideLinks.
constexpr char kLinksKey[] = "corva-outside-links";

// Per view (main thread): when the user last pressed or released a button,
// a key or a touch on it and whether that press has released a link yet,
// and when the last link left and when the press that released it came.
struct OutsideLinks {
  int64_t last_input_us = 0;
  int64_t last_open_us = 0;
  int64_t last_open_input_us = 0;
  bool opened_any = false;
  bool input_any = false;
  bool input_used = false;
  bool refusal_logged = false;
};

// Whether a fresh press releases a link now, and if so takes that press:
// one link for each press, at most one a second. `gesture` is WebKit's own
// flag for a navigation; an address that the program opens for the page
// has none to give.
bool ReleaseLink(OutsideLinks* links, bool gesture) {
  int64_t now = g_get_monotonic_time();
  if (!gesture || !links->input_any || now - links->last_input_us > kFreshInputUs) {
    if (!links->refusal_logged) {
      links->refusal_logged = true;
      corva::Log("a link the page opened without a click or key press stayed closed");
    }
    return false;
  }
  if (links->input_used) return false;
  if (links->opened_any && (now - links->last_open_us < kOpenIntervalUs ||
                            links->last_input_us - links->last_open_input_us < kOpenIntervalUs)) {
    return false;
  }
  links->opened_any = true;
  links->input_used = true;
  links->last_open_us = now;
  links->last_open_input_us = links->last_input_us;
  return true;
}

void OpenOutside(OutsideLinks* links, WebKitNavigationAction* action) {
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (uri == nullptr || !MayOpenOutside(uri)) return;
  if (!ReleaseLink(links, webkit_navigation_action_is_user_gesture(action))) return;
  if (auto opened = App::OpenURL(uri); !opened) corva::Log("open link: " + opened.error().text());
}

gboolean DecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                      gpointer links) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION:
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri != nullptr &&
          IsOurPage(uri)) {
        return FALSE;
      }
      webkit_policy_decision_ignore(decision);
      OpenOutside(static_cast<OutsideLinks*>(links), action);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
      // WebKit's default for a response it cannot show is a download.
      if (!webkit_response_policy_decision_is_mime_type_supported(
              WEBKIT_RESPONSE_POLICY_DECISION(decision))) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      return FALSE;
  }
  return FALSE;
}

}  // namespace

corva::Result<> OpenForPress(WebKitWebView* view, const std::string& uri) {
  auto* links = static_cast<OutsideLinks*>(g_object_get_data(G_OBJECT(view), kLinksKey));
  if (!MayOpenOutside(uri)) return corva::Unexpected(std::string("not an address that may leave"));
  if (links == nullptr || !ReleaseLink(links, true)) {
    return corva::Unexpected(std::string("no click or key press asked for it"));
  }
  return App::OpenURL(uri);
}

bool MayOpenOutside(std::string_view uri) {
  // WebKit hands over normalised addresses: white space and control
  // characters (a NUL among them) mean the text is not one.
  for (char c : uri) {
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return false;
  }
  std::string text(uri);
  g_autoptr(GError) error = nullptr;
  g_autoptr(GUri) parsed = g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, &error);
  if (parsed == nullptr) return false;
  const char* scheme = g_uri_get_scheme(parsed);
  const char* host = g_uri_get_host(parsed);
  return scheme != nullptr && g_ascii_strcasecmp(scheme, "https") == 0 && host != nullptr &&
         host[0] != '\0' && g_uri_get_userinfo(parsed) == nullptr;
}

bool IsOurPage(std::string_view uri) {
  std::string_view origin = kPageOrigin;
  if (!uri.starts_with(origin)) return false;
  return uri.size() == origin.size() || uri[origin.size()] == '/';
}

bool TrimContextMenu(WebKitContextMenu* menu) {
  // Walk a copy: removing items changes the menu's own list.
  GList* items = g_list_copy(webkit_context_menu_get_items(menu));
  for (GList* l = items; l != nullptr; l = l->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(l->data);
    if (webkit_context_menu_item_is_separator(item)) continue;
    if (!KeptInContextMenu(webkit_context_menu_item_get_stock_action(item)) ||
        webkit_context_menu_item_get_submenu(item) != nullptr) {
      webkit_context_menu_remove(menu, item);
    }
  }
  g_list_free(items);
  // Separators only between two groups of items.
  items = g_list_copy(webkit_context_menu_get_items(menu));
  bool after_item = false;
  WebKitContextMenuItem* pending = nullptr;
  for (GList* l = items; l != nullptr; l = l->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(l->data);
    if (!webkit_context_menu_item_is_separator(item)) {
      after_item = true;
      pending = nullptr;
      continue;
    }
    if (!after_item || pending != nullptr) {
      webkit_context_menu_remove(menu, item);
    } else {
      pending = item;
    }
  }
  if (pending != nullptr) webkit_context_menu_remove(menu, pending);
  g_list_free(items);
  return webkit_context_menu_get_n_items(menu) > 0;
}

void LockDownView(WebKitWebView* view) {
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  // window.open always reaches the link rule, which decides by itself
  // whether the user asked for it.
  webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);

  auto* links = new OutsideLinks();
  g_object_set_data_full(G_OBJECT(view), kLinksKey, links,
                         [](gpointer data) { delete static_cast<OutsideLinks*>(data); });
  // Seen before WebKit handles the event, whatever the page does with it.
  GtkEventController* input = gtk_event_controller_legacy_new();
  gtk_event_controller_set_propagation_phase(input, GTK_PHASE_CAPTURE);
  g_signal_connect(
      input, "event",
      G_CALLBACK(Guarded([](GtkEventControllerLegacy*, GdkEvent* event, gpointer data) -> gboolean {
        switch (gdk_event_get_event_type(event)) {
          case GDK_BUTTON_PRESS:
          case GDK_BUTTON_RELEASE:
          case GDK_KEY_PRESS:
          case GDK_KEY_RELEASE:
          case GDK_TOUCH_BEGIN:
          case GDK_TOUCH_END: {
            auto* state = static_cast<OutsideLinks*>(data);
            state->input_any = true;
            state->last_input_us = g_get_monotonic_time();
            state->input_used = false;
            break;
          }
          default:
            break;
        }
        return FALSE;
      })),
      links);
  gtk_widget_add_controller(GTK_WIDGET(view), input);

  // These handlers return TRUE when they throw, so that WebKit's default
  // never follows: the policy handler has refused a navigation before the
  // one step that can throw (handing the link to the browser), a menu that
  // failed is not shown, and a permission request left unanswered is
  // denied when WebKit drops it.
  g_signal_connect(view, "decide-policy", G_CALLBACK((Guarded<&DecidePolicy, TRUE>())), links);
  // window.open asks for a new view without a policy check first: the
  // link rule applies here, and no view is ever made.
  g_signal_connect(view, "create",
                   G_CALLBACK(Guarded([](WebKitWebView*, WebKitNavigationAction* action,
                                         gpointer data) -> GtkWidget* {
                     OpenOutside(static_cast<OutsideLinks*>(data), action);
                     return nullptr;
                   })),
                   links);
  g_signal_connect(
      view, "context-menu",
      G_CALLBACK(Guarded<TRUE>([](WebKitWebView*, WebKitContextMenu* menu, WebKitHitTestResult*,
                                  gpointer) -> gboolean { return !TrimContextMenu(menu); })),
      nullptr);
  g_signal_connect(view, "permission-request",
                   G_CALLBACK(Guarded<TRUE>(
                       [](WebKitWebView*, WebKitPermissionRequest* request, gpointer) -> gboolean {
                         webkit_permission_request_deny(request);
                         return TRUE;
                       })),
                   nullptr);
}

void LockDownSession() {
  static bool done = false;
  if (done) return;
  done = true;
  WebKitNetworkSession* session = webkit_network_session_get_default();
  g_signal_connect(session, "download-started",
                   G_CALLBACK(Guarded([](WebKitNetworkSession*, WebKitDownload* download,
                                         gpointer) { webkit_download_cancel(download); })),
                   nullptr);
  // Attachments and pictures come from presigned addresses of the account
  // that is signed in; none of them may outlive the run on disk. The
  // memory cache of live resources remains.
  webkit_web_context_set_cache_model(PageContext(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_website_data_manager_clear(webkit_network_session_get_website_data_manager(session),
                                    WEBKIT_WEBSITE_DATA_DISK_CACHE, 0, nullptr, nullptr, nullptr);
}

PageMemory PageMemorySettings() {
  // The page with a conversation open keeps its web process at 60-100 MB;
  // scrolling through tens of thousands of messages leaves it 80 to 130 MB
  // more that it never gives back on its own. Caches go from 120 MB, and
  // from 150 MB the engine drops its compiled code and asks for a full
  // collection, checked every five seconds: nothing runs while the page
  // stays at its normal size, and it never comes near the limit, so nothing
  // is ever killed (WebKit's kill threshold stays off).
  //
  // WebKit measures only the dirty pages of anonymous mappings (about 20 MB
  // under the process's USS here). Between the two thresholds only caches go,
  // which leaves what a long scroll dropped in place; above the strict one
  // the collection is only scheduled, and after a long scroll it returns the
  // memory in some runs and not in others. Lower thresholds (75 or 90 MB
  // strict) and a more eager collection timer did not change that, and cost
  // scroll time; the only synchronous collection WebKit offers comes with
  // its kill threshold, which ended the web process in the middle of a
  // scroll.
  return {.limit_mb = 300, .conservative = 0.4, .strict = 0.5, .poll_seconds = 5};
}

WebKitMemoryPressureSettings* NewMemoryPressureSettings(const PageMemory& memory) {
  WebKitMemoryPressureSettings* settings = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(settings, memory.limit_mb);
  // WebKit refuses (with a critical warning, keeping the old value) a
  // threshold that is not on its side of the other one's current value, and
  // starts from 0.33 and 0.5. Lowering both must lower the conservative one
  // first, raising both the strict one first; otherwise one of them silently
  // stays at its default.
  if (memory.conservative < webkit_memory_pressure_settings_get_strict_threshold(settings)) {
    webkit_memory_pressure_settings_set_conservative_threshold(settings, memory.conservative);
    webkit_memory_pressure_settings_set_strict_threshold(settings, memory.strict);
  } else {
    webkit_memory_pressure_settings_set_strict_threshold(settings, memory.strict);
    webkit_memory_pressure_settings_set_conservative_threshold(settings, memory.conservative);
  }
  webkit_memory_pressure_settings_set_poll_interval(settings, memory.poll_seconds);
  return settings;
}

WebKitWebContext* PageContext() {
  static WebKitWebContext* const kContext = [] {
    g_autoptr(WebKitMemoryPressureSettings) settings =
        NewMemoryPressureSettings(PageMemorySettings());
    return WEBKIT_WEB_CONTEXT(
        g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", settings, nullptr));
  }();
  return kContext;
}

}  // namespace shell
