// Moving work to the main thread, which owns every GTK and WebKit object.
#ifndef CORVAMESH_DESKTOP_APP_SHELL_DISPATCH_H_
#define CORVAMESH_DESKTOP_APP_SHELL_DISPATCH_H_

#include <functional>

namespace shell {

// Queues `fn` to run on the main loop (the default main context) and
// returns at once, also when called on the main thread. Work queued from
// one thread runs in the order it was queued. Work still queued when the
// main loop ends is dropped without running. Work that throws is logged
// (firewall.h) and the loop carries on.
void RunOnMain(std::function<void()> fn);

// True on the thread that runs the main loop.
bool OnMainThread();

}  // namespace shell

#endif  // CORVAMESH_DESKTOP_APP_SHELL_DISPATCH_H_
