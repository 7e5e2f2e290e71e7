// Content types of uploads: the media type the page gives (parsed to
// "type/subtype"), the type sniffed from a file's first bytes, and the
// upload policy that both feed. The first byte splits the input into a
// media type text and file bytes.
#include <algorithm>
#include <array>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "desktop-app/internal/chat/media/sniff.h"
#include "desktop-app/internal/chat/media/upload_checks.h"

namespace {

// Every type the sniffer may answer.
constexpr std::array<std::string_view, 20> kSniffed = {"application/postscript",
                                                       "text/plain",
                                                       "image/x-icon",
                                                       "image/bmp",
                                                       "image/gif",
                                                       "image/webp",
                                                       "image/png",
                                                       "image/jpeg",
                                                       "audio/aiff",
                                                       "audio/mpeg",
                                                       "application/ogg",
                                                       "audio/midi",
                                                       "video/avi",
                                                       "audio/wave",
                                                       "video/mp4",
                                                       "video/webm",
                                                       "application/x-gzip",
                                                       "application/zip",
                                                       "application/x-rar-compressed",
                                                       "application/octet-stream"};

// An RFC 2045 token: printable ASCII but space and the tspecials.
bool IsToken(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) {
    return c > 0x20 && c < 0x7f &&
           std::string_view("()<>@,;:\\\"/[]?=").find(char(c)) == std::string_view::npos;
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  const size_t cut = std::min<size_t>(data[0], input.size());
  const std::string_view text = input.substr(0, cut);
  const std::string_view bytes = input.substr(cut);

  auto parsed = chat::ParseMediaType(text);
  if (parsed) {
    // "type/subtype", both tokens, in lower case, and a fixed point.
    size_t slash = parsed->find('/');
    if (slash == std::string::npos || !IsToken(parsed->substr(0, slash)) ||
        !IsToken(parsed->substr(slash + 1)) ||
        std::any_of(parsed->begin(), parsed->end(),
                    [](unsigned char c) { return std::isupper(c); }) ||
        chat::ParseMediaType(*parsed) != parsed) {
      std::abort();
    }
  }

  std::string sniffed = chat::SniffContentType(bytes);
  if (std::find(kSniffed.begin(), kSniffed.end(), sniffed) == kSniffed.end()) std::abort();
  // Only the header counts.
  if (bytes.size() > chat::kSniffHeaderBytes &&
      chat::SniffContentType(bytes.substr(0, chat::kSniffHeaderBytes)) != sniffed) {
    std::abort();
  }

  auto policy = chat::DesktopUploadPolicy(bytes.substr(0, std::min<size_t>(bytes.size(), 64)),
                                          parsed ? std::string_view(*parsed) : text);
  if (policy.max_bytes != chat::kMaxUploadBytes && policy.max_bytes != chat::kMaxZipUploadBytes) {
    std::abort();
  }
  return 0;
}
