// The named events that the backend pushes to the page. Events are declared
// once, with the name of their payload type, before the application runs;
// emitting goes to every attached sink (the web view, the loopback HTTP
// host, observers in tests).
#ifndef CORVAMESH_DESKTOP_APP_SHELL_EVENTS_H_
#define CORVAMESH_DESKTOP_APP_SHELL_EVENTS_H_

#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/status/status.h"
#include "internal/threads/mutex.h"

namespace shell {

struct EventDeclaration {
  std::string name;     // "chat:message"
  std::string payload;  // the payload's type name, "void" for none
};

class Events {
 public:
  // Receives the event name and the payload as JSON text. Called on the
  // emitting thread, in the order of Emit calls, under the sinks' lock (a
  // sink must not emit or attach).
  using Sink = std::function<void(const std::string& name, const std::string& payload)>;

  // Fails on a name declared twice.
  [[nodiscard]] corva::Result<> Declare(std::string name, std::string payload_type);
  std::vector<EventDeclaration> Declarations() const;

  // Sends one event to every sink. An undeclared name is refused with an
  // error (and reaches no sink). Safe from any thread.
  [[nodiscard]] corva::Result<> Emit(std::string_view name, const nlohmann::ordered_json& payload);

  // Attaches a sink; the result detaches it.
  int Attach(Sink sink);
  void Detach(int id);

 private:
  mutable corva::Mutex mu_;
  std::vector<EventDeclaration> declared_ CORVA_GUARDED_BY(mu_);
  int next_id_ CORVA_GUARDED_BY(mu_) = 1;
  std::vector<std::pair<int, Sink>> sinks_ CORVA_GUARDED_BY(mu_);
};

}  // namespace shell

#endif  // CORVAMESH_DESKTOP_APP_SHELL_EVENTS_H_
