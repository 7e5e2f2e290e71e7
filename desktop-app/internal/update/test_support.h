// Fixtures of the update tests: release archives crafted byte by byte (so
// that they can break every rule), executables' headers, signed manifests
// and temporary directories.
#ifndef CORVAMESH_DESKTOP_APP_INTERNAL_UPDATE_TEST_SUPPORT_H_
#define CORVAMESH_DESKTOP_APP_INTERNAL_UPDATE_TEST_SUPPORT_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/desktoprelease/format/format.h"
#include "internal/desktoprelease/pack/pack.h"

namespace update::testing {

// The release host of the tests' manifests.
inline constexpr char kReleaseOrigin[] = "https://releases.example.test";

// The release makers (pack.h) that the tools use too.
using release::Base64;
using release::Gzip;
using release::ManifestFor;
using release::Sha256Hex;
using release::Tar;
using release::TarEntry;

// The first 64 bytes of an ELF file: enough for the executable check.
std::string Elf(int elf_class = 2, uint16_t machine = 62);

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, std::string_view data, unsigned mode = 0644);
bool Exists(const std::string& path);
unsigned Mode(const std::string& path);  // permission bits

// A fresh private directory, removed with what it holds at the end; its
// path has no symbolic links in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// An Ed25519 key pair that signs manifests.
class Signer {
 public:
  Signer();
  std::string PublicKeyBase64() const;
  std::vector<uint8_t> PublicKey() const { return pk_; }
  // The envelope document of a manifest's JSON text.
  std::string Envelope(const std::string& manifest_json) const;

 private:
  std::vector<uint8_t> pk_, sk_;
};

format::Manifest ManifestRecord(const nlohmann::ordered_json& json);

}  // namespace update::testing

#endif  // CORVAMESH_DESKTOP_APP_INTERNAL_UPDATE_TEST_SUPPORT_H_
