// The update helper's checks, its hand-shake, the install swap with its
// rollbacks, and the parent side that starts the helper.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <thread>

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

constexpr char kWebsite[] = "https://corvamesh.test";

// A staging directory as the manager and SpawnHelper leave it: beside an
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
  Config config{"1.0.1", kWebsite, testing::kReleaseOrigin, ""};
  std::string output;  // what the helper wrote to its output

  explicit Staged(const std::string& version = "1.4.0", const std::string& target = "linux-amd64") {
    ::mkdir(app.c_str(), 0755);
    ::mkdir(dir.c_str(), 0700);
    WriteFile(installed, old_program, 0755);
    WriteFile(dir + "/helper", old_program, 0700);
    archive = Gzip(Tar({{"corvamesh-desktop", release}}));
    WriteFile(dir + "/archive", archive, 0600);
    auto manifest = testing::ManifestFor(version, archive, testing::kReleaseOrigin, target);
    WriteFile(dir + "/manifest.json", signer.Envelope(manifest.dump()), 0600);
    config.public_key = signer.PublicKeyBase64();
    Plan(installed, installed, testing::Sha256Hex(old_program), false);
  }

  // Real programs in place of the fixture's ELF headers; `release_archive`
  // is the release's archive when it has been made already.
  void Programs(const std::string& old_bytes, const std::string& release_bytes,
                const std::string& release_archive = "") {
    old_program = old_bytes;
    release = release_bytes;
    WriteFile(installed, old_program, 0755);
    WriteFile(dir + "/helper", old_program, 0700);
    archive = release_archive.empty() ? Gzip(Tar({{"corvamesh-desktop", release, '0', 0755}}))
                                      : release_archive;
    WriteFile(dir + "/archive", archive, 0600);
    auto manifest = testing::ManifestFor("1.4.0", archive, testing::kReleaseOrigin);
    WriteFile(dir + "/manifest.json", signer.Envelope(manifest.dump()), 0600);
    Plan(installed, installed, testing::Sha256Hex(old_program), false);
  }

  void Plan(const std::string& inst, const std::string& exe, const std::string& hash,
            bool restart) {
    nlohmann::ordered_json p;
    p["Installed"] = inst;
    p["Executable"] = exe;
    p["PreviousSHA256"] = hash;
    p["Restart"] = restart;
    WriteFile(dir + "/plan.json", p.dump(), 0600);
  }

  // Runs the helper in this process: `input` is what the parent sends
  // before its end closes (or, with `keep_open`, stays open).
  Result<> Run(
      const std::string& input = "", bool keep_open = false, HelperTimes times = {},
      const Relaunch& relaunch = [](const std::string&) -> Result<int> { return 0; },
      const std::string& directory = "") {
    int in[2], out[2];
    EXPECT_EQ(::pipe(in), 0);
    EXPECT_EQ(::pipe(out), 0);
    EXPECT_EQ(::write(in[1], input.data(), input.size()), ssize_t(input.size()));
    if (!keep_open) ::close(in[1]);
    const std::string d = directory.empty() ? dir : directory;
    // Claimed like the helper's own, which the program hands over.
    const int lock = LockDirectory(d);
    auto r = RunHelper(config, relaunch, d, d + "/helper", in[0], out[1], times);
    if (lock >= 0) ::close(lock);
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
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(s.output, "ready\n");
  EXPECT_EQ(ReadFile(s.installed), s.release);
  EXPECT_EQ(testing::Mode(s.installed), 0755u);
  // The old program stays until the new one's first start confirms.
  EXPECT_EQ(ReadFile(s.dir + "/previous"), s.old_program);
  EXPECT_EQ(ReadFile(s.dir + "/result.txt"), "complete\n");
}

