/*
 * Carries a closure through GLib's C callback as a heap pointer, which the main context runs once
 * and then deletes.
 */
#include "desktop-app/shell/dispatch.h"

#include <glib.h>

#include "desktop-app/shell/firewall.h"

namespace shell {

void RunOnMain(std::function<void()> fn) {
  auto* heap = new std::function<void()>(std::move(fn));
  // The destroy notify frees the closure also when the source is removed without having run.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* work = static_cast<std::function<void()>*>(data);
        // Nothing may unwind into GLib.
        try {
          (*work)();
        } catch (...) {
          LogCaught("work on the main thread");
        }
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

bool OnMainThread() { return g_main_context_is_owner(g_main_context_default()); }

}  // namespace shell
