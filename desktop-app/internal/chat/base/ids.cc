#include "desktop-app/internal/chat/base/ids.h"

#include <charconv>

#include "desktop-app/internal/chat/base/helpers.h"

namespace chat {

Result<int64_t> ParseId(std::string_view text) {
  auto fail = std::unexpected(Error::Text(kInvalidID));
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  // from_chars would accept its own "-" but never a "+", and both are
  // handled above, so what is left must be digits only.
  if (digits.empty() || digits[0] < '0' || digits[0] > '9') return fail;
  uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude, 10);
  if (ec != std::errc() || end != digits.data() + digits.size()) return fail;
  // Any negative value, -0 included, is not a valid identifier, but the
  // text must still be a 64-bit number for the rule to hold; the result is
  // the same failure either way.
  if (negative || magnitude == 0 || magnitude > static_cast<uint64_t>(INT64_MAX)) return fail;
  return static_cast<int64_t>(magnitude);
}

std::string DecimalOrEmpty(int64_t value) { return value == 0 ? std::string() : Decimal(value); }

}  // namespace chat