TEST(Helper, RefusesBeforeTheHandShake) {
  struct Case {
    const char* name;
    std::function<void(Staged&)> spoil;
  } cases[] = {
      {"wrong signing key", [](Staged& s) { s.config.public_key = Signer().PublicKeyBase64(); }},
      {"key of 31 bytes",
       [](Staged& s) { s.config.public_key = testing::Base64(std::string(31, 'k')); }},
      {"installed differs from the executable",
       [](Staged& s) {
         s.Plan(s.app + "/other", s.installed, testing::Sha256Hex(s.old_program), false);
       }},
      {"relative executable",
       [](Staged& s) {
         s.Plan("corvamesh", "corvamesh", testing::Sha256Hex(s.old_program), false);
       }},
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
      {"installed program changed",
       [](Staged& s) { WriteFile(s.installed, "replaced by someone", 0755); }},
      {"helper is not a copy",
       [](Staged& s) { WriteFile(s.dir + "/helper", "another program", 0700); }},
      {"plan is not JSON", [](Staged& s) { WriteFile(s.dir + "/plan.json", "{", 0600); }},
      {"plan too large",
       [](Staged& s) { WriteFile(s.dir + "/plan.json", std::string(24577, ' '), 0600); }},
      {"manifest tampered",
       [](Staged& s) {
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
  for (auto [version, target] :
       {std::pair{"1.0.1", "linux-amd64"}, std::pair{"1.0.0", "linux-amd64"},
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
  EXPECT_FALSE(s.Run(
      "", false, {}, [](const std::string&) -> Result<int> { return 0; }, plain));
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
  auto relaunch = [&](const std::string& path) -> Result<int> {
    started.push_back(ReadFile(path));
    if (started.size() == 1) return std::unexpected(Error::Text("exec format error"));
    return 0;
  };
  auto r = s.Run("", false, {}, relaunch);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), kRolledBack);
  ASSERT_EQ(started.size(), 2u);
  EXPECT_EQ(started[0], s.release);
  EXPECT_EQ(started[1], s.old_program);
  EXPECT_EQ(ReadFile(s.installed), s.old_program);
  // The release it replaced is kept in the staging directory, not in place.
  EXPECT_EQ(ReadFile(s.dir + "/previous"), s.release);
  EXPECT_FALSE(Exists(JournalPath(s.installed)));
  EXPECT_EQ(ReadFile(s.dir + "/result.txt"), RolledBackText());
}

// A restarted release must show its window in time, or it is stopped and
// the previous program goes back in place and starts.
TEST(Helper, ARestartedReleaseMustConfirmItsStart) {
  struct Case {
    const char* name;
    // What the started program does: confirm at once, never, or run a real
    // process that ends without confirming.
    enum { kConfirms, kSilent, kEnds } start;
    bool installed_new;
  } cases[] = {
      {"confirms", Case::kConfirms, true},
      {"never confirms", Case::kSilent, false},
      {"ends without confirming", Case::kEnds, false},
  };
  for (const Case& c : cases) {
    Staged s;
    s.Plan(s.installed, s.installed, testing::Sha256Hex(s.old_program), true);
    std::vector<std::string> started;
    bool previous_kept = false;
    auto relaunch = [&](const std::string& path) -> Result<int> {
      started.push_back(ReadFile(path));
      if (started.size() > 1) return 0;  // the previous program, back
      previous_kept = ReadFile(s.dir + "/previous") == s.old_program;
      if (c.start == Case::kConfirms) ConfirmStartAt(path, path);
      if (c.start == Case::kEnds) return Launch("/bin/true");
      return 0;
    };
    const auto begun = std::chrono::steady_clock::now();
    auto r =
        s.Run("", false, HelperTimes{.confirm_seconds = c.start == Case::kEnds ? 30 : 1}, relaunch);
    EXPECT_EQ(bool(r), c.installed_new) << c.name;
    EXPECT_TRUE(previous_kept) << c.name;
    EXPECT_FALSE(Exists(JournalPath(s.installed))) << c.name;
    if (c.installed_new) {
      EXPECT_EQ(ReadFile(s.installed), s.release) << c.name;
      EXPECT_EQ(started.size(), 1u) << c.name;
      EXPECT_FALSE(Exists(s.dir + "/previous")) << c.name;
      continue;
    }
    EXPECT_EQ(r.error().text(), kRolledBack) << c.name;
    EXPECT_EQ(ReadFile(s.installed), s.old_program) << c.name;
    ASSERT_EQ(started.size(), 2u) << c.name;
    EXPECT_EQ(started[1], s.old_program) << c.name;
    if (c.start == Case::kEnds) {
      // Its end is noticed at once, not after the time allowed.
      EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(20)) << c.name;
    }
  }
}

// Installed at quit without a restart, the release stays on trial until its
// first start confirms; a first start that never does is undone by the
// next one, which starts the previous program instead.
TEST(Helper, AReleaseInstalledAtQuitIsOnTrialUntilItsFirstStart) {
  for (bool confirms : {true, false}) {
    Staged s;
    ASSERT_TRUE(s.Run()) << confirms;
    EXPECT_EQ(ReadFile(s.installed), s.release);
    EXPECT_EQ(ReadFile(s.dir + "/previous"), s.old_program);
    ASSERT_TRUE(Exists(JournalPath(s.installed)));

    // The first start, in a process of its own so that its claim on the
    // staging directory ends with it.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      bool ok = !RecoverInstallAt(s.config, s.installed);
      ok = ok && (*ReadJournal(s.installed))->phase == "trial";
      // A second start meanwhile leaves the trial alone.
      if (::fork() == 0) _exit(RecoverInstallAt(s.config, s.installed) ? 1 : 0);
      int status = 0;
      ::wait(&status);
      ok =
          ok && WIFEXITED(status) && WEXITSTATUS(status) == 0 && ReadFile(s.installed) == s.release;
      if (confirms) ConfirmStartAt(s.installed, s.installed);
      _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << confirms;

    auto next = RecoverInstallAt(s.config, s.installed);
    EXPECT_FALSE(Exists(JournalPath(s.installed))) << confirms;
    if (confirms) {
      EXPECT_FALSE(next);
      EXPECT_EQ(ReadFile(s.installed), s.release);
      EXPECT_FALSE(Exists(s.dir)) << "the staging directory goes with the previous program";
    } else {
      ASSERT_TRUE(next);
      EXPECT_EQ(*next, s.installed);
      EXPECT_EQ(ReadFile(s.installed), s.old_program);
      EXPECT_EQ(ShownResult(s.config, s.dir),
                "The update did not start correctly, so the previous version was restored.");
    }
  }
}

// A first start that hands over to a copy that runs already, and ends
// without a window, neither confirms the release nor counts as its failed
// start: the next start takes the trial again.
TEST(Helper, AStartThatHandsOverLeavesTheTrialOpen) {
  Staged s;
  ASSERT_TRUE(s.Run());
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    bool ok = !RecoverInstallAt(s.config, s.installed);
    ok = ok && (*ReadJournal(s.installed))->phase == "trial";
    HandOverStartAt(s.installed);
    ok = ok && (*ReadJournal(s.installed))->phase == "swap";
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  EXPECT_FALSE(RecoverInstallAt(s.config, s.installed));
  EXPECT_EQ(ReadFile(s.installed), s.release);
  EXPECT_EQ((*ReadJournal(s.installed))->phase, "trial");
  ConfirmStartAt(s.installed, s.installed);
  EXPECT_FALSE(Exists(JournalPath(s.installed)));
  EXPECT_EQ(ReadFile(s.installed), s.release);
}

// A helper beside a program whose folder others can change installs
// nothing.
TEST(Helper, RefusesInAFolderOthersCanChange) {
  Staged s;
  ASSERT_EQ(::chmod(s.app.c_str(), 0777), 0);
  EXPECT_FALSE(s.Run());
  EXPECT_EQ(s.output, "");
  EXPECT_EQ(ReadFile(s.installed), s.old_program);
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
    EXPECT_EQ(ReadFile(s.installed), s.release);
    // Nothing remains once the new program's first start confirms.
    ConfirmStartAt(s.installed, s.installed);
    EXPECT_FALSE(Exists(s.dir));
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

// Renames the program's folder while the helper waits and puts a copy of
// it, with the old program, under the old name: the folder's new name.
std::string MoveAwayAndCopyBack(const Staged& s) {
  std::string moved = s.app + "-moved";
  EXPECT_EQ(::rename(s.app.c_str(), moved.c_str()), 0);
  EXPECT_EQ(std::system(("cp -a '" + moved + "' '" + s.app + "'").c_str()), 0);
  WriteFile(s.installed, s.old_program, 0755);
  return moved;
}

// After its checks the helper works through the program's folder as it
// opened it: a folder above that is renamed during the wait for the
// program to exit, with a copy of everything put in its place, changes
// nothing about where the release goes.
TEST(Helper, AFolderRenamedDuringTheWaitCannotRedirectTheInstall) {
  Staged s;
  int in[2], out[2];
  ASSERT_EQ(::pipe(in), 0);
  ASSERT_EQ(::pipe(out), 0);
  const int lock = LockDirectory(s.dir);
  ASSERT_GE(lock, 0);
  Result<> result;
  std::thread helper([&] {
    result = RunHelper(
        s.config, [](const std::string&) -> Result<int> { return 0; }, s.dir, s.dir + "/helper",
        in[0], out[1]);
  });
  char ready[6];
  ASSERT_EQ(::read(out[0], ready, sizeof ready), 6);
  const std::string moved = MoveAwayAndCopyBack(s);
  ::close(in[1]);
  helper.join();
  ::close(lock);
  ::close(in[0]);
  ::close(out[0]);
  ::close(out[1]);
  ASSERT_TRUE(result) << result.error().text();
  EXPECT_EQ(ReadFile(moved + "/corvamesh"), s.release);
  EXPECT_EQ(ReadFile(moved + "/.corva-update-t1/previous"), s.old_program);
  EXPECT_EQ(ReadFile(s.installed), s.old_program) << "the copy in its place is left alone";
  EXPECT_FALSE(Exists(s.dir + "/previous"));
  EXPECT_FALSE(Exists(s.dir + "/payload"));
}

// What the helper does after the install, through the whole hand-over:
// the confirmation it waits for, the outcome it notes and the staging
// folder it clears all stay with the folder it checked, when a folder
// above is renamed during the wait and a copy put in its place.
TEST(Helper, AFolderRenamedDuringTheWaitCannotRedirectTheOutcome) {
  const std::string failed =
      "Update failed; the previous app was retained or restored. If launch still fails, "
      "reinstall from corvamesh.test.\n";
  struct Case {
    const char* name;
    std::string input;  // sent before the program's end closes
    bool restart;
    bool confirms;  // the restarted release confirms its start
    int status;
    bool installs;      // the new program stays in place
    bool staging_left;  // the staging folder remains
    std::string result;
  } cases[] = {
      {"called off by the program", "x", false, false, 1, false, true, failed},
      {"restarted, confirms", "", true, true, 0, true, false, ""},
      {"restarted, never confirms", "", true, false, 1, false, true, RolledBackText()},
  };
  for (const Case& c : cases) {
    Staged s;
    s.Plan(s.installed, s.installed, testing::Sha256Hex(s.old_program), c.restart);
    int in[2], out[2];
    ASSERT_EQ(::pipe(in), 0);
    ASSERT_EQ(::pipe(out), 0);
    // The stand-in for the restarted program confirms as a start of the
    // installed path does.
    Relaunch relaunch = [&c](const std::string& path) -> Result<int> {
      if (c.confirms) ConfirmStartAt(path, path);
      return 0;
    };
    HelperResult r;
    std::thread helper([&] {
      r = HandleHelperAt(s.config, s.dir + "/helper", in[0], out[1], {120, 300, 1}, relaunch);
    });
    char ready[6];
    ASSERT_EQ(::read(out[0], ready, sizeof ready), 6) << c.name;
    const std::string moved = MoveAwayAndCopyBack(s);
    const std::string moved_dir = moved + "/.corva-update-t1";
    ASSERT_EQ(::write(in[1], c.input.data(), c.input.size()), ssize_t(c.input.size()));
    ::close(in[1]);
    helper.join();
    ::close(in[0]);
    ::close(out[0]);
    ::close(out[1]);
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(ReadFile(moved + "/corvamesh"), c.installs ? s.release : s.old_program) << c.name;
    EXPECT_EQ(Exists(moved_dir), c.staging_left) << c.name;
    if (c.staging_left) {
      EXPECT_EQ(ReadFile(moved_dir + "/result.txt"), c.result) << c.name;
    }
    // The copy in its place is left as it was made.
    EXPECT_EQ(ReadFile(s.installed), s.old_program) << c.name;
    EXPECT_TRUE(Exists(s.dir + "/plan.json")) << c.name;
    EXPECT_FALSE(Exists(s.dir + "/result.txt")) << c.name;
    EXPECT_FALSE(Exists(JournalPath(s.installed))) << c.name;
  }
}

// A full disk: a swap that succeeded is reported as done though its note
// could not be written, and what a write cut short leaves beside the
// program goes at once, or at the next start when a kill came first.
TEST(Helper, AFullDiskNeitherMisreportsNorLeavesFiles) {
  struct FullDisk {
    explicit FullDisk(bool (*which)(const std::string&)) { full_disk = which; }
    ~FullDisk() { full_disk = nullptr; }
  };
  auto run = [](Staged& s) {
    int in[2];
    EXPECT_EQ(::pipe(in), 0);
    ::close(in[1]);
    int out = ::open("/dev/null", O_WRONLY);
    HelperResult r = HandleHelperAt(s.config, s.dir + "/helper", in[0], out);
    ::close(in[0]);
    ::close(out);
    return r;
  };
  {
    Staged s;
    FullDisk full([](const std::string& path) { return path.ends_with("/result.txt"); });
    HelperResult r = run(s);
    EXPECT_EQ(r.status, 0) << "the new version is installed";
    EXPECT_EQ(ReadFile(s.installed), s.release);
    EXPECT_FALSE(Exists(s.dir + "/result.txt"));
    EXPECT_EQ(ShownResult(s.config, s.dir), std::nullopt);
  }
  {
    Staged s;
    FullDisk full([](const std::string& path) { return path.ends_with(".new"); });
    HelperResult r = run(s);
    EXPECT_EQ(r.status, 1) << "no journal, no swap";
    EXPECT_EQ(ReadFile(s.installed), s.old_program);
    EXPECT_FALSE(Exists(JournalPath(s.installed) + ".new"));
    EXPECT_FALSE(WriteRefused(s.installed, {"1.4.0", std::string(64, 'a')}));
    EXPECT_FALSE(Exists(RefusedPath(s.installed) + ".new"));
    EXPECT_FALSE(Exists(RefusedPath(s.installed)));
  }
  {
    // Killed half-way through such a write: the next start sweeps it,
    // unless someone is at work beside the program.
    Staged s;
    const std::string journal_next = JournalPath(s.installed) + ".new";
    const std::string refused_next = RefusedPath(s.installed) + ".new";
    WriteFile(journal_next, "{\"Phase\":\"sw", 0600);
    WriteFile(refused_next, "{\"Vers", 0600);
    const int claim = LockDirectory(s.dir);
    ASSERT_GE(claim, 0);
    (void)RemoveStaleStaging(s.config, s.installed);
    EXPECT_TRUE(Exists(journal_next));
    ::close(claim);
    (void)RemoveStaleStaging(s.config, s.installed);
    EXPECT_FALSE(Exists(journal_next));
    EXPECT_FALSE(Exists(refused_next));
  }
}

// A journal is only trusted with paths inside a staging directory beside
// the program: one that names others moves nothing and is dropped.
TEST(Helper, AJournalNamingOtherPathsMovesNothing) {
  TempDir tmp;
  const std::string installed = tmp.path() + "/corvamesh",
                    staging = tmp.path() + "/.corva-update-j",
                    elsewhere = tmp.path() + "/elsewhere";
  ::mkdir(staging.c_str(), 0700);
  WriteFile(installed, "new", 0755);
  WriteFile(elsewhere, "old", 0755);
  const std::string old_hash = testing::Sha256Hex("old"), new_hash = testing::Sha256Hex("new");
  for (const Journal& j : {
           Journal{"trial", installed, staging, staging + "/new", elsewhere, old_hash, new_hash},
           Journal{"trial", installed, tmp.path(), tmp.path() + "/new", elsewhere, old_hash,
                   new_hash},
           Journal{"trial", installed, staging, staging + "/new", staging + "/../elsewhere",
                   old_hash, new_hash},
           Journal{"trial", installed, staging, staging + "/./new", staging + "/previous", old_hash,
                   new_hash},
           // Finished, it would remove the folder that holds the program.
           Journal{"confirmed", installed, staging, staging + "/new", staging + "/..", old_hash,
                   new_hash},
       }) {
    ASSERT_TRUE(WriteJournal(j));
    EXPECT_FALSE(ReadJournal(installed)) << j.previous;
    EXPECT_FALSE(RecoverInstallAt({}, installed)) << j.previous;
    EXPECT_EQ(ReadFile(installed), "new") << j.previous;
    EXPECT_EQ(ReadFile(elsewhere), "old") << j.previous;
    EXPECT_FALSE(Exists(JournalPath(installed))) << j.previous;
  }
}

// The scene of a planted rollback: the installed program is the new one,
// and a staging folder beside it holds another program as "previous", named
// by a journal in the "trial" phase. Trusted, the next start would put that
// program in place and start it.
struct Planted {
  TempDir tmp;
  std::string app = tmp.path() + "/app";
  std::string installed = app + "/corvamesh";
  std::string staging = app + "/.corva-update-p";
  std::string other = tmp.path() + "/other";  // where the links lead
  Planted() {
    ::mkdir(app.c_str(), 0755);
    ::mkdir(staging.c_str(), 0700);
    ::mkdir(other.c_str(), 0700);
    WriteFile(installed, "new", 0755);
    WriteFile(staging + "/previous", "theirs", 0755);
    EXPECT_TRUE(WriteJournal({"trial", installed, staging, staging + "/new", staging + "/previous",
                              testing::Sha256Hex("theirs"), testing::Sha256Hex("new")}));
  }
  // Moves `path` into `other` and leaves a link to it in its place.
  void Link(const std::string& path) {
    const std::string moved = other + "/moved";
    ASSERT_EQ(::rename(path.c_str(), moved.c_str()), 0);
    ASSERT_EQ(::symlink(moved.c_str(), path.c_str()), 0);
  }
};

// Only this user's own private journal and staging folders, in a folder
// that no one else can change, are acted on; anything else stays as it is.
TEST(Helper, APlantedJournalIsNeverActedOn) {
  struct Case {
    const char* name;
    std::function<void(Planted&)> plant;
    bool rolls_back = false;
    bool needs_root = false;  // giving a file to another user does
  } cases[] = {
      {"our own private journal and folder", [](Planted&) {}, true},
      {"a journal of another user",
       [](Planted& p) { ASSERT_EQ(::chown(JournalPath(p.installed).c_str(), 1234, 1234), 0); },
       false, true},
      {"a journal that others may write",
       [](Planted& p) { ASSERT_EQ(::chmod(JournalPath(p.installed).c_str(), 0666), 0); }},
      {"a journal that is a link", [](Planted& p) { p.Link(JournalPath(p.installed)); }},
      {"a staging folder of another user",
       [](Planted& p) { ASSERT_EQ(::chown(p.staging.c_str(), 1234, 1234), 0); }, false, true},
      {"a staging folder that others may write",
       [](Planted& p) { ASSERT_EQ(::chmod(p.staging.c_str(), 0777), 0); }},
      {"a staging folder that is a link", [](Planted& p) { p.Link(p.staging); }},
      {"a program's folder that others may write",
       [](Planted& p) { ASSERT_EQ(::chmod(p.app.c_str(), 0777), 0); }},
      {"a program's folder that others may write, sticky",
       [](Planted& p) { ASSERT_EQ(::chmod(p.app.c_str(), 01777), 0); }},
      {"a program's folder of another user",
       [](Planted& p) { ASSERT_EQ(::chown(p.app.c_str(), 1234, 1234), 0); }, false, true},
  };
  for (const Case& c : cases) {
    if (c.needs_root && ::geteuid() != 0) continue;
    Planted p;
    c.plant(p);
    auto start_instead = RecoverInstallAt({}, p.installed);
    if (c.rolls_back) {
      EXPECT_EQ(start_instead, p.installed) << c.name;
      EXPECT_EQ(ReadFile(p.installed), "theirs") << c.name;
      continue;
    }
    EXPECT_FALSE(start_instead) << c.name;
    EXPECT_EQ(ReadFile(p.installed), "new") << c.name;
    EXPECT_EQ(ReadFile(p.staging + "/previous"), "theirs") << c.name;
    // Not ours to remove either.
    struct stat st;
    EXPECT_EQ(::lstat(JournalPath(p.installed).c_str(), &st), 0) << c.name;
    // Nor does a first start confirm anything there.
    ConfirmStartAt(p.installed, p.installed);
    EXPECT_EQ(ReadFile(p.staging + "/previous"), "theirs") << c.name;
  }
}

// Removal walks folders by descriptor: a link inside a staging folder, or
// on the way to what a journal names, is never followed.
TEST(Helper, RemovalNeverFollowsALink) {
  {
    Planted p;
    WriteFile(p.other + "/victim", "keep", 0600);
    ASSERT_EQ(::symlink(p.other.c_str(), (p.staging + "/link").c_str()), 0);
    // A confirmed release whose previous program the journal says is
    // behind the link.
    ASSERT_TRUE(WriteJournal({"confirmed", p.installed, p.staging, p.staging + "/new",
                              p.staging + "/link/victim", testing::Sha256Hex("theirs"),
                              testing::Sha256Hex("new")}));
    EXPECT_FALSE(RecoverInstallAt({}, p.installed));
    EXPECT_EQ(ReadFile(p.other + "/victim"), "keep");
    EXPECT_EQ(ReadFile(p.installed), "new");
  }
  {
    Planted p;
    WriteFile(p.other + "/victim", "keep", 0600);
    ::mkdir((p.staging + "/payload").c_str(), 0700);
    ASSERT_EQ(::symlink(p.other.c_str(), (p.staging + "/payload/link").c_str()), 0);
    ASSERT_TRUE(RemoveAll(p.staging));
    EXPECT_FALSE(Exists(p.staging));
    EXPECT_EQ(ReadFile(p.other + "/victim"), "keep");
  }
}

// Runs `path` with `args` and `env` (standard input empty, output and errors
// discarded) and waits for it: its wait status.
int RunProcess(const std::string& path, std::vector<std::string> args,
               const std::vector<std::string>& env) {
  std::vector<char*> argv{const_cast<char*>(path.c_str())};
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::execve(path.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

// Whether `path` holds a whole program that can be started: a regular,
// executable file with exactly the bytes of one of the two.
bool Runnable(const std::string& path, const std::string& a, const std::string& b) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 0111) == 0)
    return false;
  std::string bytes = ReadFile(path);
  return bytes == a || bytes == b;
}

// The fault run: the real helper, killed at every step of the install swap
// in turn, for a restarted release that confirms, one that ends without
// confirming, and a release installed at quit; and a start killed at every
// step of undoing a release whose first start never confirmed. After each
// kill the installed path must hold a whole runnable program, and the next
// start must settle on the old or the new program with nothing half done.
TEST(UpdateFaults, KillAtEveryStepOfTheSwap) {
  const std::string program = ReadFile(UPDATE_TEST_PROGRAM);
  ASSERT_FALSE(program.empty());
  const std::string release = program + "\nrelease 1.4.0\n";
  const std::string archive = Gzip(Tar({{"corvamesh-desktop", release, '0', 0755}}));
  struct Scenario {
    const char* name;
    bool restart;
    bool confirms;
    bool kill_start = false;  // the helper runs through; a later start is killed
  } scenarios[] = {
      {"restart, release confirms", true, true},
      {"restart, release ends without confirming", true, false},
      {"installed at quit", false, true},
      {"first start never confirms, the start undoing it is killed", false, false, true},
  };
  int reached = 0, no_program = 0, mixed = 0, unsettled = 0;
  std::vector<std::string> problems;
  for (const Scenario& sc : scenarios) {
    for (const char* step : kSwapSteps) {
      Staged s;
      s.Programs(program, release, archive);
      s.Plan(s.installed, s.installed, testing::Sha256Hex(program), sc.restart);
      const std::string mark = s.tmp.path() + "/started";
      std::vector<std::string> env = {
          "CORVA_UPDATE_TEST_VERSION=" + s.config.version,
          "CORVA_UPDATE_TEST_URL=" + s.config.update_url,
          "CORVA_UPDATE_TEST_ORIGIN=" + s.config.release_origin,
          "CORVA_UPDATE_TEST_KEY=" + s.config.public_key,
          "CORVA_UPDATE_TEST_MARK=" + mark,
          "CORVA_UPDATE_TEST_CONFIRM_SECONDS=5",
          std::string("CORVA_UPDATE_TEST_CONFIRM=") + (sc.confirms ? "1" : "0")};
      std::vector<std::string> helper_env = env;
      if (!sc.kill_start) helper_env.push_back(std::string("CORVA_UPDATE_TEST_KILL_AT=") + step);
      int status = RunProcess(s.dir + "/helper", {kFlag}, helper_env);
      if (sc.kill_start) {
        RunProcess(s.installed, {}, env);  // the first start, which never confirms
        std::vector<std::string> start_env = env;
        start_env.push_back(std::string("CORVA_UPDATE_TEST_KILL_START_AT=") + step);
        status = RunProcess(s.installed, {}, start_env);
      }
      const bool killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
      const std::string where = std::string(sc.name) + " / " + step;
      if (killed) {
        ++reached;
        if (!Runnable(s.installed, program, release)) {
          ++no_program;
          problems.push_back(where + ": no runnable program at the installed path");
        }
      }
      // A program the helper started finishes on its own first.
      std::string marks;
      for (int quiet = 0, i = 0; quiet < 6 && i < 100; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::string now = ReadFile(mark);
        quiet = now == marks ? quiet + 1 : 0;
        marks = now;
      }
      // The next start, by the user, of whatever is installed.
      std::vector<std::string> start_env = env;
      start_env.back() = "CORVA_UPDATE_TEST_CONFIRM=1";
      RunProcess(s.installed, {}, start_env);
      const bool is_new = ReadFile(s.installed) == release;
      if (!Runnable(s.installed, program, release)) {
        ++mixed;
        problems.push_back(where + ": neither program installed after the next start");
      }
      // Settled: no journal, and with the new program in place nothing of
      // the old one left.
      if (Exists(JournalPath(s.installed)) || (is_new && Exists(s.dir))) {
        ++unsettled;
        problems.push_back(where + ": not settled after the next start");
      }
    }
  }
  for (const std::string& p : problems) ADD_FAILURE() << p;
  EXPECT_EQ(reached, 23);
  // The figure that the fault runs print.
  std::printf(
      "update fault figure: {\"killPoints\":%d,\"noRunnableProgram\":%d,"
      "\"neitherOldNorNew\":%d,\"unsettled\":%d}\n",
      reached, no_program, mixed, unsettled);
  std::fflush(stdout);
}

TEST(ReplaceInstalled, SwapAndRecovery) {
  TempDir tmp;
  const std::string staging = tmp.path() + "/.corva-update-r";
  const std::string installed = tmp.path() + "/corvamesh", staged = staging + "/new",
                    previous = staging + "/previous";
  ::mkdir(staging.c_str(), 0700);
  auto no_relaunch = [](const std::string&) -> Result<int> { return 0; };
  WriteFile(installed, "old");
  WriteFile(staged, "new");
  ASSERT_TRUE(ReplaceInstalled(installed, staged, previous, false, no_relaunch));
  EXPECT_EQ(ReadFile(installed), "new");
  // Kept until the new program's first start confirms.
  EXPECT_EQ(ReadFile(previous), "old");
  EXPECT_FALSE(Exists(staged));
  ConfirmStartAt(installed, installed);
  EXPECT_FALSE(Exists(staging)) << "the staging directory goes with the previous program";
  EXPECT_FALSE(Exists(JournalPath(installed)));

  // The staged release is gone: nothing moves.
  ::mkdir(staging.c_str(), 0700);
  auto r = ReplaceInstalled(installed, staged, previous, false, no_relaunch);
  EXPECT_FALSE(r);
  EXPECT_EQ(ReadFile(installed), "new");
  EXPECT_FALSE(Exists(previous));

  // A relaunch that works removes the previous program.
  WriteFile(staged, "newer");
  std::string launched;
  ASSERT_TRUE(
      ReplaceInstalled(installed, staged, previous, true, [&](const std::string& p) -> Result<int> {
        launched = ReadFile(p);
        ConfirmStartAt(p, p);
        return 0;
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
      {"ready", "#!/bin/sh\n[ \"$1\" = --corva-update-helper ] && [ $# = 1 ] && echo ready\n",
       true},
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
    auto r = SpawnHelper(exe, exe, dir, true, /*ready_seconds=*/2);
    EXPECT_EQ(bool(r), c.ok) << c.name;
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10)) << c.name;
    EXPECT_EQ(ReadFile(dir + "/helper"), c.script) << c.name;
    EXPECT_EQ(testing::Mode(dir + "/helper"), 0700u) << c.name;
    EXPECT_EQ(ReadFile(dir + "/plan.json"),
              nlohmann::ordered_json({{"Installed", exe},
                                      {"Executable", exe},
                                      {"PreviousSHA256", testing::Sha256Hex(c.script)},
                                      {"Restart", true}})
                  .dump())
        << c.name;
  }
}

}  // namespace
}  // namespace update
