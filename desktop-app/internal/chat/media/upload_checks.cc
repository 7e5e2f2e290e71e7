/*
 * Judges an attachment upload before anything is sent: which size limit applies, whether base64
 * text is canonical, and whether a storage address and its extra headers are acceptable. The four
 * public functions do not call one another and share just small comparison helpers.
 * DesktopUploadPolicy classifies and never refuses, while the others reject the whole input at the
 * first violation and repair nothing.
 */
#include "desktop-app/internal/chat/media/upload_checks.h"

#include <array>
#include <vector>

#include "desktop-app/internal/chat/base/helpers.h"
#include "desktop-app/internal/chat/base/url_encoding.h"

namespace chat {
namespace {

using namespace std::string_view_literals;

// Folds ASCII letters only, so the result does not depend on the locale.
char LowerChar(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (LowerChar(a[i]) != LowerChar(b[i])) return false;
  }
  return true;
}

// The size test comes first because the subtraction would wrap for a short name such as "zip".
bool EndsWithFold(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && EqualFold(s.substr(s.size() - suffix.size()), suffix);
}

// RFC 9110 token characters.
bool IsTchar(char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  return "!#$%&'*+-.^_`|~"sv.find(c) != std::string_view::npos;
}

bool IsToken(std::string_view s) {
  // The loop alone would accept an empty name.
  if (s.empty()) return false;
  for (char c : s) {
    if (!IsTchar(c)) return false;
  }
  return true;
}

}  // namespace

UploadPolicy DesktopUploadPolicy(std::string_view file_name, std::string_view media_type) {
  std::string effective(media_type);
  // The name counts only when the type says nothing: "archive.zip" sent as text/plain keeps its
  // type and the general limit.
  if ((media_type.empty() || media_type == "application/octet-stream") &&
      EndsWithFold(file_name, ".zip")) {
    effective = "application/zip";
  }
  if (effective == "application/zip" || effective == "application/x-zip-compressed") {
    return {std::move(effective), kMaxZipUploadBytes, texts::kZipUploadSize};
  }
  return {std::move(effective), kMaxUploadBytes, texts::kUploadSize};
}

std::optional<std::string> DecodeStrictBase64(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  size_t padding = 0;
  if (!text.empty() && text.back() == '=') {
    // "Zg==" gives 2 and "Zm8=" gives 1. At most two are stripped, so "====" leaves "==" for the
    // digit decoder to refuse.
    padding = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
  }
  // An "=" before the end is no digit and fails.
  std::optional<Base64Digits> decoded =
      DecodeBase64Digits(text.substr(0, text.size() - padding), '+', '/');
  // Left over: 0 bits (no padding), 4 bits ("=="), or 2 bits ("="); they
  // must be zero so that each byte string has exactly one encoding.
  if (!decoded || decoded->unused_bits != 0) return std::nullopt;
  return std::move(decoded->bytes);
}

bool ValidStorageUpload(std::string_view url) {
  // Runs before any splitting, so spaces and line breaks are refused wherever they stand in the
  // address.
  for (char c : url) {
    const auto b = static_cast<unsigned char>(c);
    if (b <= 0x20 || b >= 0x7F) return false;
  }
  const size_t colon = url.find(':');
  if (colon == std::string_view::npos || !EqualFold(url.substr(0, colon), "https")) return false;
  std::string_view rest = url.substr(colon + 1);
  if (rest.substr(0, 2) != "//") return false;
  rest.remove_prefix(2);
  if (rest.find('#') != std::string_view::npos) return false;
  // The authority ends at the first slash or question mark, or at the end of the text. An "@" in
  // the path or query is therefore allowed.
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?"));
  if (authority.find('@') != std::string_view::npos) return false;

  std::string_view host = authority;
  if (const size_t port_at = authority.rfind(':'); port_at != std::string_view::npos) {
    host = authority.substr(0, port_at);
    // A port is digits; only the default one is accepted (an empty port,
    // "host:", counts as absent, as URL parsers treat it).
    const std::string_view port = authority.substr(port_at + 1);
    // The port is compared as text, so "0443" is refused although its number is the same.
    if (!port.empty() && port != "443") return false;
  }
  const std::string lower = AsciiLower(host);
  constexpr std::string_view kDomain = ".amazonaws.com";
  // Using <= also refuses a host that is nothing but the domain. The leading dot in kDomain keeps
  // out names such as "evil-amazonaws.com".
  if (lower.size() <= kDomain.size() ||
      lower.compare(lower.size() - kDomain.size(), kDomain.size(), kDomain) != 0) {
    return false;
  }
  std::vector<std::string_view> labels;
  std::string_view h = lower;
  while (true) {
    const size_t dot = h.find('.');
    // The labels are views into lower, which must stay unchanged while they are used. Two dots in
    // a row give an empty label, refused below.
    labels.push_back(h.substr(0, dot));
    if (dot == std::string_view::npos) break;
    h.remove_prefix(dot + 1);
  }
  // "bucket.s3.amazonaws.com" has the minimum of four labels. This also guarantees that labels[1]
  // exists.
  if (labels.size() <= 3) return false;
  // The host must be a DNS name: a URL parser takes anything else (a
  // backslash, a percent sign) in ways that differ from one to the next.
  for (std::string_view label : labels) {
    if (label.empty()) return false;
    for (char c : label) {
      if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
    }
  }
  // The bucket must be a single label: for "my.bucket.s3.us-east-1.amazonaws.com" the second label
  // is "bucket", which fails.
  return labels[1] == "s3" || labels[1].starts_with("s3-");
}

std::optional<net::HttpHeaders> StorageHeaders(
    std::string_view content_type, const std::map<std::string, std::string>& upload_headers) {
  net::HttpHeaders headers = {{"Content-Type", std::string(content_type)}};
  for (const auto& [name, value] : upload_headers) {
    if (!IsToken(name)) return std::nullopt;
    if (!EqualFold(name, "content-type") &&
        !(name.size() >= 6 && EqualFold(std::string_view(name).substr(0, 6), "x-amz-"))) {
      return std::nullopt;
    }
    // The sv suffix keeps the NUL in the search set; a plain C string would end before it.
    if (value.find_first_of("\r\n\0"sv) != std::string::npos) return std::nullopt;
    bool replaced = false;
    for (auto& header : headers) {
      if (EqualFold(header.first, name)) {
        // The replacement keeps the earlier position but takes the new spelling of the name. The
        // map treats names that differ in case as separate entries, so the last one in map order
        // wins.
        header = {name, value};
        replaced = true;
        break;
      }
    }
    if (!replaced) headers.emplace_back(name, value);
  }
  return headers;
}

}  // namespace chat
