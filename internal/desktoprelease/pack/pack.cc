/*
 * Builds a release in memory. The stream from Tar is meant for Gzip, the compressed bytes give
 * ManifestFor their size and hash, and Envelope signs the manifest's serialized text with the
 * secret from ReadSigningKey. The order matters: the manifest describes the finished archive, so a
 * changed archive needs a new manifest and a new signature.
 */
#include "internal/desktoprelease/pack/pack.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/sha.h>
#include <sodium.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "internal/desktoprelease/format/format.h"
#include "internal/status/status.h"

namespace release {
namespace {

void Octal(char* field, size_t width, uint64_t value) {
  // width - 1 digits and a NUL.
  std::string digits(width - 1, '0');
  // Fills from the right, three bits a digit, so 0755 in a field of 8 becomes "0000755" and a NUL.
  // Bits that do not fit in width - 1 digits are dropped.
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
    // The header takes the declared size, while the padding below follows the real data, so the
    // two can be made to disagree on purpose.
    Octal(h + 124, 12, uint64_t(e.declared >= 0 ? e.declared : int64_t(e.data.size())));
    Octal(h + 136, 12, uint64_t(std::max<int64_t>(e.mtime, 0)));
    h[156] = e.type;
    std::memcpy(h + 157, e.link.data(), std::min<size_t>(e.link.size(), 100));
    std::memcpy(h + 257,
                "ustar\0"
                "00",
                8);
    // The checksum counts its own field as spaces, so it comes after all other fields are set. The
    // field then holds six digits, a NUL and a space, hence the width of 7 below.
    std::memset(h + 148, ' ', 8);
    unsigned sum = 0;
    for (unsigned char c : h) sum += c;
    Octal(h + 148, 7, sum);
    h[155] = ' ';
    out.append(h, 512);
    out += e.data;
    // Pads to a full block: 513 bytes get 511 zeros, and the outer modulo gives 512 bytes none.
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
  // One call can finish the stream because deflateBound sized the buffer. The state is freed
  // before the result is checked, so the throw cannot leak it.
  int done = deflate(&zs, Z_FINISH);
  deflateEnd(&zs);
  if (done != Z_STREAM_END) throw std::runtime_error("deflate");
  out.resize(zs.total_out);
  return out;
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
  // The encoded length counts a closing NUL: 3 bytes need 5, of which the resize below keeps 4.
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(std::strlen(out.c_str()));
  return out;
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
  // The hash is part of the path, so different archive bytes get a different address even under
  // the same version.
  m["download_url"] =
      release_origin + "/desktop/artifacts/" + target + "/" + version + "/" + hash + "/" + filename;
  return m;
}

corva::Result<SigningKey> ReadSigningKey(const std::string& path) {
  // A repeated start returns 1, so only a negative result is a failure.
  if (sodium_init() < 0) return corva::Unexpected(std::string("libsodium did not start"));
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!file) return corva::Unexpected("cannot read the signing key " + path);
  std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)> key(
      PEM_read_PrivateKey(file.get(), nullptr, nullptr, nullptr), &EVP_PKEY_free);
  if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_ED25519) {
    return corva::Unexpected("not an Ed25519 private key in PEM form: " + path);
  }
  unsigned char seed[crypto_sign_SEEDBYTES];
  size_t length = sizeof seed;
  if (EVP_PKEY_get_raw_private_key(key.get(), seed, &length) != 1 || length != sizeof seed) {
    return corva::Unexpected("cannot read the Ed25519 key in " + path);
  }
  SigningKey out{std::vector<uint8_t>(crypto_sign_SECRETKEYBYTES),
                 std::vector<uint8_t>(crypto_sign_PUBLICKEYBYTES)};
  // libsodium's 64-byte secret is the seed followed by the public key, so the 32-byte seed from
  // the PEM file is expanded here and then wiped from the stack.
  crypto_sign_seed_keypair(out.public_key.data(), out.secret.data(), seed);
  sodium_memzero(seed, sizeof seed);
  return out;
}

std::string Envelope(const std::string& manifest_json, std::span<const uint8_t> secret) {
  if (secret.size() != crypto_sign_SECRETKEYBYTES) throw std::invalid_argument("secret key size");
  std::string sig(crypto_sign_BYTES, '\0');
  // The signature covers the raw JSON bytes, not their Base64 form, so a verifier must decode the
  // payload first. libsodium takes no length for the secret, hence the size check above.
  crypto_sign_detached(reinterpret_cast<unsigned char*>(sig.data()), nullptr,
                       reinterpret_cast<const unsigned char*>(manifest_json.data()),
                       manifest_json.size(), secret.data());
  nlohmann::ordered_json e;
  e["payload"] = Base64(manifest_json);
  e["signature"] = Base64(sig);
  return e.dump();
}

}  // namespace release
