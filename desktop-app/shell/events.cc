/*
 * Checks each emitted name against the declared list and hands the payload, turned into text once,
 * to the sinks in attach order, with one mutex guarding both lists.
 */
#include "desktop-app/shell/events.h"

#include <algorithm>

#include "internal/status/status.h"

namespace shell {

corva::Result<> Events::Declare(std::string name, std::string payload_type) {
  corva::MutexLock lock(mu_);
  for (const auto& d : declared_) {
    if (d.name == name) return corva::Unexpected("event " + name + " is declared twice");
  }
  declared_.push_back({std::move(name), std::move(payload_type)});
  return {};
}

std::vector<EventDeclaration> Events::Declarations() const {
  corva::MutexLock lock(mu_);
  return declared_;
}

corva::Result<> Events::Emit(std::string_view name, const nlohmann::ordered_json& payload) {
  // Invalid UTF-8 becomes the replacement character, where the default handler would throw; indent
  // -1 keeps the text on one line.
  std::string text = payload.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  corva::MutexLock lock(mu_);
  // The lock is held across the sinks so that every sink sees the events of
  // all threads in one and the same order.
  auto it = std::find_if(declared_.begin(), declared_.end(),
                         [&](const EventDeclaration& d) { return d.name == name; });
  if (it == declared_.end()) return corva::Unexpected("undeclared event " + std::string(name));
  for (auto& [id, sink] : sinks_) sink(it->name, text);
  return {};
}

int Events::Attach(Sink sink) {
  corva::MutexLock lock(mu_);
  int id = next_id_++;
  sinks_.emplace_back(id, std::move(sink));
  return id;
}

// Waits for an Emit in progress, so once it returns the sink is not called again. Ids count up and
// are not reused; an unknown one removes nothing.
void Events::Detach(int id) {
  corva::MutexLock lock(mu_);
  std::erase_if(sinks_, [id](const auto& entry) { return entry.first == id; });
}

}  // namespace shell
