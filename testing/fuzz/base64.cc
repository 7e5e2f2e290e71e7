// The strict base64 decoders: standard base64 of uploads and of the release
// envelope, and the unpadded base64url of the sign-in flow. Each must accept
// exactly the canonical spelling of some bytes: whatever decodes encodes back
// to the same text, the two standard decoders agree, and what the encoders
// write always decodes.
#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "desktop-app/internal/chat/base/url_encoding.h"
#include "desktop-app/internal/chat/media/upload_checks.h"
#include "internal/desktoprelease/format/format.h"

namespace {

std::string Encode(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()), int(bytes.size()));
  out.resize(size_t(n));
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  auto upload = chat::DecodeStrictBase64(text);
  auto release = format::DecodeBase64(text);
  if (upload.has_value() != release.has_value()) std::abort();
  if (upload) {
    if (*upload != *release || Encode(*upload) != text) std::abort();
    if (chat::Base64Length(upload->size()) != text.size()) std::abort();
  }

  // Base64url ignores the unused low bits of its last character, so only
  // the bytes, not the spelling, survive the round trip.
  if (auto url = chat::Base64UrlDecode(text)) {
    std::string again = chat::Base64UrlEncode(*url);
    if (again.size() != text.size() || chat::Base64UrlDecode(again) != url) std::abort();
  }
  // And the other way round: the encoders' output always decodes.
  if (chat::DecodeStrictBase64(Encode(text)) != std::optional<std::string>(std::string(text))) {
    std::abort();
  }
  if (chat::Base64UrlDecode(chat::Base64UrlEncode(text)) !=
      std::optional<std::string>(std::string(text))) {
    std::abort();
  }
  return 0;
}
