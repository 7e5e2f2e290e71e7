/*
 * Checks the upload rules with tables that place accepted inputs beside close variants that must
 * be refused. Many refused rows break a single rule, so dropping that rule from the code makes a
 * row fail. The cases cover the choice of limit, the base64 length arithmetic, canonical decoding,
 * the shape of storage addresses, and the merging and refusal of headers. No test needs a network
 * or shared setup.
 */
#include "desktop-app/internal/chat/media/upload_checks.h"

#include <gtest/gtest.h>

#include <string>

namespace chat {
namespace {

using namespace std::string_literals;

TEST(DesktopUploadPolicy, Table) {
  struct Case {
    const char* name;
    const char* type;
    const char* effective;
    uint64_t max;
  };
  // "archive.zip.txt" and "zip" guard the suffix match: the dot is required and the match must be
  // at the end. The .bin row shows that a ZIP type wins without any help from the name.
  const Case cases[] = {
      {"archive.ZIP", "", "application/zip", kMaxZipUploadBytes},
      {"archive.zip", "application/octet-stream", "application/zip", kMaxZipUploadBytes},
      {"archive.bin", "application/zip", "application/zip", kMaxZipUploadBytes},
      {"a.zip", "application/x-zip-compressed", "application/x-zip-compressed", kMaxZipUploadBytes},
      // The type is compared exactly: another spelling is not a ZIP.
      {"archive.zip", "Application/Zip", "Application/Zip", kMaxUploadBytes},
      {"archive.zip", "text/plain", "text/plain", kMaxUploadBytes},
      {"archive.zip.txt", "", "", kMaxUploadBytes},
      {"zip", "", "", kMaxUploadBytes},
      {"photo.png", "image/png", "image/png", kMaxUploadBytes},
  };
  for (const Case& c : cases) {
    UploadPolicy policy = DesktopUploadPolicy(c.name, c.type);
    EXPECT_EQ(policy.media_type, c.effective) << c.name << " " << c.type;
    EXPECT_EQ(policy.max_bytes, c.max) << c.name << " " << c.type;
    // The text must change together with the limit, or a user would be told the wrong maximum.
    EXPECT_EQ(policy.size_text,
              c.max == kMaxZipUploadBytes ? texts::kZipUploadSize : texts::kUploadSize);
  }
}

TEST(Base64Length, LimitsOfThePolicy) {
  // (20971520 + 2) / 3 rounds down to 6990507 groups, times four characters.
  EXPECT_EQ(Base64Length(kMaxUploadBytes), 27962028u);
  // 49999999 + 2 divides by 3 exactly: 16666667 groups, so the last one is full only after
  // padding.
  EXPECT_EQ(Base64Length(kMaxZipUploadBytes), 66666668u);
  EXPECT_EQ(Base64Length(0), 0u);
  EXPECT_EQ(Base64Length(1), 4u);
  EXPECT_EQ(Base64Length(3), 4u);
  EXPECT_EQ(Base64Length(4), 8u);
}

TEST(DecodeStrictBase64, Table) {
  struct Case {
    const char* text;
    std::optional<std::string> decoded;
  };
  // In "Zh==" the digit h is 33, binary 100001, and its low four bits are left over and not zero;
  // g is 32 and leaves zeros. In "Zm9=" the digit 9 is 61, binary 111101, which leaves 01. Both
  // would otherwise decode to the same bytes as the accepted spellings.
  const Case cases[] = {
      {"", ""s},
      {"Zg==", "f"s},
      {"Zm8=", "fo"s},
      {"Zm9v", "foo"s},
      {"Zm9vYg==", "foob"s},
      {"AAD/+w==", "\0\0\xFF\xFB"s},
      {"iVBORw0KGgo=", "\x89PNG\r\n\x1A\n"s},
      {"Zg", std::nullopt},        // padding missing
      {"Zg=", std::nullopt},       // length not a multiple of four
      {"Zh==", std::nullopt},      // unused bits set
      {"Zm9=", std::nullopt},      // unused bits set
      {"Zg==Zg==", std::nullopt},  // padding in the middle
      {"Z===", std::nullopt},
      {"====", std::nullopt},
      {"Zm9v\n", std::nullopt},  // line break
      {"Zm 9v", std::nullopt},
      {"Zm9v\r\nYg==", std::nullopt},
      {"Zm-_", std::nullopt},  // the URL alphabet
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DecodeStrictBase64(c.text), c.decoded) << '"' << c.text << '"';
  }
  // This needs a std::string, as a C string would stop at the first NUL and pass as "Zm9v". The
  // length of 8 is a multiple of four, so the alphabet check has to refuse it.
  EXPECT_EQ(DecodeStrictBase64("Zm9v\0\0\0\0"s), std::nullopt);
}

TEST(ValidStorageUpload, Table) {
  struct Case {
    const char* url;
    bool valid;
  };
  // Some rows isolate one rule. "bucket.s3.evil-amazonaws.com" has four labels and "s3" in second
  // place, so the dot before the domain decides. "bucket.s3..amazonaws.com" fails just for its
  // empty label. The row with "@" in path and query must pass, while "@" before the first slash
  // must not.
  const Case cases[] = {
      {"https://bucket.s3.us-east-1.amazonaws.com/key?X-Amz-Signature=ab", true},
      {"https://bucket.s3-eu-west-1.amazonaws.com/key", true},
      {"HTTPS://Bucket.S3.US-EAST-1.AMAZONAWS.COM/key", true},
      {"https://bucket.s3.amazonaws.com/key", true},
      {"https://bucket.s3.us-east-1.amazonaws.com:443/key", true},
      {"https://bucket.s3.us-east-1.amazonaws.com", true},
      {"https://bucket.s3.us-east-1.amazonaws.com/a@b/c?d=e@f", true},
      {"http://bucket.s3.us-east-1.amazonaws.com/key", false},
      {"https://bucket.s3.us-east-1.amazonaws.com:8443/key", false},
      {"https://bucket.s3.us-east-1.amazonaws.com:0443/key", false},
      {"https://user@bucket.s3.us-east-1.amazonaws.com/key", false},
      {"https://user:pw@bucket.s3.us-east-1.amazonaws.com/key", false},
      {"https://bucket.s3.us-east-1.amazonaws.com/key#part", false},
      {"https://s3.us-east-1.amazonaws.com/bucket/key", false},  // path style
      {"https://my.bucket.s3.us-east-1.amazonaws.com/key", false},
      {"https://s3.amazonaws.com/key", false},
      {"https://bucket.s3x.us-east-1.amazonaws.com/key", false},
      {"https://bucket.s3.us-east-1.amazonaws.com.evil.example/key", false},
      {"https://bucket.s3.evil-amazonaws.com/key", false},
      {"https://bucket.s3.us-east-1.amazonaws.com\\@evil.example/", false},
      {"https://evil.example\\.bucket.s3.us-east-1.amazonaws.com/", false},
      {"https://bucket.s3..amazonaws.com/key", false},
      {"https://bucket.s3.us-east-1.amazonaws.com/ke y", false},
      {"https://bucket.s3.us-east-1.amazonaws.com/key\r\nHost: evil", false},
      {"https:bucket.s3.us-east-1.amazonaws.com/key", false},
      {"bucket.s3.us-east-1.amazonaws.com/key", false},
      {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ValidStorageUpload(c.url), c.valid) << c.url;
  }
}

TEST(StorageHeaders, AllowListAndReplacement) {
  // The map orders names by byte value, so "X-Amz-Meta-Id" is visited before "content-type". The
  // latter still ends up first in the result, because it takes over the slot of the initial
  // header. The empty value is accepted.
  auto headers = StorageHeaders(
      "image/png", {{"X-Amz-Meta-Id", "7"}, {"content-type", "image/x-png"}, {"x-amz-acl", ""}});
  ASSERT_TRUE(headers.has_value());
  // In name order, the "content-type" entry replacing the media type.
  const net::HttpHeaders want = {
      {"content-type", "image/x-png"}, {"X-Amz-Meta-Id", "7"}, {"x-amz-acl", ""}};
  // Order and letter case of the names are compared exactly, so this also pins the spelling taken
  // from the entry.
  EXPECT_EQ(*headers, want);

  headers = StorageHeaders("text/plain", {});
  ASSERT_TRUE(headers.has_value());
  // Without entries, the given media type goes out under the default spelling.
  EXPECT_EQ(*headers, (net::HttpHeaders{{"Content-Type", "text/plain"}}));
}

TEST(StorageHeaders, RefusesAnswersThatWouldAddTheirOwnHeaders) {
  // "x-amz" is one character short of the required prefix, and "Content-Typo" has the same length
  // as the allowed name. The NUL row uses the s suffix so that the value is not cut at "1". In the
  // last row one bad name refuses the whole set, although the other entry is acceptable.
  const std::map<std::string, std::string> refused[] = {
      {{"Cache-Control", "no-cache"}},
      {{"Authorization", "AWS4 x"}},
      {{"x-amz", "1"}},
      {{"Content-Typo", "a/b"}},
      {{"x-amz-meta-a", "1\r\nAuthorization: x"}},
      {{"x-amz-meta-a", "1\nX-Evil: y"}},
      {{"x-amz-meta-a", "1\rX-Evil: y"}},
      {{"x-amz-meta-a", "1\0two"s}},
      {{"Content-Type", "a/b\r\nHost: evil"}},
      {{"x-amz-meta-a\r\nX-Evil", "y"}},
      {{"x-amz-meta a", "1"}},
      {{"x-amz-meta:a", "1"}},
      {{"x-amz-meta-\xC3\xA9", "1"}},
      {{"x-amz-ok", "1"}, {"x-amz-bad\n", "2"}},
  };
  for (const auto& upload_headers : refused) {
    // The message prints the first name in map order, which identifies the row.
    EXPECT_FALSE(StorageHeaders("a/b", upload_headers).has_value())
        << upload_headers.begin()->first;
  }
}

}  // namespace
}  // namespace chat
