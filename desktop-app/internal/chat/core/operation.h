// A bound operation: what the shell calls when the page invokes a method of
// the backend by its id.
#ifndef CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_CORE_OPERATION_H_
#define CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_CORE_OPERATION_H_

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop-app/internal/net/context.h"
#include "internal/status/status.h"

namespace chat {

// The page's answer: a JSON record on success; on failure an error of the
// fixed user text (Error::Text, made by opargs::Fail) that becomes the
// message of the rejected call. A class rather than an alias so that an
// answer nobody reads is a compiler warning.
class [[nodiscard]] OpResult : public corva::Result<nlohmann::ordered_json> {
 public:
  using Base = corva::Result<nlohmann::ordered_json>;
  using Base::Base;
  OpResult(Base base) : Base(std::move(base)) {}  // NOLINT: same value
};

struct Operation {
  // The method name as the page knows it ("SignIn").
  std::string method;
  // The page's type of each positional argument in order, as the method
  // reads it ("string", "boolean", "number", "string[]"), so that a test
  // can hold the page's list of operations (bindings.json) to it.
  std::vector<std::string> args;
  // Runs the method. `ctx` is cancelled by the shell when the call is
  // abandoned; `args` is the JSON array of positional arguments.
  std::function<OpResult(std::shared_ptr<net::Context> ctx, const nlohmann::json& args)> run;
};

}  // namespace chat

#endif  // CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_CORE_OPERATION_H_
