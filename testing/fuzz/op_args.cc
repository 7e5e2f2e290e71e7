// The operations' argument decoding: the page's JSON array of positional
// arguments read as each argument type. The input is the JSON text. Every
// reading must answer without throwing, agree with the JSON value it read,
// and give the zero value for a missing or null argument.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "desktop-app/internal/chat/core/args.h"

namespace {

using nlohmann::json;

void CheckAt(const json& args, size_t i) {
  const json* arg = chat::ArgAt(args, i);
  const bool absent = arg == nullptr;
  if (!absent && (arg->is_null() || !args.is_array() || i >= args.size())) std::abort();

  auto text = chat::StringArg(args, i);
  auto view = chat::StringViewArg(args, i);
  if (text.has_value() != view.has_value() || (text && *text != *view)) std::abort();
  if (absent ? text != std::string() : text.has_value() != arg->is_string()) std::abort();

  auto number = chat::IntArg(args, i);
  if (absent && number != 0) std::abort();
  if (number && !absent) {
    if (arg->is_number_float()) {
      if (double(*number) != arg->get<double>()) std::abort();
    } else if (!arg->is_number_integer() || arg->dump() != std::to_string(*number)) {
      std::abort();
    }
  }
  if (!absent && arg->is_number_integer() && !arg->is_number_unsigned() && !number) std::abort();

  auto flag = chat::BoolArg(args, i);
  if (absent ? flag != false : flag.has_value() != arg->is_boolean()) std::abort();

  auto list = chat::StringListArg(args, i);
  if (absent && (!list || !list->empty())) std::abort();
  if (list && !absent) {
    if (!arg->is_array() || list->size() != arg->size()) std::abort();
    for (size_t k = 0; k < list->size(); ++k) {
      if ((*list)[k] != (*arg)[k].get<std::string>()) std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  json args = json::parse(data, data + size, nullptr, /*allow_exceptions=*/false);
  if (args.is_discarded()) return 0;
  const size_t count = args.is_array() ? args.size() : 0;
  for (size_t i = 0; i <= count && i < 32; ++i) CheckAt(args, i);
  CheckAt(args, size_t(-1));
  return 0;
}
