/*
 * Decides whether a signed release manifest and a zip archive's directory are acceptable. Decode
 * parses the envelope with Strict and hands its two texts to Verify, which checks sizes, decodes
 * base64, checks the signature, and only then parses the manifest and compares its fields with
 * values derived from the version, target and origin. CheckZipDirectory stands apart and reads the
 * archive through a caller's function. The functions keep no state between calls apart from the
 * one-time libsodium start-up, and refusals go through Invalid so that they look alike.
 */
#include "internal/desktoprelease/format/format.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <set>
#include <vector>

#include <nlohmann/json.hpp>

namespace format {
namespace {

using nlohmann::json;

std::unexpected<Error> Invalid() { return std::unexpected<Error>(kInvalid); }

// ExpectedFilename picks the archive type from the "linux-" prefix, so a new target's name also
// decides its file extension.
constexpr std::array<std::string_view, 6> kTargets = {
    "linux-amd64", "linux-arm64", "darwin-amd64", "darwin-arm64", "windows-amd64", "windows-arm64",
};

// Walks the document once to refuse what the record decoding below cannot
// see: a top level that is not an object, a member name given twice (the
// JSON library keeps only the last), and anything after the object.
class DuplicateCheck : public json::json_sax_t {
 public:
  bool null() override { return Value(); }
  bool boolean(bool) override { return Value(); }
  bool number_integer(number_integer_t) override { return Value(); }
  bool number_unsigned(number_unsigned_t) override { return Value(); }
  bool number_float(number_float_t, const string_t&) override { return Value(); }
  bool string(string_t&) override { return Value(); }
  bool binary(binary_t&) override { return Value(); }
  bool start_object(std::size_t) override {
    // After the first object closes, depth_ is 0 again while started_ stays set, which marks a
    // second top-level object.
    if (depth_ == 0 && started_) return false;
    started_ = true;
    ++depth_;
    return true;
  }
  bool key(string_t& name) override {
    // Only the outer object's names are collected. Nested ones need no check, because Strict
    // refuses an object or array as a field's value anyway.
    if (depth_ == 1 && !names_.insert(name).second) return false;
    return true;
  }
  bool end_object() override {
    --depth_;
    return true;
  }
  bool start_array(std::size_t) override {
    if (depth_ == 0) return false;  // the top level must be an object
    ++depth_;
    return true;
  }
  bool end_array() override {
    --depth_;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  bool Value() { return depth_ > 0; }  // a bare scalar at the top fails

  int depth_ = 0;
  bool started_ = false;
  std::set<std::string> names_;
};

// One member of a flat record: its JSON key and how to store its value.
struct Field {
  const char* key;
  std::string* text = nullptr;
  int64_t* number = nullptr;
};

// Strict: the object of `data` into `fields`, refusing duplicates, trailing
// values, unknown members and values of the wrong JSON type. A null value
// leaves the field at its zero value. Member names match keys exactly.
bool Strict(std::string_view data, std::initializer_list<Field> fields) {
  DuplicateCheck check;
  if (!json::sax_parse(data, &check, json::input_format_t::json, /*strict=*/true)) return false;
  // This second pass builds the values; without exceptions a failure yields a discarded value,
  // which is_object refuses.
  json doc = json::parse(data, nullptr, /*allow_exceptions=*/false);
  if (!doc.is_object()) return false;
  for (const auto& [name, value] : doc.items()) {
    const Field* field = nullptr;
    for (const Field& f : fields) {
      if (name == f.key) field = &f;
    }
    if (field == nullptr) return false;
    // A member that is absent also leaves its zero value and is not refused here. The caller's
    // rules must catch it: a manifest without "schema" keeps 0 and fails Verify's test for 1.
    if (value.is_null()) continue;
    if (field->text != nullptr) {
      if (!value.is_string()) return false;
      *field->text = value.get<std::string>();
    } else {
      // Only integers: a fraction or an exponent is a float to the parser.
      if (value.is_number_integer() && !value.is_number_unsigned()) {
        *field->number = value.get<int64_t>();
      } else if (value.is_number_unsigned()) {
        // The parser stores non-negative integers as unsigned, so 1000 takes this branch and -5
        // the one above.
        uint64_t u = value.get<uint64_t>();
        // 2^63 is one more than int64_t can hold; without this test the cast would make it
        // negative.
        if (u > uint64_t(std::numeric_limits<int64_t>::max())) return false;
        *field->number = int64_t(u);
      } else {
        return false;
      }
    }
  }
  return true;
}

// Runs before libsodium is used, from whichever thread comes first; call_once makes the others
// wait until it is done.
void SodiumInit() {
  static std::once_flag once;
  std::call_once(once, [] {
    // A return of 1 means the library was already initialised and is fine; only a negative value
    // is a failure.
    if (sodium_init() < 0) std::abort();  // no usable random source
  });
}

// An empty text passes, so the caller has to check the length itself.
bool IsLowerHex(std::string_view s) {
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// A version part: "0" or one to nine digits without a leading zero.
bool IsVersionPart(std::string_view part) {
  // Nine digits keep a part below 10^9, so the sum in SplitVersion cannot overflow.
  if (part.empty() || part.size() > 9) return false;
  if (part.size() > 1 && part[0] == '0') return false;
  for (char c : part) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool SplitVersion(std::string_view v, std::array<int64_t, 3>& parts) {
  for (int i = 0; i < 3; ++i) {
    size_t dot = i < 2 ? v.find('.') : v.size();
    if (dot == std::string_view::npos) return false;
    std::string_view part = v.substr(0, dot);
    if (!IsVersionPart(part)) return false;
    int64_t n = 0;
    for (char c : part) n = n * 10 + (c - '0');
    parts[i] = n;
    v.remove_prefix(i < 2 ? dot + 1 : dot);
  }
  return v.empty();
}

struct OriginParts {
  std::string host;  // with the port, when there is one
};

std::optional<OriginParts> ParseOrigin(std::string_view origin) {
  size_t colon = origin.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string scheme(origin.substr(0, colon));
  for (char& c : scheme) c = char(std::tolower(static_cast<unsigned char>(c)));
  if (scheme != "https") return std::nullopt;
  std::string_view rest = origin.substr(colon + 1);
  if (!rest.starts_with("//")) return std::nullopt;
  rest.remove_prefix(2);
  // Everything left is the authority: a path (even "/"), a query or a
  // fragment disqualifies the origin, and so does user information.
  if (rest.find_first_of("/?#@\\") != std::string_view::npos) return std::nullopt;
  std::string_view host = rest;
  std::string_view port;
  if (rest.starts_with("[")) {
    size_t close = rest.find(']');
    // A closing bracket at index 1 means "[]", an address with nothing in it.
    if (close == std::string_view::npos || close == 1) return std::nullopt;
    for (char c : rest.substr(1, close - 1)) {
      if (!(std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.'))
        return std::nullopt;
    }
    host = rest.substr(0, close + 1);
    std::string_view after = rest.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return std::nullopt;
      port = after.substr(1);
      if (port.empty()) return std::nullopt;
    }
  } else {
    // Splitting at the last colon leaves any earlier one in the host, where the character check
    // refuses it: "a:b:1" has the host "a:b".
    size_t pc = rest.rfind(':');
    if (pc != std::string_view::npos) {
      host = rest.substr(0, pc);
      port = rest.substr(pc + 1);
      if (port.empty()) return std::nullopt;
    }
    if (host.empty()) return std::nullopt;
    for (char c : host) {
      bool ok = std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_' ||
                c == '~';
      if (!ok) return std::nullopt;
    }
  }
  // Without a port the text is empty and passes both checks; a colon with nothing after it was
  // already refused above.
  if (port.size() > 5) return std::nullopt;
  for (char c : port) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  return OriginParts{std::string(rest)};
}

// Zip numbers are little-endian. The casts to uint8_t matter where char is signed, since a byte
// from 0x80 up would otherwise spread its sign into the higher bits. U32 turns the bytes 50 4b 05
// 06 into 0x06054b50.
uint16_t U16(const char* p) { return uint16_t(uint8_t(p[0]) | uint8_t(p[1]) << 8); }
uint32_t U32(const char* p) {
  return uint32_t(uint8_t(p[0])) | uint32_t(uint8_t(p[1])) << 8 | uint32_t(uint8_t(p[2])) << 16 |
         uint32_t(uint8_t(p[3])) << 24;
}

}  // namespace

std::optional<std::string> DecodeBase64(std::string_view text) {
  SodiumInit();
  // Empty text passes this and decodes to an empty string, which is a success and not nullopt.
  if (text.size() % 4 != 0) return std::nullopt;
  // Sized for text without padding and cut to the real length later: a signature's 88 characters
  // reserve 66 bytes and yield 64.
  std::string out(text.size() / 4 * 3, '\0');
  size_t len = 0;
  const char* end = nullptr;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), /*ignore=*/nullptr, &len, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(len);
  // Only the canonical encoding passes: encoding the bytes again must give
  // the text back, which refuses non-zero padding bits.
  std::string again(sodium_base64_encoded_len(len, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(again.data(), again.size(), reinterpret_cast<const unsigned char*>(out.data()),
                    len, sodium_base64_VARIANT_ORIGINAL);
  // The encoded length counts the terminating zero, which must go before the comparison with text.
  again.resize(std::strlen(again.c_str()));
  if (again != text) return std::nullopt;
  return out;
}

bool IsVersion(std::string_view version) {
  std::array<int64_t, 3> parts{};
  return SplitVersion(version, parts);
}

bool IsTarget(std::string_view target) {
  for (std::string_view t : kTargets) {
    if (t == target) return true;
  }
  return false;
}

// Puts its arguments in unchecked, so Verify calls it only after both have passed their own tests.
std::string ExpectedFilename(std::string_view version, std::string_view target) {
  std::string name = "corvamesh-desktop_";
  name.append(version).append("_").append(target);
  name.append(target.starts_with("linux-") ? ".tar.gz" : ".zip");
  return name;
}

bool ValidOrigin(std::string_view origin) { return ParseOrigin(origin).has_value(); }

std::string OriginHost(std::string_view origin) {
  auto parts = ParseOrigin(origin);
  return parts ? parts->host : std::string();
}

bool Newer(std::string_view candidate, std::string_view current) {
  std::array<int64_t, 3> a{}, b{};
  if (!SplitVersion(candidate, a) || !SplitVersion(current, b)) return false;
  for (int i = 0; i < 3; ++i) {
    if (a[i] != b[i]) return a[i] > b[i];
  }
  return false;
}

std::expected<Manifest, Error> Verify(std::string_view payload, std::string_view signature,
                                      std::span<const uint8_t> key,
                                      std::string_view release_origin) {
  SodiumInit();
  // The key length must be checked before the signature call, which reads 32 bytes from a bare
  // pointer. The text limits bound the work done on input that is not yet verified.
  if (key.size() != kKeyBytes || payload.size() > kMaxPayloadText ||
      signature.size() != kSignatureText) {
    return Invalid();
  }
  auto body = DecodeBase64(payload);
  if (!body || body->size() > kMaxManifestBytes) return Invalid();
  auto sig = DecodeBase64(signature);
  // 88 characters can decode to 64, 65 or 66 bytes, depending on the padding, and the verification
  // below reads exactly 64.
  if (!sig || sig->size() != crypto_sign_BYTES) return Invalid();
  // The signature covers the decoded bytes, not their base64 text. Checking it before Strict means
  // that no unsigned manifest is ever parsed.
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(sig->data()),
                                  reinterpret_cast<const unsigned char*>(body->data()),
                                  body->size(), key.data()) != 0) {
    return Invalid();
  }

  Manifest m;
  // Numeric members pass a null text pointer, and Strict picks the expected JSON type by which
  // pointer is set.
  if (!Strict(*body, {{"schema", nullptr, &m.schema},
                      {"version", &m.version},
                      {"target", &m.target},
                      {"channel", &m.channel},
                      {"filename", &m.filename},
                      {"size", nullptr, &m.size},
                      {"sha256", &m.sha256},
                      {"download_url", &m.download_url}})) {
    return Invalid();
  }
  if (m.schema != 1 || m.channel != "stable" || !IsVersion(m.version)) return Invalid();
  if (!IsTarget(m.target)) return Invalid();
  if (m.size < 1 || m.size > kMaxArchiveSize) return Invalid();
  if (m.sha256.size() != 64 || !IsLowerHex(m.sha256)) return Invalid();
  // The version and target have passed by now, so the name and address built from them hold no
  // unexpected characters.
  if (m.filename != ExpectedFilename(m.version, m.target)) return Invalid();
  if (!ValidOrigin(release_origin)) return Invalid();
  // The origin goes in exactly as the caller wrote it, so its letter case must match the signed
  // address too.
  std::string url(release_origin);
  url += "/desktop/artifacts/" + m.target + "/" + m.version + "/" + m.sha256 + "/" + m.filename;
  if (m.download_url != url) return Invalid();
  return m;
}

std::expected<Decoded, Error> Decode(std::string_view data, std::span<const uint8_t> key,
                                     std::string_view release_origin) {
  // The size is tested before any parsing, so an oversized document costs nothing more.
  if (data.size() > kMaxEnvelopeBytes) return Invalid();
  Decoded d;
  if (!Strict(data, {{"payload", &d.payload}, {"signature", &d.signature}})) return Invalid();
  auto manifest = Verify(d.payload, d.signature, key, release_origin);
  if (!manifest) return std::unexpected(manifest.error());
  d.manifest = std::move(*manifest);
  return d;
}

// Finds the end record in the archive's tail, checks its numbers against each other, then walks
// the central directory header by header. Just the tail and the directory are read, so memory
// stays bounded whatever the archive's size.
std::expected<void, Error> CheckZipDirectory(const ReadAt& source, int64_t size) {
  constexpr int64_t kRecord = 22;
  // The record is 22 bytes plus a comment whose length field has 16 bits, so it starts at most
  // 65557 bytes before the end.
  constexpr int64_t kMaxTail = kRecord + 65535;
  constexpr uint32_t kEndSignature = 0x06054b50;
  constexpr uint32_t kHeaderSignature = 0x02014b50;
  constexpr uint32_t kMaxEntries = 10000;
  constexpr uint32_t kMaxDirectory = 8 << 20;

  const int64_t tail_len = std::min(size, kMaxTail);
  // This also refuses a negative size, before it can reach the vector's constructor.
  if (tail_len < kRecord) return Invalid();
  std::vector<char> tail(static_cast<size_t>(tail_len));
  const int64_t tail_start = size - tail_len;
  if (!source(tail_start, tail)) return Invalid();

  // The end record is the last one whose comment reaches exactly the end of
  // the archive.
  int64_t at = -1;
  for (int64_t i = tail_len - kRecord; i >= 0; --i) {
    const char* p = tail.data() + i;
    // Requiring the comment to fill the rest keeps signature bytes inside a comment from matching
    // by chance. With a 13-byte comment the record starts 35 bytes before the end, and 35 - 22 =
    // 13.
    if (U32(p) == kEndSignature && int64_t(U16(p + 20)) == tail_len - i - kRecord) {
      at = i;
      break;
    }
  }
  if (at < 0) return Invalid();
  const char* r = tail.data() + at;
  const int64_t record_pos = tail_start + at;
  const uint16_t disk = U16(r + 4), dir_disk = U16(r + 6);
  const uint16_t on_disk = U16(r + 8), total = U16(r + 10);
  const uint32_t dir_size = U32(r + 12), dir_offset = U32(r + 16);
  // The offset 0xFFFFFFFF is the ZIP64 marker. The sum is taken in 64 bits so it cannot wrap, and
  // its match with the record's position proves that the directory lies inside the archive.
  if (disk != 0 || dir_disk != 0 || on_disk != total || total < 1 || total > kMaxEntries ||
      dir_size > kMaxDirectory || dir_offset == 0xFFFFFFFFu ||
      int64_t(dir_offset) + int64_t(dir_size) != record_pos) {
    return Invalid();
  }

  std::vector<char> dir(dir_size);
  if (dir_size > 0 && !source(dir_offset, dir)) return Invalid();
  size_t pos = 0;
  uint32_t count = 0;
  while (pos < dir.size()) {
    const size_t left = dir.size() - pos;
    // Fewer than 46 bytes could not hold a header's fixed part, so this test has to precede the
    // length reads below.
    if (left < 46 || U32(dir.data() + pos) != kHeaderSignature) return Invalid();
    const char* h = dir.data() + pos;
    // The fixed part is followed by the name, extra field and comment, whose lengths stand at 28,
    // 30 and 32. Each step is thus at least 46 bytes, which ends the loop.
    const size_t len = 46 + size_t(U16(h + 28)) + U16(h + 30) + U16(h + 32);
    if (len > left) return Invalid();
    pos += len;
    if (++count > kMaxEntries) return Invalid();
  }
  // An empty directory fails here as well, because total is at least 1 and count stays 0.
  if (count != total) return Invalid();
  return {};
}

}  // namespace format
