// Checks on the files and folders a program acts on.
#ifndef CORVAMESH_INTERNAL_FILES_FILES_H_
#define CORVAMESH_INTERNAL_FILES_FILES_H_

#include <string>

namespace corva {

// Why someone other than root and this user could put another file at
// `path` (absolute, symbolic links resolved): it, or a folder above it up to
// the root, is not theirs, is writable by its group or by others (the
// sticky temporary folder included: anyone may create the name once it is
// gone), is not what it should be (the file a regular file, each folder a
// folder), or cannot be checked. Empty when nobody else can. `what` names
// the file in the reason ("the program").
std::string ChangeableByOthers(const std::string& path, const std::string& what = "the program");

// Whether this user may create and remove names in `folder` by its own
// right: the folder belongs to this user, its owner may write and search
// in it, and
// the system lets this user write there (a read-only file system does not).
// A system install's folder, root's own, is not writable for anyone else.
bool WritableByUser(const std::string& folder);

}  // namespace corva

#endif  // CORVAMESH_INTERNAL_FILES_FILES_H_
