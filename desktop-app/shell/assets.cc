/*
 * Cuts the request path at the query or fragment, decodes it once, normalises and checks it, then
 * compares it with the entries in order; the first exact match wins.
 */
#include "desktop-app/shell/assets.h"

#include <string>

namespace shell {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<Asset> AssetTable::Find(std::string_view request_path) const {
  if (size_t cut = request_path.find_first_of("?#"); cut != std::string_view::npos) {
    request_path = request_path.substr(0, cut);
  }
  std::string path;
  for (size_t i = 0; i < request_path.size(); ++i) {
    char c = request_path[i];
    if (c == '%') {
      // Both digits must be there: in "/a%7" the % is at index 2, and 2 + 2 reaches the size 4, so
      // nothing is found.
      if (i + 2 >= request_path.size()) return std::nullopt;
      int hi = HexValue(request_path[i + 1]);
      int lo = HexValue(request_path[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      path.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else {
      path.push_back(c);
    }
  }
  if (path.empty() || path == "/") path = "/index.html";
  if (path.front() != '/') path.insert(path.begin(), '/');
  // Checked after decoding and after the leading slash is added, so "%2e%2e/x" is seen as "/../x"
  // and refused.
  if (path.find("/../") != std::string::npos || path.ends_with("/..") ||
      path.find('\0') != std::string::npos) {
    return std::nullopt;
  }
  for (size_t i = 0; i < size; ++i) {
    if (entries[i].path == path) return entries[i];
  }
  return std::nullopt;
}

}  // namespace shell
