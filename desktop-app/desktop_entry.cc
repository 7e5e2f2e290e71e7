#include "desktop-app/desktop_entry.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>

#include <glib.h>

#include "desktop-app/internal/chat/signin/google.h"
#include "internal/files/files.h"
#include "internal/status/status.h"

namespace corva {
namespace {

// A word of the Exec key (the freedesktop.org desktop entry standard, "The Exec key"):
// quoted when it holds a reserved character, with `"`, "`", "$" and "\"
// escaped inside the quotes, "%" doubled, and then every "\" doubled once
// more because the key's value is itself an escaped string.
std::string ExecWord(const std::string& word) {
  constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`=";
  std::string quoted;
  bool quote = word.find_first_of(kReserved) != std::string::npos;
  if (quote) quoted += '"';
  for (char c : word) {
    if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  if (quote) quoted += '"';
  std::string out;
  for (char c : quoted) {
    if (c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// A plain string value (TryExec): only the escapes of the string type.
std::string StringValue(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += c;
    }
  }
  return out;
}

bool IsFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::expected<std::string, int> Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(errno);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool Own(const std::string& text) {
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line == kOwnMark) return true;
  }
  return false;
}

corva::Result<> MakeDirs(const std::string& dir) {
  for (size_t at = 1; at != std::string::npos;) {
    at = dir.find('/', at + 1);
    std::string part = dir.substr(0, at);
    if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) {
      return corva::Unexpected("cannot create " + part + ": " + std::strerror(errno));
    }
  }
  return {};
}

// Writes `text` to `path` through a temporary file in the same directory,
// so a reader never sees half a file.
corva::Result<> WriteAtomically(const std::string& path, std::string_view text) {
  if (auto made = MakeDirs(path.substr(0, path.rfind('/'))); !made) return made;
  std::string temp = path + ".XXXXXX";
  int fd = ::mkstemp(temp.data());
  if (fd < 0) return corva::Unexpected("cannot write " + path + ": " + std::strerror(errno));
  bool ok = ::fchmod(fd, 0644) == 0;
  for (size_t done = 0; ok && done < text.size();) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += size_t(n);
  }
  int error = errno;
  ok = ::close(fd) == 0 && ok;
  if (ok && ::rename(temp.c_str(), path.c_str()) == 0) return {};
  if (ok) error = errno;
  ::unlink(temp.c_str());
  return corva::Unexpected("cannot write " + path + ": " + std::strerror(error));
}

std::string EntryName() { return std::string(kAppID) + ".desktop"; }
std::string IconPath(const std::string& data_home) {
  return data_home + "/icons/hicolor/scalable/apps/" + kAppID + ".svg";
}

// The icon as the program writes it: the picture with kOwnMark in a
// comment after it, so that it only ever replaces or removes its own.
std::string OwnIcon(std::string_view icon_svg) {
  std::string text(icon_svg);
  if (!text.empty() && text.back() != '\n') text += '\n';
  return text + "<!-- " + kOwnMark + " -->\n";
}

// Ours: marked, or the bare picture as earlier versions wrote it.
bool OwnIconText(const std::string& text, std::string_view icon_svg) {
  return text == icon_svg ||
         text.find(std::string("<!-- ") + kOwnMark + " -->") != std::string::npos;
}

void RemoveOwnIcon(const std::string& data_home, std::string_view icon_svg) {
  const std::string icon = IconPath(data_home);
  if (auto text = Read(icon); text && OwnIconText(*text, icon_svg)) ::unlink(icon.c_str());
}

// A path that can go into the entry as it is: valid UTF-8 without control
// characters. A line break would end the Exec line and start another one.
bool PrintablePath(const std::string& path) {
  if (!g_utf8_validate_len(path.data(), static_cast<gssize>(path.size()), nullptr)) return false;
  for (const char* p = path.c_str(); *p != '\0'; p = g_utf8_next_char(p)) {
    if (g_unichar_iscntrl(g_utf8_get_char(p))) return false;
  }
  return true;
}

}  // namespace

std::string DesktopEntry(const std::string& executable, const std::string& url_scheme, bool own) {
  std::string text =
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Version=1.4\n"
      "Name=Corvamesh\n"
      "GenericName=Messaging\n"
      "Comment=Chat with your people, groups and communities\n"
      "Icon=" +
      std::string(kAppID) + "\n";
  if (own) text += "TryExec=" + StringValue(executable) + "\n";
  text += "Exec=" + ExecWord(executable) + " %u\n";
  text +=
      "Terminal=false\n"
      "Categories=Network;InstantMessaging;Chat;\n"
      "Keywords=chat;messages;messaging;threads;\n"
      "StartupNotify=true\n"
      "StartupWMClass=Corvamesh\n";
  if (!url_scheme.empty()) text += "MimeType=x-scheme-handler/" + url_scheme + ";\n";
  if (own) text += std::string(kOwnMark) + "\n";
  return text;
}

std::string RedirectScheme(const std::string& client_id) {
  if (client_id.empty()) return {};
  chat::Google google;
  google.client_id = client_id;
  return google.Scheme();
}

corva::Result<DesktopPlaces> CurrentDesktopPlaces() {
  DesktopPlaces places;
  char exe[PATH_MAX];
  if (::realpath("/proc/self/exe", exe) == nullptr) {
    return corva::Unexpected(std::string("cannot find the program's own path: ") +
                             std::strerror(errno));
  }
  places.executable = exe;
  // Relative values are invalid under the XDG base directory rules and
  // are ignored like unset ones.
  const char* data_home = std::getenv("XDG_DATA_HOME");
  if (data_home != nullptr && data_home[0] == '/') {
    places.data_home = data_home;
  } else {
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] != '/')
      return corva::Unexpected(std::string("no home directory"));
    places.data_home = std::string(home) + "/.local/share";
  }
  const char* dirs = std::getenv("XDG_DATA_DIRS");
  std::string list = dirs != nullptr && *dirs != '\0' ? dirs : "/usr/local/share:/usr/share";
  for (size_t at = 0; at <= list.size();) {
    size_t colon = list.find(':', at);
    if (colon == std::string::npos) colon = list.size();
    std::string dir = list.substr(at, colon - at);
    if (!dir.empty() && dir[0] == '/') places.data_dirs.push_back(dir);
    at = colon + 1;
  }
  return places;
}

corva::Result<Integration> IntegrateDesktop(const DesktopPlaces& places,
                                            const std::string& url_scheme,
                                            std::string_view icon_svg) {
  const std::string user_entry = places.data_home + "/applications/" + EntryName();
  auto existing = Read(user_entry);
  const bool own = existing && Own(*existing);

  // <prefix>/bin/program with <prefix>/share/applications/<id>.desktop: what
  // an install lays out. An entry of a package in XDG_DATA_DIRS makes the id
  // known too; a user-level copy would only hide it.
  std::string bin = places.executable.substr(0, places.executable.rfind('/'));
  std::string prefix = bin.substr(0, bin.rfind('/'));
  std::optional<Integration> elsewhere;
  if (bin.ends_with("/bin") && IsFile(prefix + "/share/applications/" + EntryName()) &&
      prefix + "/share/applications/" + EntryName() != user_entry) {
    elsewhere = Integration::kInstalled;
  } else {
    for (const std::string& dir : places.data_dirs) {
      if (IsFile(dir + "/applications/" + EntryName())) elsewhere = Integration::kPackaged;
    }
  }
  if (elsewhere) {
    if (own) {
      ::unlink(user_entry.c_str());
      RemoveOwnIcon(places.data_home, icon_svg);
    }
    return *elsewhere;
  }
  if (existing && !own) return Integration::kForeign;
  if (!existing && existing.error() != ENOENT) {
    return corva::Unexpected("cannot read " + user_entry + ": " + std::strerror(existing.error()));
  }

  // The entry outlives the program: the menu and the sign-in redirect run
  // whatever is at its path later, as this user. A program in a shared
  // folder (unpacked in the temporary folder, a group's share) gets none,
  // and an entry of ours from an earlier start goes.
  std::string refused;
  if (!PrintablePath(places.executable)) {
    refused = "the program's path holds a control character or is not UTF-8";
  } else if (std::string why = ChangeableByOthers(places.executable); !why.empty()) {
    refused = why;
  }
  if (!refused.empty()) {
    if (own) {
      ::unlink(user_entry.c_str());
      RemoveOwnIcon(places.data_home, icon_svg);
    }
    return corva::Unexpected(refused);
  }

  const std::string icon = IconPath(places.data_home);
  const std::string own_icon = OwnIcon(icon_svg);
  auto icon_now = Read(icon);
  // An icon of someone else's (a theme of the user's) stays as it is.
  bool icon_current = icon_now && (*icon_now == own_icon || !OwnIconText(*icon_now, icon_svg));
  if (!icon_current) {
    if (auto wrote = WriteAtomically(icon, own_icon); !wrote) return std::unexpected(wrote.error());
  }
  const std::string want = DesktopEntry(places.executable, url_scheme, /*own=*/true);
  if (existing && *existing == want)
    return icon_current ? Integration::kCurrent : Integration::kWritten;
  if (auto wrote = WriteAtomically(user_entry, want); !wrote) return std::unexpected(wrote.error());
  return Integration::kWritten;
}

}  // namespace corva
