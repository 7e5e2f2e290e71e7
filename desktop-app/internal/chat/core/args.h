// Reading the positional arguments of a bound operation. The page sends a
// JSON array; a missing or null argument reads as its zero value, an
// argument of another type as nothing (the operation then answers with its
// own argument text, as for any other bad input).
#ifndef CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_CORE_ARGS_H_
#define CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_CORE_ARGS_H_

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// StringArg without the copy: a view of the text inside `args`, valid while
// `args` lives. For arguments too large to copy, such as an upload's base64
// content (up to 66 MB).
inline std::optional<std::string_view> StringViewArg(const nlohmann::json& args, size_t index) {
  const nlohmann::json* arg = ArgAt(args, index);
  if (arg == nullptr) return std::string_view();
  if (!arg->is_string()) return std::nullopt;
  return std::string_view(arg->get_ref<const std::string&>());
}

// A whole number: an integer, or a floating-point number without a
// fraction (the page's numbers are doubles), within 64 bits.
inline std::optional<int64_t> IntArg(const nlohmann::json& args, size_t index) {
  const nlohmann::json* arg = ArgAt(args, index);
  if (arg == nullptr) return 0;
  if (arg->is_number_integer()) {
    if (arg->is_number_unsigned() && arg->get<uint64_t>() > uint64_t{INT64_MAX}) {
      return std::nullopt;
    }
    return arg->get<int64_t>();
  }
  if (arg->is_number_float()) {
    const double value = arg->get<double>();
    // -2^63 <= value < 2^63 converts exactly; NaN fails the test too.
    if (!(value >= -9223372036854775808.0 && value < 9223372036854775808.0)) return std::nullopt;
    if (std::trunc(value) != value) return std::nullopt;
    return static_cast<int64_t>(value);
  }
  return std::nullopt;
}

inline std::optional<bool> BoolArg(const nlohmann::json& args, size_t index) {
  const nlohmann::json* arg = ArgAt(args, index);
  if (arg == nullptr) return false;
  if (!arg->is_boolean()) return std::nullopt;
  return arg->get<bool>();
}

// A list of texts; nothing when the argument or any entry is not text.
inline std::optional<std::vector<std::string>> StringListArg(const nlohmann::json& args,
                                                             size_t index) {
  const nlohmann::json* arg = ArgAt(args, index);
  if (arg == nullptr) return std::vector<std::string>();
  if (!arg->is_array()) return std::nullopt;
  std::vector<std::string> out;
  out.reserve(arg->size());
  for (const nlohmann::json& entry : *arg) {
    if (!entry.is_string()) return std::nullopt;
    out.push_back(entry.get<std::string>());
  }
  return out;
}

}  // namespace chat

#endif  // CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_CORE_ARGS_H_
