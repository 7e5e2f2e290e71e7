// scripts/release.sh makes a release that the program's own update manager
// takes: served by a local HTTPS release service (test CA, real TLS), the
// manifest and archive that the script wrote are checked, downloaded,
// unpacked and staged. With one byte of either changed, the same check
// refuses them and stages nothing.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "desktop-app/internal/update/test_support.h"
#include "desktop-app/internal/update/update.h"
#include "internal/desktoprelease/pack/pack.h"
#include "testing/backend/https_fixture.h"

namespace release {
namespace {

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void Write(const std::string& path, const std::string& data, mode_t mode = 0644) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
  ::chmod(path.c_str(), mode);
}

// Runs a shell command; its standard output, or nothing when it failed.
std::optional<std::string> Shell(const std::string& command) {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), &::pclose);
  if (!pipe) return std::nullopt;
  std::string out;
  std::array<char, 4096> chunk;
  while (size_t n = std::fread(chunk.data(), 1, chunk.size(), pipe.get()))
    out.append(chunk.data(), n);
  int status = ::pclose(pipe.release());
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return out;
}

std::map<std::string, std::string> Lines(const std::string& out) {
  std::map<std::string, std::string> values;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    if (auto eq = line.find('='); eq != std::string::npos)
      values[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return values;
}

TEST(ReleaseScript, TheUpdateManagerTakesWhatItMakesAndRefusesAChangedByte) {
  // Not in the shared temporary folder: nothing updates below a folder
  // that others can change.
  const update::testing::TempDir dir;
  const std::string& tmp = dir.path();

  net::testing::HttpsFixture service;
  std::mutex mu;
  std::string manifest_doc, archive_path, archive_doc;
  service.server().Get("/desktop/updates/linux-amd64",
                       [&](const httplib::Request&, httplib::Response& res) {
                         std::lock_guard lock(mu);
                         res.set_content(manifest_doc, "application/json");
                       });
  service.server().Get(R"(/desktop/artifacts/.*)",
                       [&](const httplib::Request& req, httplib::Response& res) {
                         std::lock_guard lock(mu);
                         if (req.path != archive_path) {
                           res.status = 404;
                           return;
                         }
                         res.set_content(archive_doc, "application/octet-stream");
                       });
  service.Start();
  const std::string origin = service.Url("");

  const std::string key = tmp + "/signing.pem";
  ASSERT_TRUE(Shell("openssl genpkey -algorithm ed25519 -out '" + key + "' 2>&1"));
  const char* source = std::getenv("CORVA_SOURCE_DIR");
  const char* binary = std::getenv("CORVA_BINARY_DIR");
  ASSERT_TRUE(source && binary);
  auto made = Shell("CORVA_RELEASE_BUILD_DIR='" + std::string(binary) + "/release-script-test' '" +
                    source + "/scripts/release.sh' --key '" + key + "' --origin '" + origin +
                    "' --out '" + tmp + "/out' --program '" RELEASE_TEST_PROGRAM "' 2>&1");
  ASSERT_TRUE(made) << "scripts/release.sh failed";
  auto values = Lines(*made);
  const std::string program = Read(RELEASE_TEST_PROGRAM);
  const std::string manifest = Read(values["manifest"]);
  const std::string archive = Read(values["archive"]);
  ASSERT_FALSE(manifest.empty()) << *made;
  ASSERT_FALSE(archive.empty()) << *made;
  ASSERT_TRUE(values["download-url"].starts_with(origin + "/desktop/artifacts/linux-amd64/"));
  EXPECT_TRUE(values["archive"].ends_with("_linux-amd64.tar.gz")) << values["archive"];

  // The program as it is installed, beside which the manager stages.
  const std::string app = tmp + "/app";
  ::mkdir(app.c_str(), 0755);
  Write(app + "/corvamesh", "installed", 0755);
  auto flip = [](std::string text, size_t at) {
    text[at] ^= 1;
    return text;
  };
  // A byte inside the payload text: still base64, no longer what was signed.
  const size_t in_payload = manifest.find("\"payload\":\"") + 40;
  const size_t in_signature = manifest.find("\"signature\":\"") + 20;
  struct Case {
    const char* name;
    std::string manifest, archive;
    bool ready;
  } cases[] = {
      {"as made", manifest, archive, true},
      {"one byte of the archive", manifest, flip(archive, archive.size() / 2), false},
      {"the archive's last byte", manifest, flip(archive, archive.size() - 1), false},
      {"one byte of the signed manifest", flip(manifest, in_payload), archive, false},
      {"one byte of the signature", flip(manifest, in_signature), archive, false},
  };
  for (const Case& c : cases) {
    {
      std::lock_guard lock(mu);
      manifest_doc = c.manifest;
      archive_doc = c.archive;
      archive_path = values["download-url"].substr(origin.size());
    }
    // A build one version older, trusting the script's key.
    update::Config config{"1.0.0", origin, origin, values["public-key"]};
    auto manager = update::New(config, nullptr, {service.Transport(), app + "/corvamesh"});
    ASSERT_EQ(manager->Status().state, "idle") << c.name;
    auto checked = manager->Check();
    update::Status status = manager->Status();
    EXPECT_EQ(checked.has_value(), c.ready) << c.name;
    EXPECT_EQ(status.state, c.ready ? "ready" : "error") << c.name << ": " << status.message;
    if (c.ready) {
      // The staged program is the one that was packed, executable.
      std::string staged =
          Shell("ls -d '" + app + "'/.corva-update-*/payload/corvamesh-desktop").value_or("");
      ASSERT_FALSE(staged.empty()) << c.name;
      staged.pop_back();
      EXPECT_EQ(Read(staged), program) << c.name;
      struct stat st;
      ASSERT_EQ(::stat(staged.c_str(), &st), 0);
      EXPECT_TRUE(st.st_mode & S_IXUSR);
      EXPECT_TRUE(Shell("rm -rf '" + app + "'/.corva-update-*")) << c.name;
    } else {
      EXPECT_FALSE(Shell("ls -d '" + app + "'/.corva-update-* 2>/dev/null")) << c.name;
    }
  }
}

}  // namespace
}  // namespace release
