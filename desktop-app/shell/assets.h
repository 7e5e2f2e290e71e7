// The page's files, built into the program. The build turns a directory into
// a generated source file that defines one AssetTable; the shell serves it
// from memory.
#ifndef CORVAMESH_DESKTOP_APP_SHELL_ASSETS_H_
#define CORVAMESH_DESKTOP_APP_SHELL_ASSETS_H_

#include <cstddef>
#include <optional>
#include <string_view>

namespace shell {

struct Asset {
  std::string_view path;  // "/index.html", "/assets/app-1a2b.js"
  std::string_view mime;  // "text/javascript"
  std::string_view bytes;
};

struct AssetTable {
  const Asset* entries;
  size_t size;

  // The file for a request path: the query and fragment are ignored, "/"
  // and the empty path mean "/index.html", "%xx" escapes are decoded, and a
  // path with ".." segments finds nothing.
  std::optional<Asset> Find(std::string_view request_path) const;
};

}  // namespace shell

#endif  // CORVAMESH_DESKTOP_APP_SHELL_ASSETS_H_
