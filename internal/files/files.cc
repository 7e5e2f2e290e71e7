/*
 * Both checks read ownership and mode bits against the effective user, and describe only the
 * moment of the call.
 */
#include "internal/files/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace corva {

std::string ChangeableByOthers(const std::string& path, const std::string& what) {
  if (path.empty() || path.front() != '/') return what + "'s path is not absolute";
  const uid_t user = ::geteuid();
  // Climbs from the file to the root by cutting at the last slash: "/opt/app", "/opt", then an
  // empty string, which stands for "/" and ends the loop.
  for (std::string at = path;;) {
    struct stat st;
    // lstat does not follow links, so a symbolic link anywhere on the path fails the type check
    // below.
    if (::lstat(at.empty() ? "/" : at.c_str(), &st) != 0) {
      return "cannot check " + (at.empty() ? "/" : at) + ": " + std::strerror(errno);
    }
    const bool leaf = at == path;
    const std::string named =
        (leaf ? what + " " : what + "'s folder ") + (at.empty() ? std::string("/") : at);
    if (leaf ? !S_ISREG(st.st_mode) : !S_ISDIR(st.st_mode)) {
      return named + " is not a " + (leaf ? "file" : "folder");
    }
    if (st.st_uid != 0 && st.st_uid != user) return named + " belongs to another user";
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return named + " can be changed by other users";
    if (at.empty()) return {};
    at.resize(at.rfind('/'));
  }
}

bool WritableByUser(const std::string& folder) {
  struct stat st;
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  // Root may write almost anywhere; what counts is whether the folder is
  // the user's to change, as its owner's permission says.
  if (st.st_uid != ::geteuid() || (st.st_mode & (S_IWUSR | S_IXUSR)) != (S_IWUSR | S_IXUSR))
    return false;
  // AT_EACCESS asks for the effective user, matching the owner check above, instead of the real
  // one.
  return ::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

}  // namespace corva
