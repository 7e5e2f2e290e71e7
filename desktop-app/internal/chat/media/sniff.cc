/*
 * Guesses a content type from the leading bytes of a buffer, and separately checks a written media
 * type and cuts it down to type and subtype. SniffContentType trims the input to
 * kSniffHeaderBytes, then runs pattern tables and hand-written format checks in a fixed order
 * where the first answer wins; a scan for binary bytes decides what is left. ParseMediaType drives
 * MediaTypeReader, a cursor that moves forward and gives up at the first piece that does not fit.
 * Nothing here keeps state between calls.
 */
#include "desktop-app/internal/chat/media/sniff.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "desktop-app/internal/chat/base/helpers.h"

namespace chat {
namespace {

using namespace std::string_view_literals;

// One row of the standard's pattern tables: the input (after the ignored
// leading bytes) matches when, byte by byte, input & mask == pattern.
struct Pattern {
  // pattern and mask must have the same length, because Matches indexes the mask by the pattern's
  // positions. Rows are written with the sv suffix so that embedded NUL bytes count towards the
  // length.
  std::string_view pattern;
  std::string_view mask;
  bool skip_whitespace;  // the row ignores leading whitespace bytes
  std::string_view type;
};

bool IsWhitespaceByte(uint8_t b) {
  return b == 0x09 || b == 0x0A || b == 0x0C || b == 0x0D || b == 0x20;
}

// Tab, LF, FF, CR and ESC (0x1B) fall in the gaps between these ranges and count as text. So does
// every byte from 0x20 up, which lets UTF-8 through.
bool IsBinaryDataByte(uint8_t b) {
  return b <= 0x08 || b == 0x0B || (b >= 0x0E && b <= 0x1A) || (b >= 0x1C && b <= 0x1F);
}

// The cast keeps bytes from 0x80 up positive where char is signed. There is no bounds check, so
// callers test the length first.
uint8_t At(std::string_view s, size_t i) { return static_cast<uint8_t>(s[i]); }

bool Matches(std::string_view input, const Pattern& row) {
  if (input.size() < row.pattern.size()) return false;
  size_t s = 0;
  if (row.skip_whitespace) {
    while (s < input.size() && IsWhitespaceByte(At(input, s))) ++s;
  }
  for (size_t p = 0; p < row.pattern.size(); ++p, ++s) {
    // Skipped whitespace moves s ahead of p, so the size test at the top does not cover this read.
    if (s >= input.size()) return false;
    // A zero mask byte with a zero pattern byte accepts any input, which is how the RIFF and FORM
    // rows step over four size bytes.
    if ((At(input, s) & At(row.mask, p)) != At(row.pattern, p)) return false;
  }
  return true;
}

// Table order is the priority. The returned view points at a string literal, so it stays valid
// after the call.
std::optional<std::string_view> FirstMatch(std::string_view input, const auto& table) {
  for (const Pattern& row : table) {
    if (Matches(input, row)) return row.type;
  }
  return std::nullopt;
}

// The rows that need no scriptable sniffing: PostScript and the byte-order
// marks.
constexpr std::array kTextPatterns = {
    Pattern{"%!PS-Adobe-"sv, "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"sv, false,
            "application/postscript"sv},
    Pattern{"\xFE\xFF\x00\x00"sv, "\xFF\xFF\x00\x00"sv, false, "text/plain"sv},
    Pattern{"\xFF\xFE\x00\x00"sv, "\xFF\xFF\x00\x00"sv, false, "text/plain"sv},
    Pattern{"\xEF\xBB\xBF\x00"sv, "\xFF\xFF\xFF\x00"sv, false, "text/plain"sv},
};

constexpr std::array kImagePatterns = {
    Pattern{"\x00\x00\x01\x00"sv, "\xFF\xFF\xFF\xFF"sv, false, "image/x-icon"sv},
    Pattern{"\x00\x00\x02\x00"sv, "\xFF\xFF\xFF\xFF"sv, false, "image/x-icon"sv},
    Pattern{"BM"sv, "\xFF\xFF"sv, false, "image/bmp"sv},
    Pattern{"GIF87a"sv, "\xFF\xFF\xFF\xFF\xFF\xFF"sv, false, "image/gif"sv},
    Pattern{"GIF89a"sv, "\xFF\xFF\xFF\xFF\xFF\xFF"sv, false, "image/gif"sv},
    Pattern{"RIFF\x00\x00\x00\x00WEBPVP"sv,
            "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF"sv, false, "image/webp"sv},
    Pattern{"\x89PNG\r\n\x1A\n"sv, "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"sv, false, "image/png"sv},
    Pattern{"\xFF\xD8\xFF"sv, "\xFF\xFF\xFF"sv, false, "image/jpeg"sv},
};

// Some literals are split because a hex escape takes every hex digit after it: "\x00AIFF" in one
// piece would read the A as part of the escape. WAVE needs no split, as W is no hex digit.
constexpr std::array kMediaPatterns = {
    Pattern{"FORM\x00\x00\x00\x00"
            "AIFF"sv,
            "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, false, "audio/aiff"sv},
    Pattern{"ID3"sv, "\xFF\xFF\xFF"sv, false, "audio/mpeg"sv},
    Pattern{"OggS\x00"sv, "\xFF\xFF\xFF\xFF\xFF"sv, false, "application/ogg"sv},
    Pattern{"MThd\x00\x00\x00\x06"sv, "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"sv, false, "audio/midi"sv},
    Pattern{"RIFF\x00\x00\x00\x00"
            "AVI "sv,
            "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, false, "video/avi"sv},
    Pattern{"RIFF\x00\x00\x00\x00WAVE"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv,
            false, "audio/wave"sv},
};

constexpr std::array kArchivePatterns = {
    Pattern{"\x1F\x8B\x08"sv, "\xFF\xFF\xFF"sv, false, "application/x-gzip"sv},
    Pattern{"PK\x03\x04"sv, "\xFF\xFF\xFF\xFF"sv, false, "application/zip"sv},
    Pattern{"Rar!\x1A\x07\x00"sv, "\xFF\xFF\xFF\xFF\xFF\xFF\xFF"sv, false,
            "application/x-rar-compressed"sv},
};

bool IsMP4(std::string_view s) {
  if (s.size() < 12) return false;
  const uint32_t box_size = (uint32_t{At(s, 0)} << 24) | (uint32_t{At(s, 1)} << 16) |
                            (uint32_t{At(s, 2)} << 8) | uint32_t{At(s, 3)};
  // The whole box must lie inside the header, which also keeps the brand reads below in range. A
  // size of 0x18 (24) gives compatible brands at offsets 16 and 20.
  if (s.size() < box_size || box_size % 4 != 0) return false;
  if (s.substr(4, 4) != "ftyp") return false;
  if (s.substr(8, 3) == "mp4") return true;
  // Skips the major brand's version; the compatible brands follow, four
  // bytes each, within the box.
  for (size_t read = 16; read < box_size; read += 4) {
    if (s.substr(read, 3) == "mp4") return true;
  }
  return false;
}

// The length of an EBML variable-size integer from its first byte: one
// more for each leading zero bit, at most 8.
size_t VintSize(std::string_view s, size_t at) {
  // The mask walks down from the top bit: 0x84 has it set and gives 1, while 0x42 has one leading
  // zero and gives 2.
  uint8_t mask = 0x80;
  size_t size = 1;
  while (size < 8 && size < s.size()) {
    if ((At(s, at) & mask) != 0) break;
    mask >>= 1;
    ++size;
  }
  return size;
}

bool IsWebM(std::string_view s) {
  if (s.size() < 4 || s.substr(0, 4) != "\x1A\x45\xDF\xA3"sv) return false;
  for (size_t iter = 4; iter < s.size() && iter < 38; ++iter) {
    if (iter + 1 < s.size() && At(s, iter) == 0x42 && At(s, iter + 1) == 0x82) {
      // The DocType element: its size, then "webm", possibly after zero
      // padding.
      iter += 2;
      if (iter >= s.size()) return false;
      iter += VintSize(s, iter);
      // At least five bytes must remain from here, so a buffer that ends right after "webm" is
      // refused.
      if (iter + 4 >= s.size()) return false;
      size_t at = iter;
      while (at < s.size() && At(s, at) == 0x00) ++at;
      if (s.substr(at, 4) == "webm") return true;
    }
  }
  return false;
}

// The standard's MP3 frame check, read as it is meant: two consecutive
// Layer III frame headers, the second where the first frame's size puts it.
// (Its text compares the size with "s - length" and joins the two sync
// tests with "and"; as written no input could ever match.)
bool MP3Header(std::string_view s, size_t at) {
  if (s.size() < at + 4) return false;
  if (At(s, at) != 0xFF || (At(s, at + 1) & 0xE0) != 0xE0) return false;
  // For a second byte of 0xFB the layer bits are 01, and 4 - 1 = 3 passes the last test. The tests
  // in between keep the indexes used by MP3FrameSize inside its tables.
  const int layer = (At(s, at + 1) & 0x06) >> 1;
  if (layer == 0) return false;
  if (((At(s, at + 2) & 0xF0) >> 4) == 15) return false;
  if (((At(s, at + 2) & 0x0C) >> 2) == 3) return false;
  return 4 - layer == 3;
}

// Call this only after MP3Header has accepted the same position; the table lookups rely on its
// checks.
size_t MP3FrameSize(std::string_view s, size_t at) {
  static constexpr std::array<uint32_t, 15> kMP3Rates = {0,      32000,  40000,  48000,  56000,
                                                         64000,  80000,  96000,  112000, 128000,
                                                         160000, 192000, 224000, 256000, 320000};
  static constexpr std::array<uint32_t, 15> kMP25Rates = {0,     8000,   16000,  24000,  32000,
                                                          40000, 48000,  56000,  64000,  80000,
                                                          96000, 112000, 128000, 144000, 160000};
  static constexpr std::array<uint32_t, 3> kSampleRates = {44100, 48000, 32000};
  const int version = (At(s, at + 1) & 0x18) >> 3;
  const int rate_index = (At(s, at + 2) & 0xF0) >> 4;  // below 15: checked by MP3Header
  const uint32_t bitrate = (version & 0x01) != 0 ? kMP25Rates[rate_index] : kMP3Rates[rate_index];
  const uint32_t freq = kSampleRates[(At(s, at + 2) & 0x0C) >> 2];  // below 3: checked
  const bool pad = (At(s, at + 2) & 0x02) != 0;
  const uint32_t scale = version == 1 ? 72 : 144;
  // The division drops the fraction. The largest result is 320000 * 144 / 32000 + 1 = 1441, so
  // even then the next four-byte header still fits in the 1445 bytes that are sniffed.
  return uint64_t{bitrate} * scale / freq + (pad ? 1 : 0);
}

bool IsMP3WithoutID3(std::string_view s) {
  if (!MP3Header(s, 0)) return false;
  const size_t skipped = MP3FrameSize(s, 0);
  // Rate index 0 gives a size of 0 or 1. Without the lower bound, size 0 would make the first
  // header confirm itself.
  if (skipped < 4 || skipped > s.size()) return false;
  return MP3Header(s, skipped);
}

}  // namespace

std::string SniffContentType(std::string_view bytes) {
  const std::string_view header = bytes.substr(0, std::min(bytes.size(), kSniffHeaderBytes));
  // Signatures go before the text scan because some hold no binary byte: "GIF87a" alone would
  // otherwise be text/plain. The byte-order marks must also come first, since UTF-16 text often
  // holds NUL bytes that the scan treats as binary.
  if (auto type = FirstMatch(header, kTextPatterns)) return std::string(*type);
  if (auto type = FirstMatch(header, kImagePatterns)) return std::string(*type);
  if (auto type = FirstMatch(header, kMediaPatterns)) return std::string(*type);
  if (IsMP4(header)) return "video/mp4";
  if (IsWebM(header)) return "video/webm";
  if (IsMP3WithoutID3(header)) return "audio/mpeg";
  if (auto type = FirstMatch(header, kArchivePatterns)) return std::string(*type);
  // Empty input has no binary byte, so it is answered as text/plain.
  if (std::none_of(header.begin(), header.end(),
                   [](char c) { return IsBinaryDataByte(static_cast<uint8_t>(c)); })) {
    return "text/plain";
  }
  return "application/octet-stream";
}

namespace {

bool IsTokenChar(char c) {
  const auto b = static_cast<unsigned char>(c);
  if (b <= 0x20 || b >= 0x7F) return false;
  return std::string_view("()<>@,;:\\\"/[]?=").find(c) == std::string_view::npos;
}

// Holds a view, so the text must outlive the reader and the tokens it hands out. pos_ never passes
// the end of the text.
class MediaTypeReader {
 public:
  explicit MediaTypeReader(std::string_view text) : text_(text) {}

  bool AtEnd() const { return pos_ == text_.size(); }
  void SkipSpace() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t')) ++pos_;
  }
  // A failed Take leaves the position alone, so the caller can try another form, as ParseMediaType
  // does with a quoted value and then a token.
  bool Take(char c) {
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  std::optional<std::string_view> Token() {
    const size_t start = pos_;
    while (pos_ < text_.size() && IsTokenChar(text_[pos_])) ++pos_;
    if (pos_ == start) return std::nullopt;
    return text_.substr(start, pos_ - start);
  }
  // A quoted string, the opening quote already taken: printable ASCII or
  // tabs, a backslash quoting the next character.
  bool RestOfQuoted() {
    while (pos_ < text_.size()) {
      const auto b = static_cast<unsigned char>(text_[pos_++]);
      if (b == '"') return true;
      if (b == '\\') {
        // A backslash as the last character has nothing to quote, so the string counts as
        // unclosed.
        if (pos_ == text_.size()) return false;
        const auto quoted = static_cast<unsigned char>(text_[pos_++]);
        if (quoted >= 0x80 || quoted == '\r' || quoted == '\n') return false;
        continue;
      }
      if ((b < 0x20 && b != '\t') || b >= 0x7F) return false;
    }
    return false;
  }

 private:
  std::string_view text_;
  size_t pos_ = 0;
};

}  // namespace

std::optional<std::string> ParseMediaType(std::string_view text) {
  MediaTypeReader r(text);
  r.SkipSpace();
  auto type = r.Token();
  if (!type) return std::nullopt;
  r.SkipSpace();
  if (!r.Take('/')) return std::nullopt;
  r.SkipSpace();
  auto subtype = r.Token();
  if (!subtype) return std::nullopt;
  r.SkipSpace();
  while (!r.AtEnd()) {
    // Whatever follows the subtype or a value must start a new parameter. "text/plain/extra" and
    // "text/pl ain" both stop here.
    if (!r.Take(';')) return std::nullopt;
    r.SkipSpace();
    // A trailing ";" fails here, because an empty token is nullopt.
    if (!r.Token()) return std::nullopt;
    r.SkipSpace();
    if (!r.Take('=')) return std::nullopt;
    r.SkipSpace();
    if (r.Take('"')) {
      if (!r.RestOfQuoted()) return std::nullopt;
    } else if (!r.Token()) {
      return std::nullopt;
    }
    r.SkipSpace();
  }
  // Parameters had to be well formed but are dropped; only the two names are lowered and joined.
  return AsciiLower(*type) + "/" + AsciiLower(*subtype);
}

}  // namespace chat
