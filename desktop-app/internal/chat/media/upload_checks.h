// The checks of an attachment upload that need no network: the size policy,
// strict base64, the storage address and the storage headers.
//
// All functions are pure and thread-safe.
#ifndef CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_MEDIA_UPLOAD_CHECKS_H_
#define CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_MEDIA_UPLOAD_CHECKS_H_

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "desktop-app/internal/chat/base/texts.h"
#include "desktop-app/internal/net/https.h"

namespace chat {

// The upload limits.
inline constexpr uint64_t kMaxUploadBytes = 20971520;  // 20 MiB
inline constexpr uint64_t kMaxZipUploadBytes = 49999999;

struct UploadPolicy {
  std::string media_type;  // the effective media type (may be empty)
  uint64_t max_bytes = 0;
  std::string_view size_text;  // texts::kUploadSize or texts::kZipUploadSize
};

// The policy of a file: a name ending in ".zip" (any letter case) with an
// empty or "application/octet-stream" type is "application/zip"; the
// effective type, compared exactly, picks the ZIP limit for
// "application/zip" and "application/x-zip-compressed" and the 20 MiB limit
// for everything else.
UploadPolicy DesktopUploadPolicy(std::string_view file_name, std::string_view media_type);

// The length of the padded standard base64 text of `bytes` bytes: four
// characters for every started three bytes.
constexpr uint64_t Base64Length(uint64_t bytes) { return (bytes + 2) / 3 * 4; }

// Decodes standard base64 with padding (RFC 4648, section 4) and nothing
// else: a length that is a multiple of four, only the 64 alphabet
// characters, "=" only as the last one or two characters, and unused bits
// of the last group zero (the one canonical spelling). No white space or
// line breaks. nullopt for anything else. Empty text decodes to nothing.
std::optional<std::string> DecodeStrictBase64(std::string_view text);

// True for a storage URL that uploads may go to: https (scheme in any
// case), no user information, no fragment, port absent or "443", and a
// virtual-hosted Amazon S3 bucket host: more than three labels, ending in
// ".amazonaws.com", whose second label is "s3" or begins with "s3-". A URL
// holding a byte that no URL may carry (controls, space, non-ASCII), or
// whose host is not a DNS name (letters, digits, hyphens, non-empty labels),
// does not parse and fails.
bool ValidStorageUpload(std::string_view url);

// The headers of the storage PUT: "Content-Type" with `content_type`, then
// every entry of the service's `upload_headers` in name order, each
// replacing an earlier header of the same name (compared without regard to
// case), so a "content-type" entry replaces the media type. nullopt, and
// nothing may be sent, when an entry's name is not "content-type" and does
// not begin with "x-amz-" (in any case), when a name is not an HTTP token,
// or when a value holds CR, LF or NUL: such an answer would add headers of
// its own making to the request.
std::optional<net::HttpHeaders> StorageHeaders(
    std::string_view content_type, const std::map<std::string, std::string>& upload_headers);

}  // namespace chat

#endif  // CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_MEDIA_UPLOAD_CHECKS_H_
