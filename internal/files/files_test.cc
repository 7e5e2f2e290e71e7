#include "internal/files/files.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace corva {
namespace {

// Whether a folder is the user's to change, as its own permissions say:
// root may write in a folder whose owner may not, but a program installed
// there is not the user's to replace.
TEST(Files, WritableByUser) {
  std::string templ = std::filesystem::current_path().string() + "/corva-files-XXXXXX";
  ASSERT_NE(::mkdtemp(templ.data()), nullptr);
  const std::string dir = templ;
  struct Case {
    const char* name;
    mode_t mode;
    bool writable;
  } cases[] = {
      {"own, writable", 0755, true},
      {"own, private", 0700, true},
      {"own, read-only (as a package leaves it)", 0555, false},
      {"own, no search", 0600, false},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(::chmod(dir.c_str(), c.mode), 0);
    EXPECT_EQ(WritableByUser(dir), c.writable) << c.name;
  }
  ASSERT_EQ(::chmod(dir.c_str(), 0700), 0);
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(dir.c_str(), 4242, 4242), 0);
    EXPECT_FALSE(WritableByUser(dir)) << "another user's";
    ASSERT_EQ(::chown(dir.c_str(), 0, 0), 0);
  }
  EXPECT_FALSE(WritableByUser(dir + "/missing"));
  EXPECT_FALSE(WritableByUser("/proc/self/status")) << "not a folder";
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace corva
