// The content limit of a message, a thread reply and an edit: valid UTF-8 of
// at most 40000 bytes, holding more than white space.
//
// All functions are pure and thread-safe.
#ifndef CORVAMESH_INTERNAL_MESSAGECONTENT_MESSAGECONTENT_H_
#define CORVAMESH_INTERNAL_MESSAGECONTENT_MESSAGECONTENT_H_

#include <cstddef>
#include <string_view>

namespace messagecontent {

// The most bytes that one message text may hold. Bytes, not characters: the
// service stores the text as UTF-8 and limits its encoded size.
inline constexpr size_t kMaxBytes = 40000;

// True when `text` is well-formed UTF-8: shortest-form sequences of scalar
// values (no surrogates, nothing above U+10FFFF, no stray continuation
// bytes, no truncated sequence at the end).
bool ValidUTF8(std::string_view text);

// True when `text` is valid UTF-8 of at most kMaxBytes bytes. Blank text
// fits; callers test Blank first.
bool Fits(std::string_view text);

// The number of Unicode code points of `text`, for the limits that count
// characters. Each byte that does not start a well-formed sequence counts as
// one, as it shows as one replacement character.
size_t CodePoints(std::string_view text);

// `text` without the white space at either end. White space is the Unicode
// White_Space set (the ASCII tab, line feed, vertical tab, form feed,
// carriage return and space, U+0085, U+00A0, U+1680, U+2000 to U+200A,
// U+2028, U+2029, U+202F, U+205F and U+3000). Bytes that are not valid
// UTF-8 are never white space.
std::string_view TrimSpace(std::string_view text);

// True when `text` is empty after TrimSpace.
inline bool Blank(std::string_view text) { return TrimSpace(text).empty(); }

// True when `text` is non-empty and equals TrimSpace of itself.
inline bool Trimmed(std::string_view text) {
  return !text.empty() && TrimSpace(text).size() == text.size();
}

}  // namespace messagecontent

#endif  // CORVAMESH_INTERNAL_MESSAGECONTENT_MESSAGECONTENT_H_
