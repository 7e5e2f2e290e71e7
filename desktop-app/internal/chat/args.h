// Reading the positional arguments of a bound operation. The page sends a
// JSON array; a missing or null argument reads as its zero value, an
// argument of another type as nothing (the operation then answers with its
// own argument text, as for any other bad input).
#ifndef CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_ARGS_H_
#define CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_ARGS_H_

#include <cstddef>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace chat {

inline const nlohmann::json* ArgAt(const nlohmann::json& args, size_t index) {
  if (!args.is_array() || index >= args.size() || args[index].is_null()) return nullptr;
  return &args[index];
}

inline std::optional<std::string> StringArg(const nlohmann::json& args, size_t index) {
  const nlohmann::json* arg = ArgAt(args, index);
  if (arg == nullptr) return std::string();
  if (!arg->is_string()) return std::nullopt;
  return arg->get<std::string>();
}

}  // namespace chat

#endif  // CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_ARGS_H_
