// Watches for the moments when the connection to the service may have died
// without anyone noticing: the network changed (GNetworkMonitor), or the
// computer woke from sleep (logind's PrepareForSleep(false) on the system
// bus, when there is one). A TCP connection whose path went away stays
// "open" until the kernel gives up on it many minutes later; these signals
// say when to look at it or make a new one. A network change is any change
// of a route or an address (a VPN, a container bridge, an address
// rotation, a lease renewal) and mostly leaves the connection working, so
// it is told apart from a network that went away and from a wake.
#ifndef CORVAMESH_DESKTOP_APP_CONNECTION_WATCH_H_
#define CORVAMESH_DESKTOP_APP_CONNECTION_WATCH_H_

#include <functional>
#include <memory>

namespace corva {

class ConnectionWatch {
 public:
  enum class Change {
    kNetworkChanged,  // routes or addresses changed; a network is available
    kNetworkGone,     // the monitor says no network is available
    kWoke,            // the computer woke from sleep
  };
  // Starts watching. Construct, destroy and run it on the thread of GLib's
  // default main context (the main thread in the program); `changed` runs
  // there, once for a burst of signals that come within a fraction of a
  // second, with the strongest change of the burst: a wake, else a moment
  // without a network, else a network change.
  // Without a system bus only the network is watched.
  explicit ConnectionWatch(std::function<void(Change)> changed);
  // Stops watching; `changed` is not called afterwards. Same thread.
  ~ConnectionWatch();
  ConnectionWatch(const ConnectionWatch&) = delete;
  ConnectionWatch& operator=(const ConnectionWatch&) = delete;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace corva

#endif  // CORVAMESH_DESKTOP_APP_CONNECTION_WATCH_H_
