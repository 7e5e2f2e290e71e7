// The update helper's checks, its hand-shake, the install swap with its
// rollbacks, and the parent side that starts the helper.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "desktop-app/internal/update/internal.h"
#include "desktop-app/internal/update/test_support.h"

namespace update {
namespace {

using testing::Elf;
using testing::Exists;
using testing::Gzip;
using testing::ReadFile;
using testing::Signer;
using testing::Tar;
using testing::TempDir;
using testing::WriteFile;

constexpr char kOrigin[] = "https://releases.example.test";
constexpr char kWebsite[] = "https://corvamesh.test";

// A staging directory as the manager and spawnHelper leave it: beside an
// installed program, with the archive of release 1.4.0, its signed
// manifest, the helper copy and the plan.
struct Staged {
  TempDir tmp;
  Signer signer;
  std::string app = tmp.path() + "/app";
  std::string installed = app + "/corvamesh";
  std::string dir = app + "/.corva-update-t1";
  std::string old_program = Elf() + "the old program";
  std::string release = Elf() + "the new program";
  std::string archive;
  Config config{"1.0.1", kWebsite, kOrigin, ""};
  std::string output;  // what the helper wrote to its output

  explicit Staged(const std::string& version = "1.4.0", const std::string& target = "linux-amd64") {
    ::mkdir(app.c_str(), 0755);
    ::mkdir(dir.c_str(), 0700);
    WriteFile(installed, old_program, 0755);
    WriteFile(dir + "/helper", old_program, 0700);
    archive = Gzip(Tar({{"corvamesh-desktop", release}}));
    WriteFile(dir + "/archive", archive, 0600);
    auto manifest = testing::ManifestFor(version, archive, kOrigin, target);
    WriteFile(dir + "/manifest.json", signer.Envelope(manifest.dump()), 0600);
    config.PublicKey = signer.PublicKeyBase64();
    Plan(installed, installed, testing::Sha256Hex(old_program), false);
  }

  void Plan(const std::string& inst, const std::string& exe, const std::string& hash, bool restart) {
    nlohmann::ordered_json p;
    p["Installed"] = inst;
    p["Executable"] = exe;
    p["PreviousSHA256"] = hash;
    p["Restart"] = restart;
    WriteFile(dir + "/plan.json", p.dump(), 0600);
  }

