// RFC 3339 times from the page (invitation expiries). Whatever parses is an
// instant of years 1 to 9999 with a valid nanosecond count, and the text the
// records write for it parses back to the same instant.
#include <google/protobuf/timestamp.pb.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "desktop-app/internal/chat/base/helpers.h"
#include "desktop-app/internal/chat/records/community_records.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto ts = chat::ParseRFC3339(text);
  if (!ts) return 0;
  if (ts->seconds() < chat::kMinTimestampSeconds || ts->seconds() > chat::kMaxTimestampSeconds ||
      ts->nanos() < 0 || ts->nanos() > 999999999) {
    std::abort();
  }
  auto again = chat::ParseRFC3339(chat::DesktopStamp(&*ts));
  if (!again || again->seconds() != ts->seconds() || again->nanos() != ts->nanos()) std::abort();
  return 0;
}
