/*
 * Turns bytes into base64url text and query parameters into form-encoded text, and reads both
 * back. Base64UrlDecode adds a length check to the digit loop of DecodeBase64Digits, which takes
 * the last two digits of the alphabet as arguments. ParseQuery and ParseQueryLenient share the
 * splitting and the pair check and differ in what a malformed pair does. Malformed input comes
 * back as nullopt, and no state is kept between calls.
 */
#include "desktop-app/internal/chat/base/url_encoding.h"

#include <cstdint>

namespace chat {
namespace {

// The index of a character is its 6-bit value, so the order must agree with the ranges in
// Base64Value.
constexpr char kBase64UrlAlphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// The value of a base64 digit in the alphabet ending in `digit62` and
// `digit63`, or -1.
int Base64Value(char c, char digit62, char digit63) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == digit62) return 62;
  if (c == digit63) return 63;
  return -1;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool Unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.' || c == '~';
}

// One "key=value" pair; nullopt when it is malformed.
std::optional<std::pair<std::string, std::string>> ParsePair(std::string_view pair) {
  // Looks at the raw text, before unescaping: "a;b" is refused, while "a%3Bb" passes and gives
  // "a;b".
  if (pair.find(';') != std::string_view::npos) return std::nullopt;
  std::string_view key = pair;
  std::string_view value;
  // Splits at the first "=", so "a=b=c" is key "a" with value "b=c".
  if (size_t eq = pair.find('='); eq != std::string_view::npos) {
    key = pair.substr(0, eq);
    value = pair.substr(eq + 1);
  }
  auto k = QueryUnescape(key);
  auto v = QueryUnescape(value);
  if (!k || !v) return std::nullopt;
  return std::pair{std::move(*k), std::move(*v)};
}

// Splits at "&" and hands each non-empty pair to fn; stops when fn returns
// false.
template <typename Fn>
void ForEachPair(std::string_view raw, Fn fn) {
  while (!raw.empty()) {
    size_t amp = raw.find('&');
    std::string_view pair = raw.substr(0, amp);
    raw = amp == std::string_view::npos ? std::string_view() : raw.substr(amp + 1);
    if (pair.empty()) continue;
    if (!fn(pair)) return;
  }
}

}  // namespace

std::string Base64UrlEncode(std::string_view bytes) {
  std::string out;
  // The exact output length, rounded up: 1, 2 and 3 bytes give 2, 3 and 4 characters.
  out.reserve((bytes.size() * 4 + 2) / 3);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // The cast to uint8_t comes first because char may be signed, and a byte from 0x80 up would
    // then spread its sign bits over the others.
    uint32_t n = (uint32_t(uint8_t(bytes[i])) << 16) | (uint32_t(uint8_t(bytes[i + 1])) << 8) |
                 uint8_t(bytes[i + 2]);
    out += kBase64UrlAlphabet[(n >> 18) & 63];
    out += kBase64UrlAlphabet[(n >> 12) & 63];
    out += kBase64UrlAlphabet[(n >> 6) & 63];
    out += kBase64UrlAlphabet[n & 63];
  }
  size_t rest = bytes.size() - i;
  // One byte left gives two digits and two bytes give three. The byte 0xFF becomes digits 63 and
  // 48, "_w".
  if (rest > 0) {
    uint32_t n = uint32_t(uint8_t(bytes[i])) << 16;
    if (rest == 2) n |= uint32_t(uint8_t(bytes[i + 1])) << 8;
    out += kBase64UrlAlphabet[(n >> 18) & 63];
    out += kBase64UrlAlphabet[(n >> 12) & 63];
    if (rest == 2) out += kBase64UrlAlphabet[(n >> 6) & 63];
  }
  return out;
}

std::optional<std::string> Base64UrlDecode(std::string_view text) {
  if (text.size() % 4 == 1) return std::nullopt;
  std::optional<Base64Digits> decoded = DecodeBase64Digits(text, '-', '_');
  if (!decoded) return std::nullopt;
  return std::move(decoded->bytes);
}

std::optional<Base64Digits> DecodeBase64Digits(std::string_view digits, char digit62,
                                               char digit63) {
  Base64Digits out;
  out.bytes.reserve(digits.size() * 3 / 4);
  uint32_t acc = 0;
  int bits = 0;
  for (char c : digits) {
    int v = Base64Value(c, digit62, digit63);
    if (v < 0) return std::nullopt;
    // Old bits fall off the top of acc harmlessly, as at most the low 12 are still needed.
    acc = (acc << 6) | uint32_t(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.bytes += char((acc >> bits) & 0xff);
    }
  }
  // "_w" leaves 0 here; "_x" decodes to the same byte 0xFF but leaves 1, which lets a strict
  // caller refuse it.
  out.unused_bits = acc & ((1u << bits) - 1);
  return out;
}

std::string QueryEscape(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    if (Unreserved(c)) {
      out += char(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::optional<std::string> QueryUnescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%') {
      // The "%" and its two digits need three characters, so this also keeps the two reads below
      // in range.
      if (s.size() - i < 3) return std::nullopt;
      int hi = HexValue(s[i + 1]);
      int lo = HexValue(s[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out += char(hi * 16 + lo);
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

std::string FormEncode(const QueryValues& values) {
  std::string out;
  for (const auto& [key, list] : values) {
    std::string k = QueryEscape(key);
    for (const auto& v : list) {
      // An empty `out` marks the first pair, since each pair writes at least "=".
      if (!out.empty()) out += '&';
      out += k;
      out += '=';
      out += QueryEscape(v);
    }
  }
  return out;
}

std::optional<QueryValues> ParseQuery(std::string_view raw) {
  QueryValues values;
  bool ok = true;
  ForEachPair(raw, [&](std::string_view pair) {
    auto kv = ParsePair(pair);
    // Sets the flag and returns false in one step, which stops ForEachPair; pairs already stored
    // are then discarded.
    if (!kv) return ok = false;
    values[std::move(kv->first)].push_back(std::move(kv->second));
    return true;
  });
  if (!ok) return std::nullopt;
  return values;
}

QueryValues ParseQueryLenient(std::string_view raw) {
  QueryValues values;
  ForEachPair(raw, [&](std::string_view pair) {
    if (auto kv = ParsePair(pair)) values[std::move(kv->first)].push_back(std::move(kv->second));
    return true;
  });
  return values;
}

}  // namespace chat
