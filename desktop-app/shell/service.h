// What the program registers with the shell: services, each with optional
// start-up and shut-down hooks and any number of bound methods that the page
// calls by id.
#ifndef CORVAMESH_DESKTOP_APP_SHELL_SERVICE_H_
#define CORVAMESH_DESKTOP_APP_SHELL_SERVICE_H_

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/status/status.h"
#include "internal/threads/mutex.h"

namespace shell {

// Cancellation of one page call. The shell cancels it when the page sends a
// cancel message for the call, when the page goes away, and at shutdown.
// Thread safety: all members may be called from any thread.
class CallToken {
 public:
  // Runs `fn` once when the call is cancelled; at once, on this thread, when
  // it already is. Only one callback is kept: a later OnCancel replaces it.
  void OnCancel(std::function<void()> fn);
  void Cancel();
  bool Cancelled() const;

 private:
  mutable corva::Mutex mu_;
  bool cancelled_ CORVA_GUARDED_BY(mu_) = false;
  std::function<void()> on_cancel_ CORVA_GUARDED_BY(mu_);
};

// The JSON result of a method (null for a method without one), or the text
// of its failure, which reaches the page unchanged.
using MethodResult = corva::Result<nlohmann::ordered_json>;

struct Method {
  std::string name;  // "Status": the last part of the qualified name
  // Runs on one of the bridge's worker threads, after waiting in its queue
  // when all are busy; `args` is the JSON array of the positional
  // arguments. Must not throw (the shell still catches).
  std::function<MethodResult(const nlohmann::json& args, CallToken& token)> run;
};

// A hook's failure text.
using HookResult = corva::Result<>;

struct Service {
  std::string name;     // for log lines ("CorvameshNotifier")
  std::string package;  // first part of the qualified names ("main")
  std::string type;     // second part ("Updates")
  std::vector<Method> methods;
  // Called on the main thread in registration order before the window is
  // shown; an error makes the run call fail.
  std::function<HookResult()> startup;
  // Called on the main thread in reverse registration order when the
  // application quits; an error is logged.
  std::function<HookResult()> shutdown;
};

}  // namespace shell

#endif  // CORVAMESH_DESKTOP_APP_SHELL_SERVICE_H_
