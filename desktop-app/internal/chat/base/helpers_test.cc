/*
 * Pins the parsers and formatters with tables of input and expected result, mostly at the edges
 * where a value stops being accepted. Failure messages name the input, so a broken row can be
 * found without a debugger. The device id is random, so it is checked by its shape and by
 * comparing two of them.
 */
#include "desktop-app/internal/chat/base/helpers.h"

#include <google/protobuf/timestamp.pb.h>
#include <gtest/gtest.h>

#include <optional>
#include <regex>

namespace chat {
namespace {

TEST(WorkspaceNumberTest, Table) {
  struct Case {
    std::string text;
    bool allow_empty;
    std::optional<int64_t> want;  // nullopt: rejected
  };
  // The long numbers are the largest signed 64-bit value, the one after it, and 2 to the power 64,
  // which would wrap to 0 in unsigned arithmetic. Several rows come in pairs to show that
  // allow_empty admits empty text and "0" but does not loosen the form: "007" and "00" stay
  // refused.
  const std::vector<Case> cases = {
      {"1", false, 1},
      {"42", false, 42},
      {"9223372036854775807", false, INT64_MAX},
      {"9223372036854775808", false, std::nullopt},
      {"18446744073709551616", false, std::nullopt},
      {"007", false, std::nullopt},
      {"007", true, std::nullopt},
      {"+1", false, std::nullopt},
      {"-1", false, std::nullopt},
      {"-0", true, std::nullopt},
      {" 1", false, std::nullopt},
      {"1 ", false, std::nullopt},
      {"1e3", false, std::nullopt},
      {"0x1", false, std::nullopt},
      {"１", false, std::nullopt},  // a full-width digit
      {"0", false, std::nullopt},
      {"", false, std::nullopt},
      {"0", true, 0},
      {"", true, 0},
      {"00", true, std::nullopt},
      {"15", true, 15},
  };
  for (const auto& c : cases) {
    auto got = WorkspaceNumber(c.text, c.allow_empty);
    // This asks whether a value is expected, not whether it is nonzero, so the rows that want 0
    // take the success branch.
    if (c.want) {
      ASSERT_TRUE(got) << "'" << c.text << "' allow_empty=" << c.allow_empty;
      EXPECT_EQ(*got, *c.want) << c.text;
    } else {
      ASSERT_FALSE(got) << "'" << c.text << "' allow_empty=" << c.allow_empty;
      EXPECT_EQ(got.error().text(), "Invalid identifier or page cursor");
    }
  }
}

TEST(PersonalOriginTest, Table) {
  // The accepted rows show port 443 dropped, other ports kept and IPv6 hosts bracketed again. The
  // refused ones lack a port or a host, leave an IPv6 host bare, or have something other than a
  // colon after the bracket.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"h:443", "https://h"},
      {"h:8443", "https://h:8443"},
      {"api.corvamesh.com:443", "https://api.corvamesh.com"},
      {"[::1]:443", "https://[::1]"},
      {"[::1]:8443", "https://[::1]:8443"},
      {"127.0.0.1:50051", "https://127.0.0.1:50051"},
      {"h", ""},
      {":443", ""},
      {"[]:443", ""},
      {"::1:443", ""},
      {"[::1]", ""},
      {"[::1]x:443", ""},
      {"", ""},
  };
  for (const auto& [address, want] : cases) {
    EXPECT_EQ(PersonalOrigin(address), want) << address;
  }
}

TEST(DesktopStampTest, Table) {
  struct Case {
    int64_t seconds;
    int32_t nanos;
    std::string want;
  };
  // The row with second -1 and half a second of nanos gives 23:59:59.5, because nanos count
  // forward even before 1970. Both ends of the valid range are paired with the second just outside
  // it, and nanos are tried one step beyond either limit.
  const std::vector<Case> cases = {
      {1'500'000'000, 0, "2017-07-14T02:40:00Z"},
      {1'500'000'000, 120'000'000, "2017-07-14T02:40:00.12Z"},
      {1'500'000'000, 250'000'000, "2017-07-14T02:40:00.25Z"},
      {1'500'000'000, 1, "2017-07-14T02:40:00.000000001Z"},
      {1'500'000'000, 999'999'999, "2017-07-14T02:40:00.999999999Z"},
      {0, 0, "1970-01-01T00:00:00Z"},
      {-1, 500'000'000, "1969-12-31T23:59:59.5Z"},
      {-62135596800, 0, "0001-01-01T00:00:00Z"},
      {253402300799, 0, "9999-12-31T23:59:59Z"},
      {-62135596801, 0, ""},
      {253402300800, 0, ""},
      {1'500'000'000, -1, ""},
      {1'500'000'000, 1'000'000'000, ""},
  };
  for (const auto& c : cases) {
    google::protobuf::Timestamp ts;
    ts.set_seconds(c.seconds);
    ts.set_nanos(c.nanos);
    EXPECT_EQ(DesktopStamp(&ts), c.want) << c.seconds << "s " << c.nanos << "ns";
  }
  EXPECT_EQ(DesktopStamp(nullptr), "");
}

TEST(StartsWithNoCaseTest, Table) {
  struct Case {
    std::string_view text, prefix;
    bool want;
  };
  // The last row compares the UTF-8 bytes of a capital and a small accented e: only A-Z is folded,
  // so they differ.
  const Case cases[] = {
      {"https://a", "https://", true},
      {"HTTPS://a", "https://", true},
      {"HtTpS://", "https://", true},
      {"https:/", "https://", false},
      {"http://a", "https://", false},
      {"", "", true},
      {"x", "", true},
      {"URN:UUID:1", "urn:uuid:", true},
      {"urn-uuid:1", "urn:uuid:", false},
      {"\xc3\x89tat", "\xc3\xa9", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StartsWithNoCase(c.text, c.prefix), c.want) << c.text << " " << c.prefix;
  }
}

TEST(NewDeviceIDTest, VersionFourAndFresh) {
  // The fixed 4 is the version digit, and the class 8, 9, a or b holds the variant bits of a
  // random UUID.
  const std::regex v4("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  std::string a = NewDeviceId(), b = NewDeviceId();
  EXPECT_TRUE(std::regex_match(a, v4)) << a;
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace chat
