// The dispatch core shared by the page transports (the web view's message
// handler and the loopback HTTP host). It knows the bound methods by id,
// decodes the page's messages, runs each call on a worker thread of its own
// and produces the reply text.
//
// Messages (JSON text):
//   request  {"c": <call number>, "id": <uint32>, "args": [ ... ]}
//   cancel   {"cancel": <call number>}
//   ready    {"ready": true}
// Replies:
//   {"c": n, "ok": true, "result": <json>} or {"c": n, "ok": false, "error": "<text>"}
// A request with an id that no method has gets "unknown operation"; anything
// that does not decode as one of the three messages gets "malformed request"
// (with "c" when the message carried a usable one).
#ifndef CORVAMESH_DESKTOP_APP_SHELL_BRIDGE_H_
#define CORVAMESH_DESKTOP_APP_SHELL_BRIDGE_H_

#include <cstdint>
#include <expected>
#include <functional>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop-app/shell/service.h"

namespace shell {

inline constexpr char kUnknownOperation[] = "unknown operation";
inline constexpr char kMalformedRequest[] = "malformed request";
// A method that threw instead of returning its failure.
inline constexpr char kInternalFailure[] = "Something went wrong. Try again";

class Bridge;

// One page load's view of the bridge: its calls in flight (by call number)
// and whether it said it is ready for events.
class BridgeSession {
 public:
  // Receives the reply text of a request. Called exactly once per request,
  // on the worker thread that ran the call (or on the calling thread for
  // requests that are answered at once).
  using Reply = std::function<void(std::string reply)>;

  ~BridgeSession();

  // Handles one message. Requests are answered through `reply`; cancel and
  // ready messages are answered at once with "{}" (the transports may ignore
  // it). Never blocks on a call.
  void Handle(std::string_view message, Reply reply);

  // Cancels every call in flight; their replies still arrive.
  void CancelAll();

  // Called (on the thread that handled the message) when the page sends
  // its ready message.
  void SetOnReady(std::function<void()> fn) { on_ready_ = std::move(fn); }

 private:
  friend class Bridge;
  struct State;
  explicit BridgeSession(std::shared_ptr<Bridge> bridge);

  std::shared_ptr<Bridge> bridge_;
  std::shared_ptr<State> state_;
  std::function<void()> on_ready_;
};

class Bridge : public std::enable_shared_from_this<Bridge> {
 public:
  struct Entry {
    std::string qualified_name;  // "main.Updates.Status"
    std::function<MethodResult(const nlohmann::json&, CallToken&)> run;
  };

  // Builds the table from the services' methods. Fails when two methods
  // share an id (a duplicate name or a hash collision) or a method has no
  // function.
  static std::expected<std::shared_ptr<Bridge>, std::string> Create(
      const std::vector<Service>& services);

  std::unique_ptr<BridgeSession> NewSession();

  // The registered qualified names by id.
  std::map<uint32_t, std::string> Names() const;

  // Cancels every call in flight in every session.
  void CancelAll();
  // Blocks until no call is running. Calls are cancelled first by whoever
  // wants a prompt return.
  void WaitIdle();

 private:
  friend class BridgeSession;
  Bridge() = default;

  void Start(std::shared_ptr<BridgeSession::State> session, int64_t call, const Entry* entry,
             nlohmann::json args, BridgeSession::Reply reply);

  std::map<uint32_t, Entry> entries_;

  std::mutex mu_;
  std::condition_variable idle_;
  int running_ = 0;                                            // guarded by mu_
  std::vector<std::weak_ptr<BridgeSession::State>> sessions_;  // guarded by mu_
};

// The reply texts, exposed for transports that answer by themselves.
std::string ReplyOk(int64_t call, const nlohmann::ordered_json& result);
std::string ReplyError(std::optional<int64_t> call, std::string_view text);

}  // namespace shell

#endif  // CORVAMESH_DESKTOP_APP_SHELL_BRIDGE_H_
