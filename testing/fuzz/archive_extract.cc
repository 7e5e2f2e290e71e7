// Extraction of a downloaded release archive. The input is the archive; the
// first byte picks the release target and so the format (gzip-compressed
// tar for Linux, ZIP for macOS and Windows). Each run extracts into a fresh
// folder inside a private temporary folder and then checks that nothing
// was written outside the staging folder it was given: no entry beside it,
// and no link anywhere below it.
#include <dirent.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "desktop-app/internal/update/internal.h"

namespace {

constexpr std::array<std::string_view, 3> kTargets = {"linux-amd64", "darwin-arm64",
                                                      "windows-amd64"};

int Remove(const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }

void RemoveTree(const std::string& path) { nftw(path.c_str(), Remove, 16, FTW_DEPTH | FTW_PHYS); }

// The private temporary folder, made once per process and removed at its
// exit; on /dev/shm when it exists, as the extraction flushes every file it
// writes.
struct Folder {
  std::string path;
  Folder() {
    path = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    path += "/corva-fuzz-extract-XXXXXX";
    if (mkdtemp(path.data()) == nullptr) std::abort();
  }
  ~Folder() { RemoveTree(path); }
};

const std::string& Root() {
  static const Folder kFolder;
  return kFolder.path;
}

// Names in `dir` other than `allowed`.
int Strangers(const std::string& dir, std::string_view a, std::string_view b) {
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) std::abort();
  int n = 0;
  while (dirent* e = readdir(d)) {
    std::string_view name = e->d_name;
    if (name != "." && name != ".." && name != a && name != b) ++n;
  }
  closedir(d);
  return n;
}

int Links(const char*, const struct stat* st, int type, struct FTW*) {
  return type == FTW_SL || type == FTW_SLN || (st != nullptr && S_ISLNK(st->st_mode)) ? 1 : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string& root = Root();
  const std::string run = root + "/run";
  const std::string staging = run + "/staging";
  const std::string archive = run + "/archive";
  RemoveTree(run);
  if (mkdir(run.c_str(), 0700) != 0 || mkdir(staging.c_str(), 0700) != 0) std::abort();
  FILE* f = std::fopen(archive.c_str(), "wb");
  if (f == nullptr || std::fwrite(data + 1, 1, size - 1, f) != size - 1 || std::fclose(f) != 0) {
    std::abort();
  }

  format::Manifest m;
  m.schema = 1;
  m.version = "1.2.3";
  m.target = std::string(kTargets[data[0] % kTargets.size()]);
  m.channel = "stable";
  m.filename = format::ExpectedFilename(m.version, m.target);
  m.size = int64_t(size - 1);
  auto staged = update::Extract(nullptr, archive, staging, m);
  if (staged && *staged != update::StagedTarget(staging, m.target)) std::abort();

  // Nothing beside the archive and the staging folder, nothing in the
  // staging folder but its payload, and no link below it.
  if (Strangers(root, "run", "") != 0 || Strangers(run, "staging", "archive") != 0 ||
      Strangers(staging, "payload", "") != 0) {
    std::abort();
  }
  if (nftw(staging.c_str(), Links, 16, FTW_PHYS) != 0) std::abort();
  RemoveTree(run);
  return 0;
}
