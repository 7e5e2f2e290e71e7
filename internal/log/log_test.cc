/*
 * Checks the log line's text for a fixed moment in a fixed time zone.
 */
#include "internal/log/log.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

TEST(FormatLogLine, LocalTimePrefixAndOneLine) {
  // The zone must be set before formatting, and tzset makes it take effect, since localtime_r need
  // not reread TZ.
  setenv("TZ", "Europe/Berlin", 1);
  tzset();
  // 2024-01-02T03:04:05Z is 04:04:05 in Berlin (winter time).
  const std::time_t when = 1704164645;
  struct Case {
    const char* message;
    const char* want;
  } cases[] = {
      {"CORVAMESH_API_ADDRESS must be host:port",
       "2024/01/02 04:04:05 CORVAMESH_API_ADDRESS must be host:port"},
      {"two\nlines\r", "2024/01/02 04:04:05 two lines "},
      {"", "2024/01/02 04:04:05 "},
  };
  for (const Case& c : cases) EXPECT_EQ(corva::FormatLogLine(when, c.message), c.want);
}

}  // namespace
