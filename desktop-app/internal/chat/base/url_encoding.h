// Encodings of the OAuth browser flow: base64url without padding (RFC 4648,
// section 5) and the application/x-www-form-urlencoded form of query strings
// and request bodies; and the base64 digit decoding that the stricter
// decoders of other layers build on.
//
// All functions are pure and thread-safe.
#ifndef CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_BASE_URL_ENCODING_H_
#define CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_BASE_URL_ENCODING_H_

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace chat {

// Query parameters by key, each key with its values in the order they came.
// A std::map keeps the keys in ascending byte order, which is the order in
// which FormEncode writes them.
using QueryValues = std::map<std::string, std::vector<std::string>>;

// Base64url without padding: "A-Z a-z 0-9 - _", no "=".
std::string Base64UrlEncode(std::string_view bytes);
// Decodes base64url without padding. Fails (nullopt) on any character outside
// the alphabet (padding included) and on a length that no encoding has
// (a remainder of 1 modulo 4). Unused low bits of the last character are
// ignored.
std::optional<std::string> Base64UrlDecode(std::string_view text);

// The bytes of base64 digits without padding (RFC 4648) in the alphabet
// whose last two digits are `digit62` and `digit63` ("+/" for standard
// base64, "-_" for base64url), and the bits of the last digit that make no
// whole byte: zero in the one canonical spelling of the bytes. nullopt on
// any other character, "=" included. The length is left to the caller.
struct Base64Digits {
  std::string bytes;
  uint32_t unused_bits = 0;
};
std::optional<Base64Digits> DecodeBase64Digits(std::string_view digits, char digit62, char digit63);

// Percent-encodes one query component: letters, digits and "-_.~" stay, a
// space becomes "+", every other byte becomes "%XX" (upper-case hex).
std::string QueryEscape(std::string_view s);
// The inverse: "+" is a space, "%XX" a byte. Fails on a "%" that is not
// followed by two hex digits.
std::optional<std::string> QueryUnescape(std::string_view s);

// "key=value" pairs joined with "&", keys in ascending byte order, each key
// and value escaped with QueryEscape; a key with several values is written
// once per value, in order.
std::string FormEncode(const QueryValues& values);

// Parses a raw query string (without the "?"). Pairs are separated by "&";
// empty pairs are skipped; a pair without "=" is a key with an empty value.
// Fails on a pair that contains ";" or on a bad escape in a key or value.
std::optional<QueryValues> ParseQuery(std::string_view raw);

// Like ParseQuery, but drops each malformed pair instead of failing.
QueryValues ParseQueryLenient(std::string_view raw);

}  // namespace chat

#endif  // CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_BASE_URL_ENCODING_H_
