// Making a release: the archive of the program in the layout that the
// update's extraction accepts (a gzip-compressed ustar stream holding the
// one file "corvamesh-desktop"), its manifest, and the envelope that signs
// it. The release tool (release_main.cc) and the update tests' fixtures
// both build on these; the tests also craft archives that break the rules,
// so Tar writes whatever entries it is given.
#ifndef CORVAMESH_INTERNAL_DESKTOPRELEASE_PACK_PACK_H_
#define CORVAMESH_INTERNAL_DESKTOPRELEASE_PACK_PACK_H_

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/status/status.h"

namespace release {

// The name of the one entry of a Linux release archive.
inline constexpr char kLinuxEntry[] = "corvamesh-desktop";

// One tar member. `declared` < 0: the data's own length.
struct TarEntry {
  std::string name;
  std::string data;
  char type = '0';
  unsigned mode = 0644;
  int64_t declared = -1;
  std::string link;   // of a symbolic or hard link
  int64_t mtime = 0;  // seconds since 1970
};

// A ustar stream of `entries` and the two zero blocks of its end. Names
// and links are cut at 100 bytes.
std::string Tar(const std::vector<TarEntry>& entries);
// A gzip stream of `data`; throws std::runtime_error when zlib fails.
std::string Gzip(std::string_view data);

std::string Sha256Hex(std::string_view data);
std::string Base64(std::string_view bytes);

// The manifest of `archive` as release `version` for `target`, its address
// below `release_origin`, keys in their published order.
nlohmann::ordered_json ManifestFor(const std::string& version, std::string_view archive,
                                   const std::string& release_origin,
                                   const std::string& target = "linux-amd64");

// An Ed25519 signing key: the 64-byte secret key of libsodium and the
// 32-byte public key.
struct SigningKey {
  std::vector<uint8_t> secret;
  std::vector<uint8_t> public_key;
};
// A key from a PEM file as `openssl genpkey -algorithm ed25519` writes it
// (PKCS #8). Errors: a line that names the file.
[[nodiscard]] corva::Result<SigningKey> ReadSigningKey(const std::string& path);

// The envelope document {"payload", "signature"} of a manifest's JSON text,
// signed with `secret` (64 bytes).
std::string Envelope(const std::string& manifest_json, std::span<const uint8_t> secret);

}  // namespace release

#endif  // CORVAMESH_INTERNAL_DESKTOPRELEASE_PACK_PACK_H_
