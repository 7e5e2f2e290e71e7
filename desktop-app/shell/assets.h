// The page's files, built into the program. The build turns a directory into
// a generated source file that defines one AssetTable; the shell serves it
// from memory.
#ifndef CORVAMESH_DESKTOP_APP_SHELL_ASSETS_H_
#define CORVAMESH_DESKTOP_APP_SHELL_ASSETS_H_

#include <cstddef>
#include <optional>
#include <string_view>

namespace shell {

// The Content-Security-Policy of every file the page is served from (the
// program's scheme and the development host send it as a header):
// scripts, styles and workers only from the page's own origin, so no
// inline script, no eval and no style attribute; pictures from the page
// itself, https and the page's own blob: previews; audio and video from
// https; connections only to the page's own origin; no plugins, frames,
// <base>, form submission, fonts or embedding in another page.
inline constexpr char kContentSecurityPolicy[] =
    "default-src 'none'; script-src 'self'; style-src 'self'; worker-src 'self'; "
    "connect-src 'self'; img-src 'self' https: blob:; media-src https:; "
    "object-src 'none'; frame-src 'none'; child-src 'none'; frame-ancestors 'none'; "
    "base-uri 'none'; form-action 'none'";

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
