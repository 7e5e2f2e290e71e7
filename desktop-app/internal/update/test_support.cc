#include "desktop-app/internal/update/test_support.h"

#include <sodium.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "desktop-app/internal/update/internal.h"

namespace update::testing {

std::string Elf(int elf_class, uint16_t machine) {
  std::string h(64, '\0');
  std::memcpy(h.data(),
              "\x7f"
              "ELF",
              4);
  h[4] = char(elf_class);
  h[5] = 1;  // little-endian
  h[6] = 1;
  h[16] = 2;  // ET_EXEC
  h[18] = char(machine & 0xff);
  h[19] = char(machine >> 8);
  h[20] = 1;  // e_version
  return h;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const std::string& path, std::string_view data, unsigned mode) {
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data.data(), std::streamsize(data.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
  }
  ::chmod(path.c_str(), mode);
}

bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

unsigned Mode(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

namespace {

// Whether no one but root and this user can change `dir` or a folder above
// it: only there does anything update.
bool PrivateChain(std::string dir) {
  for (;; dir.resize(dir.rfind('/'))) {
    struct stat st;
    if (::lstat(dir.empty() ? "/" : dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    if ((st.st_mode & 022) != 0 || (st.st_uid != 0 && st.st_uid != ::geteuid())) return false;
    if (dir.empty()) return true;
  }
}

}  // namespace

TempDir::TempDir() {
  // Below the working folder (the build tree), not the shared temporary
  // folder: nothing updates below a folder that others can change. A tree
  // below such a folder works in the home folder instead.
  std::string base = std::filesystem::current_path().string();
  if (const char* home = std::getenv("HOME"); !PrivateChain(base) && home && *home) base = home;
  std::string templ = base + "/corva-update-test-XXXXXX";
  if (::mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp");
  char resolved[PATH_MAX];
  if (::realpath(templ.c_str(), resolved) == nullptr) throw std::runtime_error("realpath");
  path_ = resolved;
}

TempDir::~TempDir() { (void)RemoveAll(path_); }

Signer::Signer() : pk_(crypto_sign_PUBLICKEYBYTES), sk_(crypto_sign_SECRETKEYBYTES) {
  if (sodium_init() < 0) throw std::runtime_error("sodium_init");
  crypto_sign_keypair(pk_.data(), sk_.data());
}

std::string Signer::PublicKeyBase64() const {
  return Base64(std::string_view(reinterpret_cast<const char*>(pk_.data()), pk_.size()));
}

std::string Signer::Envelope(const std::string& manifest_json) const {
  return release::Envelope(manifest_json, sk_);
}

format::Manifest ManifestRecord(const nlohmann::ordered_json& j) {
  format::Manifest m;
  m.schema = j["schema"];
  m.version = j["version"];
  m.target = j["target"];
  m.channel = j["channel"];
  m.filename = j["filename"];
  m.size = j["size"];
  m.sha256 = j["sha256"];
  m.download_url = j["download_url"];
  return m;
}

}  // namespace update::testing
