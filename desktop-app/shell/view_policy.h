// What the web view may do beyond showing our page: every way out of the
// program goes through one link rule, and everything else a browser would
// offer (downloads, other windows, devices, an inspector) is closed.
//
// The page itself is held by its Content-Security-Policy (assets.h); these
// rules cover what the policy does not: navigations, new windows, WebKit's
// own context menu, downloads and permission requests.
#ifndef CORVAMESH_DESKTOP_APP_SHELL_VIEW_POLICY_H_
#define CORVAMESH_DESKTOP_APP_SHELL_VIEW_POLICY_H_

#include <expected>
#include <string>
#include <string_view>

#include "internal/status/status.h"

typedef struct _WebKitContextMenu WebKitContextMenu;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitMemoryPressureSettings WebKitMemoryPressureSettings;

namespace shell {

// The one rule for an address that leaves the program for the desktop's
// browser, the same as the page's link rule: an absolute https address
// with a host and without a user name or password. Letter case of the
// scheme does not matter; anything else (http, mailto, file, javascript,
// data, a relative or unparsable text) stays in.
bool MayOpenOutside(std::string_view uri);

// Whether the address is of our own page: the page origin itself or any
// path under it.
bool IsOurPage(std::string_view uri);

// Removes from WebKit's context menu everything but what a text field or a
// selection needs: cut, copy, paste (also as plain text), delete, select
// all, emoji and the spelling items, with no separator at either end or
// twice in a row. Returns whether anything is left to show.
bool TrimContextMenu(WebKitContextMenu* menu);

// Applies the rules to a view. Main thread.
//  - A navigation of the main frame stays only on our own origin; any
//    other navigation or new-window request is dropped, and handed to the
//    desktop's browser when MayOpenOutside allows it (a click, a middle
//    click, window.open, a script's location change), WebKit counts it as
//    a user action, the view received a button, key or touch press or
//    release within the last five seconds (the shell's own time of the
//    press: a busy web process answers it late) that has not released a
//    link yet, no link left in the last second, and the press came a
//    second or more after the one that released the last link.
//  - No second view is ever created (window.open hands its address to
//    the same rule).
//  - A response WebKit cannot show is dropped instead of downloaded.
//  - The context menu is trimmed (TrimContextMenu); no inspector.
//  - Every permission request (camera, microphone, location,
//    notifications, pointer lock, ...) is denied.
void LockDownView(WebKitWebView* view);

// Opens `uri` in the desktop's browser for the page of `view` under the
// same press rule as its links (LockDownView): only in answer to a press
// on the view within the last five seconds that has not released a link
// yet, and not within a second of the last link. For addresses the program
// opens on the page's behalf (the Google sign-in). An error when the rule
// refuses it or the browser cannot be started. Main thread.
corva::Result<> OpenForPress(WebKitWebView* view, const std::string& uri);

// Process-wide, once, before the first page loads (main thread):
// downloads are cancelled as they start, and WebKit keeps no HTTP cache on
// disk (pictures and files of one account, and their presigned addresses,
// never stay behind for the next); what an earlier version left there is
// removed. Local storage and IndexedDB stay persistent.
void LockDownSession();

// The web context of every view of the program (main thread; made on first
// use, kept for the process's life). Its web process gives memory back once
// it holds more than it needs for one screen of the page: WebKit's own
// default waits until the process nears the machine's memory (up to 3 GB),
// so the style, layout and script heaps that a long scroll leaves behind
// would stay with it for good.
WebKitWebContext* PageContext();

// The memory-pressure settings PageContext gives its web processes.
struct PageMemory {
  unsigned limit_mb;    // what the process is meant to stay under
  double conservative;  // from this share of it, caches are let go
  double strict;        // from this share, everything the engine can free
  double poll_seconds;  // how often the process checks
};
PageMemory PageMemorySettings();

// WebKit's settings holding `memory` (the caller frees them), whatever the
// order the thresholds have to be set in.
WebKitMemoryPressureSettings* NewMemoryPressureSettings(const PageMemory& memory);

}  // namespace shell

#endif  // CORVAMESH_DESKTOP_APP_SHELL_VIEW_POLICY_H_
