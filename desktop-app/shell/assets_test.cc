/*
 * Looks paths up in kTestAssets, a table defined outside this file, so the paths, types and bytes
 * expected here must stay in step with its entries.
 */
#include "desktop-app/shell/assets.h"

#include <gtest/gtest.h>

namespace shell {
extern const AssetTable kTestAssets;
namespace {

TEST(AssetTable, FindsFilesWithTheirTypes) {
  struct Case {
    const char* request;
    const char* path;  // nullptr: not found
    const char* mime;
  } cases[] = {
      {"/", "/index.html", "text/html; charset=utf-8"},
      {"", "/index.html", "text/html; charset=utf-8"},
      {"/index.html?token=x#top", "/index.html", "text/html; charset=utf-8"},
      {"/page.js", "/page.js", "text/javascript; charset=utf-8"},
      {"/%70age.js", "/page.js", "text/javascript; charset=utf-8"},
      {"/data.json", "/data.json", "application/json"},
      {"/missing.js", nullptr, nullptr},
      {"/../page.js", nullptr, nullptr},
      {"/x/../page.js", nullptr, nullptr},
      {"/%2e%2e/page.js", nullptr, nullptr},
      {"/page.js%", nullptr, nullptr},
      {"/page.js%zz", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    auto found = kTestAssets.Find(c.request);
    if (c.path == nullptr) {
      EXPECT_FALSE(found) << c.request;
      continue;
    }
    // A miss ends the test here, because the next lines read through the optional.
    ASSERT_TRUE(found) << c.request;
    EXPECT_EQ(found->path, c.path);
    EXPECT_EQ(found->mime, c.mime);
  }
  auto json = kTestAssets.Find("/data.json");
  ASSERT_TRUE(json);
  EXPECT_EQ(json->bytes, "{\"hello\":\"json\"}\n");
}

}  // namespace
}  // namespace shell

namespace shell {
namespace {

// The expected file holds the values 0 to 255 twice, so zero bytes, quotes and bytes above 127
// must all come through, and the length must not end at the first zero.
TEST(AssetTable, BinaryBytesSurviveEmbedding) {
  auto bin = kTestAssets.Find("/bytes.bin");
  ASSERT_TRUE(bin);
  EXPECT_EQ(bin->mime, "application/octet-stream");
  ASSERT_EQ(bin->bytes.size(), 512u);
  for (size_t i = 0; i < bin->bytes.size(); ++i) {
    // Where char is signed, the byte 0x80 would compare as -128 instead of 128 without the cast.
    ASSERT_EQ(static_cast<unsigned char>(bin->bytes[i]), i % 256) << i;
  }
}

}  // namespace
}  // namespace shell
