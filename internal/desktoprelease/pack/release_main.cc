// Packs a built program as a release: the archive that the update manager
// downloads and the signed manifest that describes it, checked the way the
// update manager will check them before anything is written.
//   corva-release --program FILE --version X.Y.Z --origin URL --key KEY.pem
//                 --out DIR [--target linux-amd64]
// Writes DIR/<archive name> and DIR/manifest.json (the envelope document
// served at <website>/desktop/updates/<target>), then prints name=value
// lines: archive, manifest, download-url and public-key (the build's
// update-signing key setting).
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "internal/desktoprelease/format/format.h"
#include "internal/desktoprelease/pack/pack.h"

namespace {

int Fail(const std::string& line) {
  std::fprintf(stderr, "corva-release: %s\n", line.c_str());
  return 1;
}

bool WriteFile(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), std::streamsize(data.size()));
  out.close();
  return bool(out);
}

}  // namespace

int main(int argc, char** argv) {
  std::map<std::string, std::string> opts{{"--target", "linux-amd64"}};
  for (int i = 1; i < argc; i += 2) {
    std::string name = argv[i];
    if (i + 1 >= argc || !(name == "--program" || name == "--version" || name == "--origin" ||
                           name == "--key" || name == "--out" || name == "--target")) {
      return Fail(
          "usage: corva-release --program FILE --version X.Y.Z --origin URL --key KEY.pem "
          "--out DIR [--target linux-amd64]");
    }
    opts[name] = argv[i + 1];
  }
  for (const char* need : {"--program", "--version", "--origin", "--key", "--out"}) {
    if (opts[need].empty()) return Fail(std::string("missing ") + need);
  }
  const std::string version = opts["--version"], origin = opts["--origin"],
                    target = opts["--target"], out = opts["--out"];
  if (!format::IsVersion(version)) return Fail("not a version of the form x.y.z: " + version);
  if (!format::ValidOrigin(origin)) return Fail("not an https origin without a path: " + origin);
  if (!target.starts_with("linux-") || !format::IsTarget(target)) {
    return Fail("only Linux targets are packed here: " + target);
  }

  auto key = release::ReadSigningKey(opts["--key"]);
  if (!key) return Fail(key.error().text());
  struct stat st;
  if (::stat(opts["--program"].c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return Fail("no program at " + opts["--program"]);
  }
  std::ifstream in(opts["--program"], std::ios::binary);
  if (!in) return Fail("cannot read the program " + opts["--program"]);
  std::stringstream program;
  program << in.rdbuf();

  // The single entry, always executable.
  std::string archive;
  try {
    archive = release::Gzip(
        release::Tar({{release::kLinuxEntry, program.str(), '0', 0755, -1, "", st.st_mtime}}));
  } catch (const std::exception& e) {
    return Fail(std::string("cannot compress the archive: ") + e.what());
  }
  nlohmann::ordered_json manifest = release::ManifestFor(version, archive, origin, target);
  std::string envelope = release::Envelope(manifest.dump(), key->secret);

  // What the program will check: a release that fails here would only be
  // refused by every installed copy.
  auto decoded = format::Decode(envelope, key->public_key, origin);
  if (!decoded) return Fail("the signed manifest does not verify");

  if (::mkdir(out.c_str(), 0755) != 0 && errno != EEXIST) {
    return Fail("cannot create " + out + ": " + std::strerror(errno));
  }
  const std::string archive_path = out + "/" + decoded->manifest.filename;
  const std::string manifest_path = out + "/manifest.json";
  if (!WriteFile(archive_path, archive)) return Fail("cannot write " + archive_path);
  if (!WriteFile(manifest_path, envelope)) return Fail("cannot write " + manifest_path);
  std::string public_key(key->public_key.begin(), key->public_key.end());
  std::printf("archive=%s\nmanifest=%s\ndownload-url=%s\npublic-key=%s\n", archive_path.c_str(),
              manifest_path.c_str(), decoded->manifest.download_url.c_str(),
              release::Base64(public_key).c_str());
  return 0;
}