  // Runs the helper in this process: `input` is what the parent sends
  // before its end closes (or, with `keep_open`, stays open).
  Result<> Run(const std::string& input = "", bool keep_open = false, HelperTimes times = {},
               const Relaunch& relaunch = [](const std::string&) -> Result<> { return {}; },
               const std::string& directory = "") {
    int in[2], out[2];
    EXPECT_EQ(::pipe(in), 0);
    EXPECT_EQ(::pipe(out), 0);
    EXPECT_EQ(::write(in[1], input.data(), input.size()), ssize_t(input.size()));
    if (!keep_open) ::close(in[1]);
    const std::string d = directory.empty() ? dir : directory;
    auto r = runHelper(config, relaunch, d, d + "/helper", in[0], out[1], times);
    ::close(out[1]);
    char buf[64];
    output.clear();
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) output.append(buf, size_t(n));
    ::close(out[0]);
    ::close(in[0]);
    if (keep_open) ::close(in[1]);
    return r;
  }
};

TEST(Helper, InstallsTheStagedRelease) {
  Staged s;
  auto r = s.Run();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(s.output, "ready\n");
  EXPECT_EQ(ReadFile(s.installed), s.release);
  EXPECT_EQ(testing::Mode(s.installed), 0755u);
  EXPECT_FALSE(Exists(s.dir + "/previous"));
  EXPECT_EQ(ReadFile(s.dir + "/result.txt"), "complete\n");
}

TEST(Helper, RefusesBeforeTheHandShake) {
  struct Case {
    const char* name;
    std::function<void(Staged&)> spoil;
  } cases[] = {
      {"wrong signing key", [](Staged& s) { s.config.PublicKey = Signer().PublicKeyBase64(); }},
      {"key of 31 bytes", [](Staged& s) { s.config.PublicKey = testing::Base64(std::string(31, 'k')); }},
      {"installed differs from the executable",
       [](Staged& s) { s.Plan(s.app + "/other", s.installed, testing::Sha256Hex(s.old_program), false); }},
      {"relative executable", [](Staged& s) { s.Plan("corvamesh", "corvamesh", testing::Sha256Hex(s.old_program), false); }},
      {"installed elsewhere than beside the staging directory",
       [](Staged& s) {
         std::string other = s.tmp.path() + "/corvamesh";
         WriteFile(other, s.old_program, 0755);
         s.Plan(other, other, testing::Sha256Hex(s.old_program), false);
       }},
      {"path through a symbolic link",
       [](Staged& s) {
         std::string link = s.app + "/link";
         ASSERT_EQ(::symlink("corvamesh", link.c_str()), 0);
         s.Plan(s.installed, s.installed, testing::Sha256Hex(s.old_program), false);
         s.Plan(link, link, testing::Sha256Hex(s.old_program), false);
       }},
      {"installed program changed", [](Staged& s) { WriteFile(s.installed, "replaced by someone", 0755); }},
      {"helper is not a copy", [](Staged& s) { WriteFile(s.dir + "/helper", "another program", 0700); }},
      {"plan is not JSON", [](Staged& s) { WriteFile(s.dir + "/plan.json", "{", 0600); }},
      {"plan too large", [](Staged& s) { WriteFile(s.dir + "/plan.json", std::string(24577, ' '), 0600); }},
      {"manifest tampered", [](Staged& s) {
         std::string m = ReadFile(s.dir + "/manifest.json");
         m[20] = m[20] == 'A' ? 'B' : 'A';
         WriteFile(s.dir + "/manifest.json", m, 0600);
       }},
      {"archive changed", [](Staged& s) { WriteFile(s.dir + "/archive", s.archive + "x", 0600); }},
      {"no manifest", [](Staged& s) { ::unlink((s.dir + "/manifest.json").c_str()); }},
  };
  for (const Case& c : cases) {
    Staged s;
    c.spoil(s);
    const std::string before = ReadFile(s.installed);
    EXPECT_FALSE(s.Run()) << c.name;
    EXPECT_EQ(s.output, "") << c.name;
    EXPECT_EQ(ReadFile(s.installed), before) << c.name;
  }
}

TEST(Helper, RefusesAReleaseNotNewerOrOfAnotherTarget) {
  for (auto [version, target] : {std::pair{"1.0.1", "linux-amd64"}, std::pair{"1.0.0", "linux-amd64"},
                                 std::pair{"1.4.0", "linux-arm64"}}) {
    Staged s(version, target);
    EXPECT_FALSE(s.Run()) << version << " " << target;
    EXPECT_EQ(s.output, "");
    EXPECT_EQ(ReadFile(s.installed), s.old_program);
  }
}

TEST(Helper, StagingDirectoryMustCarryItsPrefix) {
  Staged s;
  std::string plain = s.app + "/staging";
  ASSERT_EQ(::rename(s.dir.c_str(), plain.c_str()), 0);
  EXPECT_FALSE(s.Run("", false, {}, [](const std::string&) -> Result<> { return {}; }, plain));
  EXPECT_EQ(s.output, "");
  EXPECT_EQ(ReadFile(s.installed), s.old_program);
}

TEST(Helper, TheParentDecides) {
  {
    // A byte on the input aborts after the ready line.
    Staged s;
    EXPECT_FALSE(s.Run("x"));
    EXPECT_EQ(s.output, "ready\n");
    EXPECT_EQ(ReadFile(s.installed), s.old_program);
  }
  {
    // The parent does not exit in time.
    Staged s;
    EXPECT_FALSE(s.Run("", /*keep_open=*/true, HelperTimes{.ready_wait_seconds = 1}));
    EXPECT_EQ(s.output, "ready\n");
    EXPECT_EQ(ReadFile(s.installed), s.old_program);
  }
}

TEST(Helper, LeftoverPreviousStopsTheSwap) {
  Staged s;
  WriteFile(s.dir + "/previous", "left from an earlier attempt");
  EXPECT_FALSE(s.Run());
  EXPECT_EQ(ReadFile(s.installed), s.old_program);
}

TEST(Helper, FailedRelaunchRestoresAndStartsThePreviousProgram) {
  Staged s;
  s.Plan(s.installed, s.installed, testing::Sha256Hex(s.old_program), true);
  std::vector<std::string> started;  // content of the installed file at each start
  auto relaunch = [&](const std::string& path) -> Result<> {
    started.push_back(ReadFile(path));
    if (started.size() == 1) return std::unexpected(std::string("exec format error"));
    return {};
  };
  EXPECT_FALSE(s.Run("", false, {}, relaunch));
  ASSERT_EQ(started.size(), 2u);
  EXPECT_EQ(started[0], s.release);
  EXPECT_EQ(started[1], s.old_program);
  EXPECT_EQ(ReadFile(s.installed), s.old_program);
  EXPECT_EQ(ReadFile(s.dir + "/payload/corvamesh-desktop"), s.release);
  EXPECT_FALSE(Exists(s.dir + "/previous"));
}

TEST(Helper, HandleHelperLeavesItsOutcome) {
  {
    Staged s;
    int in[2];
    ASSERT_EQ(::pipe(in), 0);
    ::close(in[1]);
    int out = ::open("/dev/null", O_WRONLY);
    HelperResult r = HandleHelperAt(s.config, s.dir + "/helper", in[0], out);
    EXPECT_TRUE(r.handled);
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(Exists(s.dir));  // nothing remains
    EXPECT_EQ(ReadFile(s.installed), s.release);
    ::close(in[0]);
    ::close(out);
  }
  {
    Staged s;
    WriteFile(s.installed, "changed", 0755);
    HelperResult r = HandleHelperAt(s.config, s.dir + "/helper", -1, -1);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(ReadFile(s.dir + "/result.txt"),
              "Update failed; the previous app was retained or restored. If launch still fails, "
              "reinstall from corvamesh.test.\n");
    EXPECT_EQ(testing::Mode(s.dir + "/result.txt"), 0600u);
  }
  {
    // Started by hand outside a staging directory: no result file beside
    // the program.
    TempDir tmp;
    HelperResult r = HandleHelperAt({}, tmp.path() + "/corvamesh", -1, -1);
    EXPECT_TRUE(r.handled);
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(Exists(tmp.path() + "/result.txt"));
  }
}

TEST(ReplaceInstalled, SwapAndRecovery) {
  TempDir tmp;
  const std::string installed = tmp.path() + "/corvamesh", staged = tmp.path() + "/new",
                    previous = tmp.path() + "/previous";
  auto no_relaunch = [](const std::string&) -> Result<> { return {}; };
  WriteFile(installed, "old");
  WriteFile(staged, "new");
  ASSERT_TRUE(replaceInstalled(installed, staged, previous, false, no_relaunch));
  EXPECT_EQ(ReadFile(installed), "new");
  EXPECT_FALSE(Exists(previous));
  EXPECT_FALSE(Exists(staged));

  // The staged release is gone: the installed program goes back in place.
  auto r = replaceInstalled(installed, staged, previous, false, no_relaunch);
  EXPECT_FALSE(r);
  EXPECT_EQ(ReadFile(installed), "new");
  EXPECT_FALSE(Exists(previous));

  // A relaunch that works removes the previous program.
  WriteFile(staged, "newer");
  std::string launched;
  ASSERT_TRUE(replaceInstalled(installed, staged, previous, true, [&](const std::string& p) -> Result<> {
    launched = ReadFile(p);
    return {};
  }));
  EXPECT_EQ(launched, "newer");
  EXPECT_FALSE(Exists(previous));
}

TEST(SpawnHelper, WaitsForTheReadyLine) {
  struct Case {
    const char* name;
    std::string script;
    bool ok;
  } cases[] = {
      {"ready", "#!/bin/sh\n[ \"$1\" = --corva-update-helper ] && [ $# = 1 ] && echo ready\n", true},
      {"another line", "#!/bin/sh\necho steady\n", false},
      {"ends silently", "#!/bin/sh\nexit 0\n", false},
      {"too slow", "#!/bin/sh\nsleep 30\n", false},
  };
  for (const Case& c : cases) {
    TempDir tmp;
    const std::string exe = tmp.path() + "/corvamesh", dir = tmp.path() + "/.corva-update-s";
    WriteFile(exe, c.script, 0755);
    ::mkdir(dir.c_str(), 0700);
    auto started = std::chrono::steady_clock::now();
    auto r = spawnHelper(exe, exe, dir, true, /*ready_seconds=*/2);
    EXPECT_EQ(bool(r), c.ok) << c.name;
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10)) << c.name;
    EXPECT_EQ(ReadFile(dir + "/helper"), c.script) << c.name;
    EXPECT_EQ(testing::Mode(dir + "/helper"), 0700u) << c.name;
    EXPECT_EQ(ReadFile(dir + "/plan.json"), nlohmann::ordered_json({{"Installed", exe}, {"Executable", exe},
                                                   {"PreviousSHA256", testing::Sha256Hex(c.script)},
                                                   {"Restart", true}})
                               .dump())
        << c.name;
  }
}

}  // namespace
}  // namespace update
