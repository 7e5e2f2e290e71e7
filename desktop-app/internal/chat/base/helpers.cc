/*
 * Parses and formats the small values the backend passes around: identifiers, origins, timestamps,
 * device ids and prefixes. The functions keep no state between calls and can be used in any order.
 * Bad input is reported in the result: WorkspaceNumber returns an error, while PersonalOrigin and
 * DesktopStamp return empty text that the caller has to check for.
 */
#include "desktop-app/internal/chat/base/helpers.h"

#include <google/protobuf/timestamp.pb.h>
#include <uuid/uuid.h>

#include <charconv>
#include <chrono>
#include <cstdio>

#include "desktop-app/internal/chat/base/texts.h"

namespace chat {

Result<int64_t> WorkspaceNumber(std::string_view text, bool allow_empty) {
  auto fail = std::unexpected(Error::Text(texts::kInvalidNumber));
  if (text.empty()) {
    if (allow_empty) return 0;
    return fail;
  }
  // Only the canonical form is accepted, so reject a sign and leading zeros
  // before parsing; from_chars would otherwise take "-0" or "007".
  if (text[0] < '0' || text[0] > '9') return fail;
  // A lone "0" passes this line and is judged after parsing, by allow_empty.
  if (text[0] == '0' && text.size() > 1) return fail;
  int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
  // An overflow such as "9223372036854775808" is reported in ec. Trailing characters are not:
  // "1e3" parses as 1 with end at the "e", so end must also reach the end of the text.
  if (ec != std::errc() || end != text.data() + text.size()) return fail;
  if (value == 0 && !allow_empty) return fail;
  return value;
}

std::string PersonalOrigin(std::string_view address) {
  // The split of host:port with the usual rules: a bracketed host may hold
  // colons, a bare one may not.
  std::string_view host, port;
  // For "[::1]:8443" the closing bracket is at index 4, so the host is the three characters "::1"
  // and the port starts at index 6. "[::1]" has nothing after the bracket and is refused.
  if (!address.empty() && address.front() == '[') {
    auto close = address.find(']');
    if (close == std::string_view::npos || close + 1 >= address.size() ||
        address[close + 1] != ':') {
      return "";
    }
    host = address.substr(1, close - 1);
    port = address.substr(close + 2);
    if (port.find_first_of("[]") != std::string_view::npos) return "";
  } else {
    // The last colon separates the port, so "::1:443" gives the host "::1", which the colon check
    // below refuses for want of brackets.
    auto colon = address.rfind(':');
    if (colon == std::string_view::npos) return "";
    host = address.substr(0, colon);
    port = address.substr(colon + 1);
    if (host.find(':') != std::string_view::npos) return "";  // too many colons
    if (host.find_first_of("[]") != std::string_view::npos) return "";
    if (port.find_first_of("[]") != std::string_view::npos) return "";
  }
  if (host.empty()) return "";
  std::string origin = "https://";
  // Only the bracketed branch can deliver a host with a colon, and it stripped the brackets, so
  // they are put back here.
  if (host.find(':') != std::string_view::npos) {
    origin += "[";
    origin += host;
    origin += "]";
  } else {
    origin += host;
  }
  if (port != "443") {
    origin += ":";
    origin += port;
  }
  return origin;
}

std::string DesktopStamp(const google::protobuf::Timestamp* ts) {
  if (ts == nullptr) return "";
  const int64_t seconds = ts->seconds();
  const int32_t nanos = ts->nanos();
  // This range also keeps the year within the four digits of the format below.
  if (seconds < kMinTimestampSeconds || seconds > kMaxTimestampSeconds || nanos < 0 ||
      nanos > 999'999'999) {
    return "";
  }
  using namespace std::chrono;
  const sys_seconds instant{std::chrono::seconds(seconds)};
  // Rounding down rather than toward zero matters before 1970: second -1 falls on 1969-12-31 and
  // leaves 23:59:59 as a non-negative time of day.
  const auto day = floor<days>(instant);
  const year_month_day ymd{day};
  const hh_mm_ss hms{instant - day};
  char buf[64];
  int n =
      std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(ymd.year()),
                    static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                    static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                    static_cast<int>(hms.seconds().count()));
  std::string out(buf, n);
  if (nanos > 0) {
    char frac[16];
    // Padding to nine digits keeps the place value: 120000000 is cut to "12", and 1 stays
    // "000000001". As nanos is above 0 here, some digit always survives the trimming.
    std::snprintf(frac, sizeof frac, "%09d", nanos);
    std::string digits(frac);
    while (!digits.empty() && digits.back() == '0') digits.pop_back();
    out += "." + digits;
  }
  out += "Z";
  return out;
}

bool TimestampAfter(const google::protobuf::Timestamp& ts,
                    std::chrono::system_clock::time_point now) {
  using namespace std::chrono;
  const auto since_epoch = now.time_since_epoch();
  // Rounding down keeps the remainder between 0 and 999,999,999 even before 1970, the way a
  // protocol timestamp counts its nanos. Equal times are not "after".
  const auto whole = floor<seconds>(since_epoch);
  const int64_t now_seconds = whole.count();
  const int64_t now_nanos = duration_cast<nanoseconds>(since_epoch - whole).count();
  return ts.seconds() > now_seconds || (ts.seconds() == now_seconds && ts.nanos() > now_nanos);
}

std::string NewDeviceId() {
  uuid_t id;
  uuid_generate_random(id);
  // The text form is 36 characters plus the terminating null.
  char text[37];
  uuid_unparse_lower(id, text);
  return text;
}

std::string Decimal(int64_t value) { return std::to_string(value); }

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    // Only the text is lowered, so a prefix containing a capital letter could never match.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

}  // namespace chat
