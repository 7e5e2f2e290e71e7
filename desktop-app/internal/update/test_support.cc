#include "desktop-app/internal/update/test_support.h"

#include <openssl/sha.h>
#include <sodium.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <zlib.h>

#include <climits>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "desktop-app/internal/update/internal.h"

namespace update::testing {
namespace {

void Octal(char* field, size_t width, uint64_t value) {
  // width - 1 digits and a NUL.
  std::string digits(width - 1, '0');
  for (size_t i = width - 1; i-- > 0;) {
    digits[i] = char('0' + (value & 7));
    value >>= 3;
  }
  std::memcpy(field, digits.data(), width - 1);
  field[width - 1] = '\0';
}

}  // namespace

std::string Tar(const std::vector<TarEntry>& entries) {
  std::string out;
  for (const TarEntry& e : entries) {
    char h[512] = {};
    std::memcpy(h, e.name.data(), std::min<size_t>(e.name.size(), 100));
    Octal(h + 100, 8, e.mode);
    Octal(h + 108, 8, 0);
    Octal(h + 116, 8, 0);
    Octal(h + 124, 12, uint64_t(e.declared >= 0 ? e.declared : int64_t(e.data.size())));
    Octal(h + 136, 12, 0);
    h[156] = e.type;
    std::memcpy(h + 157, e.link.data(), std::min<size_t>(e.link.size(), 100));
    std::memcpy(h + 257, "ustar\0" "00", 8);
    std::memset(h + 148, ' ', 8);
    unsigned sum = 0;
    for (unsigned char c : h) sum += c;
    Octal(h + 148, 7, sum);
    h[155] = ' ';
    out.append(h, 512);
    out += e.data;
    out.append((512 - e.data.size() % 512) % 512, '\0');
  }
  out.append(1024, '\0');
  return out;
}

std::string Gzip(std::string_view data) {
  z_stream zs{};
  if (deflateInit2(&zs, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2");
  }
  std::string out(deflateBound(&zs, uLong(data.size())) + 64, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = uInt(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = uInt(out.size());
  if (deflate(&zs, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

std::string Elf(int elf_class, uint16_t machine) {
  std::string h(64, '\0');
  std::memcpy(h.data(), "\x7f" "ELF", 4);
  h[4] = char(elf_class);
  h[5] = 1;  // little-endian
  h[6] = 1;
  h[16] = 2;  // ET_EXEC
  h[18] = char(machine & 0xff);
  h[19] = char(machine >> 8);
  h[20] = 1;  // e_version
  return h;
}

std::string Sha256Hex(std::string_view data) {
  unsigned char d[32];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), d);
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char b : d) {
    hex += kHex[b >> 4];
    hex += kHex[b & 15];
  }
  return hex;
}

std::string Base64(std::string_view bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(std::strlen(out.c_str()));
  return out;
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

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string templ = std::string(base && *base ? base : "/tmp") + "/corva-update-test-XXXXXX";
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
  std::string sig(crypto_sign_BYTES, '\0');
  crypto_sign_detached(reinterpret_cast<unsigned char*>(sig.data()), nullptr,
                       reinterpret_cast<const unsigned char*>(manifest_json.data()),
                       manifest_json.size(), sk_.data());
  nlohmann::ordered_json e;
  e["payload"] = Base64(manifest_json);
  e["signature"] = Base64(sig);
  return e.dump();
}

nlohmann::ordered_json ManifestFor(const std::string& version, std::string_view archive,
                                   const std::string& release_origin, const std::string& target) {
  const std::string hash = Sha256Hex(archive);
  const std::string filename = format::ExpectedFilename(version, target);
  nlohmann::ordered_json m;
  m["schema"] = 1;
  m["version"] = version;
  m["target"] = target;
  m["channel"] = "stable";
  m["filename"] = filename;
  m["size"] = int64_t(archive.size());
  m["sha256"] = hash;
  m["download_url"] =
      release_origin + "/desktop/artifacts/" + target + "/" + version + "/" + hash + "/" + filename;
  return m;
}

format::Manifest ManifestRecord(const nlohmann::ordered_json& j) {
  format::Manifest m;
  m.Schema = j["schema"];
  m.Version = j["version"];
  m.Target = j["target"];
  m.Channel = j["channel"];
  m.Filename = j["filename"];
  m.Size = j["size"];
  m.SHA256 = j["sha256"];
  m.DownloadURL = j["download_url"];
  return m;
}

}  // namespace update::testing
