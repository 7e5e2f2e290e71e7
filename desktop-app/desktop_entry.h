// The program's desktop entry: the file through which the desktop knows the
// application id "com.corvamesh.desktop". GNOME Shell refuses notifications
// of an id it has no entry for, the launcher badge attaches to it, and its
// x-scheme-handler line is what lets the browser hand the Google sign-in
// redirect back to the program.
//
// An installed program (cmake --install, a distribution package) ships its
// entry. A program run from an unpacked release archive has none, so at
// every start it writes a user-level entry and icon below $XDG_DATA_HOME
// that name its own path, marked with kOwnMark so that it only ever
// rewrites or removes its own files.
#ifndef CORVAMESH_DESKTOP_APP_DESKTOP_ENTRY_H_
#define CORVAMESH_DESKTOP_APP_DESKTOP_ENTRY_H_

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "internal/status/status.h"

namespace corva {

inline constexpr char kAppID[] = "com.corvamesh.desktop";
// The line that marks a user-level entry as written by the program itself.
inline constexpr char kOwnMark[] = "X-Corvamesh-Written-By-App=true";

// The text of the entry for the program at `executable` (absolute, or a
// bare name found on PATH). `url_scheme` empty: no URL hand-over (a build
// without a Google client id). `own` adds TryExec and kOwnMark, for the
// user-level copy: the desktop hides it once the program is gone.
std::string DesktopEntry(const std::string& executable, const std::string& url_scheme, bool own);

// The sign-in redirect's scheme for the build's Google client id; empty
// when the build has none.
std::string RedirectScheme(const std::string& client_id);

// Where the program looks. CurrentDesktopPlaces() reads the process: its
// own executable, XDG_DATA_HOME (default ~/.local/share) and XDG_DATA_DIRS
// (default /usr/local/share:/usr/share).
struct DesktopPlaces {
  std::string executable;  // absolute, symbolic links resolved
  std::string data_home;
  std::vector<std::string> data_dirs;
};
[[nodiscard]] corva::Result<DesktopPlaces> CurrentDesktopPlaces();

enum class Integration {
  kInstalled,  // the entry ships beside the program (<prefix>/share/applications)
  kPackaged,   // an entry in XDG_DATA_DIRS, as a distribution package installs it
  kForeign,    // a user-level entry that the program did not write
  kCurrent,    // its own user-level entry already names this program
  kWritten,    // its own user-level entry and icon were (re)written
};

// Makes sure that the desktop knows the program at `places.executable`:
// nothing when it is installed or packaged (an own user-level entry left
// from an earlier run is then removed, since it would hide the package's),
// nothing over a user-level entry that is not its own, otherwise writes
// the user-level entry (DesktopEntry with `own`) and the scalable icon
// `icon_svg` (marked with kOwnMark; an icon that is not its own stays),
// each replaced atomically. Errors: a line naming the file that could not
// be written; or, when the program's path is not valid UTF-8 or holds a
// control character, or when the program or a folder above it belongs to
// someone other than root and the user or is writable by group or others,
// a line saying so, and then an own entry and icon are removed and none
// is written. The own icon is removed only when it carries the mark or is
// exactly `icon_svg`.
[[nodiscard]] corva::Result<Integration> IntegrateDesktop(const DesktopPlaces& places,
                                                          const std::string& url_scheme,
                                                          std::string_view icon_svg);

}  // namespace corva

#endif  // CORVAMESH_DESKTOP_APP_DESKTOP_ENTRY_H_
