// The interface font the page is told to name: the family WebKit reads
// from GTK's font name, and whether fonts of that family are installed.
#include "desktop-app/shell/interface_font.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "desktop-app/shell/font_test_support.h"

namespace shell {
namespace {

TEST(InterfaceFont, TheFamilyIsTheFontNameWithoutItsSize) {
  const struct {
    const char* font_name;
    const char* family;
  } cases[] = {
      {"Cantarell 11", "Cantarell"},
      {"Adwaita Sans 11", "Adwaita Sans"},
      // WebKit drops only the last word: a style word stays in the family,
      // which then names no installed family.
      {"Noto Sans Bold 10", "Noto Sans Bold"},
      {"Cantarell", "Cantarell"},
      // No name: WebKit asks for "Sans".
      {"", "Sans"},
  };
  for (const auto& c : cases) EXPECT_EQ(SystemUiFamily(c.font_name), c.family) << c.font_name;
}

TEST(InterfaceFont, OnlyAFamilyOfThatVeryNameCountsAsInstalled) {
  const std::string installed = testing::AnInstalledFontFamily();
  ASSERT_FALSE(installed.empty()) << "no fonts installed";
  EXPECT_TRUE(FamilyInstalled(installed));
  std::string shouted = installed;
  for (char& c : shouted) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(FamilyInstalled(shouted)) << "family names are compared without regard to case";

  // Names that fontconfig resolves through its aliases, and a font that is
  // not there: none is a family of its own.
  for (const char* name :
       {"Sans", "sans-serif", "system-ui", "monospace", "No Such Family Anywhere", ""}) {
    EXPECT_FALSE(FamilyInstalled(name)) << name;
  }
}

}  // namespace
}  // namespace shell
