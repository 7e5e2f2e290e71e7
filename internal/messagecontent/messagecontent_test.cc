#include "internal/messagecontent/messagecontent.h"

#include <gtest/gtest.h>

#include <string>

namespace messagecontent {
namespace {

TEST(ValidUTF8, Table) {
  struct Case {
    std::string text;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"plain", true},
      {"\xC3\xA9", true},           // é
      {"\xE2\x82\xAC", true},       // €
      {"\xF0\x9F\x98\x80", true},   // 😀
      {"\xF4\x8F\xBF\xBF", true},   // U+10FFFF
      {"\xEF\xBF\xBF", true},       // U+FFFF, a noncharacter but a scalar value
      {"\x80", false},              // stray continuation
      {"\xC3", false},              // truncated
      {"a\xE2\x82", false},         // truncated at the end
      {"\xC0\xAF", false},          // overlong "/"
      {"\xE0\x80\xAF", false},      // overlong three-byte
      {"\xF0\x80\x80\xAF", false},  // overlong four-byte
      {"\xED\xA0\x80", false},      // surrogate U+D800
      {"\xED\xBF\xBF", false},      // surrogate U+DFFF
      {"\xF4\x90\x80\x80", false},  // above U+10FFFF
      {"\xF5\x80\x80\x80", false},
      {"\xFF", false},
      {"\xC3\x28", false},             // lead without continuation
      {std::string("a\0b", 3), true},  // NUL is a scalar value
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ValidUTF8(c.text), c.valid) << testing::PrintToString(c.text);
  }
}

TEST(Fits, CountsBytesNotCharacters) {
  EXPECT_TRUE(Fits(std::string(kMaxBytes, 'a')));
  EXPECT_FALSE(Fits(std::string(kMaxBytes + 1, 'a')));
  // 13333 three-byte characters are 39999 bytes; one more is over.
  std::string euros;
  for (int i = 0; i < 13333; ++i) euros += "\xE2\x82\xAC";
  EXPECT_TRUE(Fits(euros));
  EXPECT_TRUE(Fits(euros + "a"));
  EXPECT_FALSE(Fits(euros + "\xE2\x82\xAC"));
  EXPECT_FALSE(Fits("ok\xFF"));
}

TEST(TrimSpace, Table) {
  struct Case {
    std::string text;
    std::string trimmed;
  };
  const Case cases[] = {
      {"", ""},
      {"  \t\r\n", ""},
      {" a b ", "a b"},
      {"\xC2\xA0x\xC2\xA0", "x"},          // no-break space
      {"\xE3\x80\x80x\xE2\x80\xA8", "x"},  // ideographic space, line separator
      {"\xE2\x80\x8Ax\xE2\x80\x80", "x"},  // hair space, en quad
      {"\xC2\x85x", "x"},                  // next line
      {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},  // zero-width space is not white space
      {"\xFFx ", "\xFFx"},                 // an invalid byte is not white space
      {" \xA0", "\xA0"},                   // a lone continuation byte stays
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TrimSpace(c.text), c.trimmed) << testing::PrintToString(c.text);
  }
  EXPECT_TRUE(Blank("\xE3\x80\x80 "));
  EXPECT_FALSE(Blank("."));
  EXPECT_TRUE(Trimmed("abc"));
  EXPECT_FALSE(Trimmed(""));
  EXPECT_FALSE(Trimmed(" abc"));
  EXPECT_FALSE(Trimmed("abc\n"));
}

TEST(CodePoints, Table) {
  struct Case {
    std::string text;
    size_t count;
  };
  const Case cases[] = {
      {"", 0},
      {"abc", 3},
      {"\xC3\xA9t\xC3\xA9", 3},             // two-byte characters
      {"\xE4\xB8\xAD\xF0\x9F\x98\x80", 2},  // three and four bytes
      // Each byte that does not start a well-formed sequence counts as one.
      {"\x80\x80", 2},          // stray continuation bytes
      {"\xE4\xB8", 2},          // a truncated sequence
      {"\xC0\xAF", 2},          // an overlong form
      {"\xED\xA0\x80", 3},      // a surrogate
      {"\xF4\x90\x80\x80", 4},  // above U+10FFFF
      {"\xFF"
       "a\xC3\xA9",
       3},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CodePoints(c.text), c.count) << testing::PrintToString(c.text);
  }
}

}  // namespace
}  // namespace messagecontent
