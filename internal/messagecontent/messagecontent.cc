#include "internal/messagecontent/messagecontent.h"

#include <cstdint>

namespace messagecontent {
namespace {

// Decodes one UTF-8 sequence at the start of `text`. Returns its length and
// stores the code point, or returns 0 when the bytes there are not a
// well-formed sequence.
size_t Decode(std::string_view text, char32_t* out) {
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
  if (text.empty()) return 0;
  const uint8_t lead = byte(0);
  if (lead < 0x80) {
    *out = lead;
    return 1;
  }
  size_t length;
  char32_t value;
  char32_t min;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, value = lead & 0x1F, min = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, value = lead & 0x0F, min = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, value = lead & 0x07, min = 0x10000;
  } else {
    return 0;  // a continuation byte, an overlong lead (C0, C1) or F5 to FF
  }
  if (text.size() < length) return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    value = (value << 6) | (byte(i) & 0x3F);
  }
  if (value < min || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  *out = value;
  return length;
}

bool IsSpace(char32_t c) {
  switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// The length of the white-space character that ends `text`, 0 when it does
// not end in one. White space is at most three bytes long in UTF-8.
size_t TrailingSpace(std::string_view text) {
  for (size_t length = 1; length <= 3 && length <= text.size(); ++length) {
    char32_t c;
    std::string_view tail = text.substr(text.size() - length);
    if (Decode(tail, &c) == length) return IsSpace(c) ? length : 0;
  }
  return 0;
}

}  // namespace

bool ValidUTF8(std::string_view text) {
  while (!text.empty()) {
    char32_t c;
    size_t length = Decode(text, &c);
    if (length == 0) return false;
    text.remove_prefix(length);
  }
  return true;
}

bool Fits(std::string_view text) { return text.size() <= kMaxBytes && ValidUTF8(text); }

size_t CodePoints(std::string_view text) {
  size_t count = 0;
  while (!text.empty()) {
    char32_t c;
    const size_t length = Decode(text, &c);
    text.remove_prefix(length == 0 ? 1 : length);
    ++count;
  }
  return count;
}

std::string_view TrimSpace(std::string_view text) {
  while (!text.empty()) {
    char32_t c;
    size_t length = Decode(text, &c);
    if (length == 0 || !IsSpace(c)) break;
    text.remove_prefix(length);
  }
  while (size_t length = TrailingSpace(text)) text.remove_suffix(length);
  return text;
}

}  // namespace messagecontent
