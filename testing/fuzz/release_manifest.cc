// The signed release manifest: the envelope document the manifest service
// serves, the manifest inside it (signed here with the fuzzer's own key, so
// that the input reaches the manifest checks behind the signature), and the
// ZIP central directory check of a downloaded archive.
//
// The first byte picks the reading; the rest is the input.
#include <sodium.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "internal/desktoprelease/format/format.h"
#include "internal/desktoprelease/pack/pack.h"

namespace {

constexpr std::string_view kOrigin = "https://releases.example.test";

struct Keys {
  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  unsigned char sk[crypto_sign_SECRETKEYBYTES];
  Keys() {
    if (sodium_init() < 0) std::abort();
    unsigned char seed[crypto_sign_SEEDBYTES] = {7};
    crypto_sign_seed_keypair(pk, sk, seed);
  }
};

void CheckAccepted(const format::Manifest& m) {
  // What the update goes on to trust must hold for every accepted manifest.
  if (!format::IsVersion(m.version) || !format::IsTarget(m.target) ||
      m.filename != format::ExpectedFilename(m.version, m.target) || m.size < 1 ||
      m.size > format::kMaxArchiveSize || m.sha256.size() != 64 ||
      !m.download_url.starts_with(std::string(kOrigin) + "/desktop/artifacts/") ||
      m.filename.find('/') != std::string::npos) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const Keys kEys;
  if (size == 0) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0: {  // the envelope document as served
      auto d = format::Decode(input, kEys.pk, kOrigin);
      if (d) CheckAccepted(d->manifest);
      break;
    }
    case 1: {  // the manifest JSON, signed
      if (input.size() > format::kMaxManifestBytes + 16) return 0;
      std::string doc = release::Envelope(std::string(input), kEys.sk);
      auto d = format::Decode(doc, kEys.pk, kOrigin);
      if (d) {
        CheckAccepted(d->manifest);
        if (format::Newer(d->manifest.version, d->manifest.version)) std::abort();
      }
      break;
    }
    default: {  // a downloaded ZIP archive's directory
      auto read = [&](int64_t offset, std::span<char> out) {
        if (offset < 0 || uint64_t(offset) > input.size() ||
            out.size() > input.size() - uint64_t(offset)) {
          return false;  // a short read, as from a file
        }
        std::memcpy(out.data(), input.data() + offset, out.size());
        return true;
      };
      (void)format::CheckZipDirectory(read, int64_t(input.size()));
      break;
    }
  }
  return 0;
}
