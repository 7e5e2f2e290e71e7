// A bound operation: what the shell calls when the page invokes a method of
// the backend by its id.
#ifndef CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_OPERATION_H_
#define CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_OPERATION_H_

#include <expected>
#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "desktop-app/internal/chat/base/context.h"

namespace chat {

// The page's answer: a JSON record on success; on failure the fixed user
// text that becomes the message of the rejected call.
using OpResult = std::expected<nlohmann::ordered_json, std::string>;

struct Operation {
  // The method name as the page knows it ("SignIn").
  std::string method;
  // Runs the method. `ctx` is cancelled by the shell when the call is
  // abandoned; `args` is the JSON array of positional arguments.
  std::function<OpResult(std::shared_ptr<Context> ctx, const nlohmann::json& args)> run;
};

}  // namespace chat

#endif  // CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_OPERATION_H_
