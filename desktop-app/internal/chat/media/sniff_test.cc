/*
 * Pins the sniffing and media type parsing with tables of inputs and expected answers. Most
 * sniffing rows are the shortest bytes that reach one pattern or check, paired with near misses
 * that must fall through to the generic types. A separate test fixes where the inspected header
 * ends. The parser table marks refusals with a null pointer, so one loop covers both outcomes.
 */
#include "desktop-app/internal/chat/media/sniff.h"

#include <gtest/gtest.h>

#include <string>

namespace chat {
namespace {

using namespace std::string_literals;

// bytes is a std::string and the rows use the s suffix, because many signatures contain NUL bytes
// that would end a C string early.
struct SniffCase {
  const char* name;
  std::string bytes;
  const char* type;
};

// A Layer III frame header (MPEG-1, 128 kbit/s, 44.1 kHz, no padding), then
// the rest of that frame and the next header where its size puts it.
std::string TwoMP3Frames(size_t frame_size) {
  // 0xFB carries the end of the sync bits and layer bits 01; 0x90 carries rate index 9 and sample
  // rate index 0.
  std::string header = "\xFF\xFB\x90\x00"s;
  // frame_size must be at least the four header bytes, or the subtraction wraps. The 0x01 filler
  // is a binary byte, so a failed MP3 check shows up as application/octet-stream and not as text.
  std::string out = header + std::string(frame_size - header.size(), '\x01');
  return out + header;
}

TEST(SniffContentType, BytePatterns) {
  const std::string png = "\x89PNG\r\n\x1A\n\0\0\0\rIHDR"s;
  // The box size 0x18 is the full 24 bytes. The major brand "isom" does not match, so the answer
  // has to come from "mp41" at offset 20.
  const std::string mp4 =
      "\0\0\0\x18"
      "ftypisom\0\0\0\0iso2mp41"s;
  // The DocType id 42 82 sits at offset 9, its size byte 0x84 at 11 and "webm" at 12. The two
  // bytes after the name matter: IsWebM needs more than four bytes left at that point.
  const std::string webm = "\x1A\x45\xDF\xA3\x9F\x42\x86\x81\x01\x42\x82\x84webm\x42\x87"s;
  // 80000 from the second rate table, times 144, over 44100: 261 bytes.
  const std::string mp3 = TwoMP3Frames(261);
  // Near misses show which check decides. The single MP3 frame is cut to 261 bytes, so the
  // computed next header lies just past the end. The oversized MP4 box claims 64 bytes where 12
  // exist. The UTF-8 mark followed by binary bytes stays text, because the mark is tested before
  // the binary scan.
  const SniffCase cases[] = {
      {"png", png, "image/png"},
      {"png signature only", "\x89PNG\r\n\x1A\n"s, "image/png"},
      {"png cut short", "\x89PNG\r\n\x1A"s, "application/octet-stream"},
      {"jpeg", "\xFF\xD8\xFF\xE0\0\x10JFIF"s, "image/jpeg"},
      {"gif87a", "GIF87a\x01\0"s, "image/gif"},
      {"gif89a", "GIF89a\x01\0"s, "image/gif"},
      {"bmp", "BM\x36\0\0\0"s, "image/bmp"},
      {"icon", "\0\0\x01\0\x01\0"s, "image/x-icon"},
      {"cursor", "\0\0\x02\0\x01\0"s, "image/x-icon"},
      {"webp, size bytes ignored", "RIFF\x12\x34\x56\x78WEBPVP8 "s, "image/webp"},
      {"riff of another kind", "RIFF\0\0\0\0WEBQ\x01"s, "application/octet-stream"},
      {"wave", "RIFF\x24\0\0\0WAVEfmt "s, "audio/wave"},
      {"avi",
       "RIFF\x24\0\0\0"
       "AVI LIST"s,
       "video/avi"},
      {"aiff",
       "FORM\0\0\0\x20"
       "AIFFCOMM"s,
       "audio/aiff"},
      {"id3 mp3", "ID3\x04\0\0\0\0\0\0"s, "audio/mpeg"},
      {"mp3 without id3", mp3, "audio/mpeg"},
      {"one mp3 frame header only", mp3.substr(0, 261), "application/octet-stream"},
      {"ogg", "OggS\0\x02\0\0"s, "application/ogg"},
      {"midi", "MThd\0\0\0\x06\0\x01"s, "audio/midi"},
      {"mp4 by compatible brand", mp4, "video/mp4"},
      {"mp4 by major brand",
       "\0\0\0\x0C"
       "ftypmp42"s,
       "video/mp4"},
      {"mp4 box longer than the data",
       "\0\0\0\x40"
       "ftypmp42"s,
       "application/octet-stream"},
      {"webm", webm, "video/webm"},
      {"matroska, not webm", "\x1A\x45\xDF\xA3\x9F\x42\x82\x88matroska"s,
       "application/octet-stream"},
      {"gzip", "\x1F\x8B\x08\0\0\0\0\0"s, "application/x-gzip"},
      {"zip", "PK\x03\x04\x14\0\0\0"s, "application/zip"},
      {"empty zip (end record only)", "PK\x05\x06\0\0\0\0"s, "application/octet-stream"},
      {"rar", "Rar!\x1A\x07\0\xCF"s, "application/x-rar-compressed"},
      {"postscript", "%!PS-Adobe-3.0\n"s, "application/postscript"},
      {"utf-16be bom", "\xFE\xFF\0h\0i"s, "text/plain"},
      {"utf-16le bom", "\xFF\xFEh\0i\0"s, "text/plain"},
      {"utf-8 bom then binary", "\xEF\xBB\xBF\x01\x02"s, "text/plain"},
      {"plain text", "hello, world\r\n\ttabbed\x1B[0m"s, "text/plain"},
      {"utf-8 text", "gr\xC3\xBC\xC3\x9F dich"s, "text/plain"},
      // Scriptable types are never sniffed: an upload without a type is not
      // turned into a page or a document by its content.
      {"html", "<!DOCTYPE html><html></html>"s, "text/plain"},
      {"xml", "<?xml version=\"1.0\"?><a/>"s, "text/plain"},
      {"pdf", "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n\x01"s, "application/octet-stream"},
      {"nul byte", "abc\0def"s, "application/octet-stream"},
      {"vertical tab", "abc\x0B"s, "application/octet-stream"},
      {"escape 0x1C", "abc\x1C"s, "application/octet-stream"},
      {"leading blank before png", " \x89PNG\r\n\x1A\n"s, "application/octet-stream"},
  };
  for (const SniffCase& c : cases) {
    EXPECT_EQ(SniffContentType(c.bytes), c.type) << c.name;
  }
}

// Checks both sides of the limit, so a change by one byte in either direction fails.
TEST(SniffContentType, LooksOnlyAtTheResourceHeader) {
  std::string text(kSniffHeaderBytes, 'a');
  // The binary byte is at index 1445, the first one outside the header, and must not affect the
  // answer.
  EXPECT_EQ(SniffContentType(text + "\x01"s), "text/plain");
  // Now it takes the last inspected position, index 1444, and must turn the answer to binary.
  text.back() = '\x01';
  EXPECT_EQ(SniffContentType(text), "application/octet-stream");
}

struct MediaCase {
  const char* text;
  const char* parsed;  // nullptr: does not parse
};

TEST(ParseMediaType, Table) {
  // Refused rows fail at different steps: "te(x)t/plain" ends its first token at the bracket and
  // finds no slash, "text/plain;" has no parameter name, and the comma and the CR LF rows hold
  // something other than ";" after the subtype.
  const MediaCase cases[] = {
      {"image/png", "image/png"},
      {"Text/Plain; charset=UTF-8", "text/plain"},
      {"  application/ZIP  ", "application/zip"},
      {"application/x-zip-compressed", "application/x-zip-compressed"},
      {"application/vnd.openxmlformats-officedocument.wordprocessingml.document",
       "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {"text/plain;charset=\"utf-8\"", "text/plain"},
      {"text/plain; a=1;\tb=\"x; y=\\\"z\\\"\"", "text/plain"},
      {"text / plain", "text/plain"},
      {"multipart/mixed; boundary=\"simple boundary\"", "multipart/mixed"},
      {"", nullptr},
      {"   ", nullptr},
      {"text", nullptr},
      {"text/", nullptr},
      {"/plain", nullptr},
      {"text/plain/extra", nullptr},
      {"text/pl ain", nullptr},
      {"text/plain;", nullptr},
      {"text/plain; charset", nullptr},
      {"text/plain; charset=", nullptr},
      {"text/plain; charset=\"utf-8", nullptr},
      {"text/plain; =utf-8", nullptr},
      {"text/plain, text/html", nullptr},
      {"image/p\xC3\xA9ng", nullptr},
      {"text/plain\r\nX-Injected: 1", nullptr},
      {"te(x)t/plain", nullptr},
  };
  for (const MediaCase& c : cases) {
    auto parsed = ParseMediaType(c.text);
    // Refusals are handled apart because a null expected pointer cannot be compared as a string.
    if (c.parsed == nullptr) {
      EXPECT_FALSE(parsed.has_value()) << '"' << c.text << "\" gave " << parsed.value_or("");
    } else {
      EXPECT_EQ(parsed.value_or("<none>"), c.parsed) << '"' << c.text << '"';
    }
  }
}

}  // namespace
}  // namespace chat
