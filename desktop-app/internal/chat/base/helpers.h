// Small parsers and formatters that the whole backend shares. None of them
// blocks or takes a lock.
#ifndef CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_BASE_HELPERS_H_
#define CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_BASE_HELPERS_H_

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "desktop-app/internal/chat/base/error.h"

namespace google::protobuf {
class Timestamp;
}

namespace chat {

// What the program tells the service of itself, in a sign-in and in a bug
// report.
inline constexpr char kDeviceType[] = "desktop";
inline constexpr char kAppVersion[] = "0.2.0";

// TEXT with the ASCII capitals A-Z lowered and every other byte unchanged.
inline std::string AsciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Parses an identifier or offset cursor that comes from the page: the exact
// canonical decimal text of a non-negative signed 64-bit value (no sign, no
// leading zeros, no spaces). 0 is accepted only with `allow_empty`, which
// also turns empty text into 0. Anything else fails with the text
// "Invalid identifier or page cursor".
[[nodiscard]] Result<int64_t> WorkspaceNumber(std::string_view text, bool allow_empty);

// The https origin of the service's HTTPS API for a gRPC address host:port:
// "https://host" for port 443, else "https://host:port"; a host containing
// ":" is bracketed. An address that does not split into host and port, or
// whose host is empty, gives empty text.
std::string PersonalOrigin(std::string_view address);

// The range of a protocol timestamp's seconds: 0001-01-01T00:00:00Z to
// 9999-12-31T23:59:59Z.
inline constexpr int64_t kMinTimestampSeconds = -62135596800;
inline constexpr int64_t kMaxTimestampSeconds = 253402300799;

// A protocol timestamp as RFC 3339 in UTC with up to nine fraction digits
// (trailing zeros dropped, no bare point). Empty text for nullptr (absent)
// and for timestamps outside the protocol's valid range (years 1 to 9999,
// nanoseconds 0 to 999,999,999).
std::string DesktopStamp(const google::protobuf::Timestamp* ts);

// True when `ts` lies after `now`. Compared as seconds, then nanoseconds:
// protocol times reach the year 9999, far beyond what a count of 64-bit
// nanoseconds since 1970 holds (2262).
bool TimestampAfter(const google::protobuf::Timestamp& ts,
                    std::chrono::system_clock::time_point now);

// A new random version-4 UUID in canonical lower-case text.
std::string NewDeviceId();

// Decimal text of a 64-bit value.
std::string Decimal(int64_t value);

// True when `text` begins with `prefix`, ASCII letters of `text` compared
// in lower case (`prefix` is written in lower case): for URL schemes and
// URN prefixes, which are case-insensitive.
bool StartsWithNoCase(std::string_view text, std::string_view prefix);

}  // namespace chat

#endif  // CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_BASE_HELPERS_H_
