// The signed release manifest that the manifest service publishes for each
// build target, and every check that makes one trustworthy before a byte of
// the release it describes is downloaded or installed.
//
// Trust rests on the update-signing Ed25519 public key (32 raw bytes, given
// by the caller) and on the release download origin: every artifact address
// must be built from it.
//
// Every failure of Decode, Verify and CheckZipDirectory is the one error
// kInvalid: callers never learn which check refused the input, so nothing
// about the key or the rules leaks to whoever crafted it.
//
// Thread safety: every function is pure and may run on any thread.
#ifndef CORVAMESH_INTERNAL_DESKTOPRELEASE_FORMAT_FORMAT_H_
#define CORVAMESH_INTERNAL_DESKTOPRELEASE_FORMAT_FORMAT_H_

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace format {

inline constexpr char kInvalid[] = "invalid signed desktop manifest";

inline constexpr size_t kMaxEnvelopeBytes = 24576;
inline constexpr size_t kMaxPayloadText = 16384;
inline constexpr size_t kMaxManifestBytes = 8192;
inline constexpr size_t kSignatureText = 88;
inline constexpr size_t kKeyBytes = 32;
inline constexpr int64_t kMaxArchiveSize = int64_t(1) << 30;

// The document that the manifest service serves: {"payload": base64 of the
// manifest JSON, "signature": base64 of the Ed25519 signature over it}.
struct Envelope {
  std::string payload;
  std::string signature;
};

// The signed statement about one release artifact.
struct Manifest {
  int64_t schema = 0;
  std::string version;
  std::string target;
  std::string channel;
  std::string filename;
  int64_t size = 0;
  std::string sha256;
  std::string download_url;  // JSON key "download_url"
};

using Error = std::string;  // always kInvalid

struct Decoded {
  std::string payload;    // exactly as it stood in the document
  std::string signature;  // exactly as it stood in the document
  Manifest manifest;
};

// Parses an envelope document (at most kMaxEnvelopeBytes) strictly and
// verifies it with Verify.
[[nodiscard]] std::expected<Decoded, Error> Decode(std::string_view data,
                                                   std::span<const uint8_t> key,
                                                   std::string_view release_origin);

// All checks on one envelope's two texts: canonical base64, the signature
// under `key`, and the manifest's rules (schema 1, channel "stable", version
// form, known target, size 1..2^30, lower-case SHA-256, the file name and
// the download address derived from `release_origin`).
[[nodiscard]] std::expected<Manifest, Error> Verify(std::string_view payload,
                                                    std::string_view signature,
                                                    std::span<const uint8_t> key,
                                                    std::string_view release_origin);

// True only when both texts have the version form x.y.z and `candidate` is
// the greater version.
bool Newer(std::string_view candidate, std::string_view current);

// Whether `version` has the form x.y.z (each part "0" or up to nine digits
// without a leading zero).
bool IsVersion(std::string_view version);

// Whether `target` is one of the six release targets.
bool IsTarget(std::string_view target);

// The file name of the release artifact of `version` for `target`.
std::string ExpectedFilename(std::string_view version, std::string_view target);

// An https origin: scheme https (any letter case), a host, an optional
// port, and nothing else: no user information, no path (not even "/"), no
// query, no fragment.
bool ValidOrigin(std::string_view origin);

// The host (with its port, when it has one) of a valid origin; empty
// otherwise.
std::string OriginHost(std::string_view origin);

// Strict standard base64: padding required, only the canonical encoding of
// its bytes (no line breaks, no stray padding bits).
[[nodiscard]] std::optional<std::string> DecodeBase64(std::string_view text);

// Reads exactly out.size() bytes at an absolute offset; false on any error
// or short read.
using ReadAt = std::function<bool(int64_t offset, std::span<char> out)>;

// Structural check of a zip archive's end record and central directory:
// one disk, no ZIP64, 1 to 10000 entries, a directory of at most 8 MiB that
// ends where the end record begins, which ends exactly at the end of the
// archive (with its comment).
[[nodiscard]] std::expected<void, Error> CheckZipDirectory(const ReadAt& source, int64_t size);

}  // namespace format

#endif  // CORVAMESH_INTERNAL_DESKTOPRELEASE_FORMAT_FORMAT_H_
