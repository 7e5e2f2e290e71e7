// The desktop entry's text, and when a program writes its own user-level
// entry and icon: a table of machines laid out in a temporary directory
// (an unpacked archive, a moved one, an install, a package, a user's own
// entry).
#include "desktop-app/desktop_entry.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>

namespace corva {
namespace {

// The scheme is the client id "1234-abc.apps.googleusercontent.com" with its dot-separated parts
// in reverse order; the Text test checks that RedirectScheme() derives exactly this.
constexpr char kScheme[] = "com.googleusercontent.apps.1234-abc";
// Handed to IntegrateDesktop() as `icon_svg`. It carries no mark, yet an icon file with exactly
// these bytes still counts as the program's own, which several cases below rely on.
constexpr char kIcon[] = "<svg xmlns=\"http://www.w3.org/2000/svg\"/>";

// A file that can't be opened reads as "", the same as an empty one, so callers ask Exists() first
// where they want to show that difference.
std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// stat() follows symbolic links, so a link whose target is gone counts as missing, and a folder
// counts as existing.
bool Exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// `path` must contain a slash, since everything before the last one is created as folders. The
// stream is a temporary, so the file is flushed and closed before the call returns. Modes come
// from the umask that the fixture sets.
void Write(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(path.substr(0, path.rfind('/')));
  std::ofstream(path, std::ios::binary) << text;
}

// Compares whole lines, so "Exec=/tmp/x" is not found inside "TryExec=/tmp/x" or in a longer line,
// as a plain find() would do.
bool HasLine(const std::string& text, const std::string& line) {
  std::istringstream lines(text);
  for (std::string l; std::getline(lines, l);) {
    if (l == line) return true;
  }
  return false;
}

TEST(DesktopEntry, Text) {
  std::string entry = DesktopEntry("/usr/bin/corvamesh", kScheme, false);
  for (const char* line : {"[Desktop Entry]", "Type=Application", "Name=Corvamesh",
                           "Icon=com.corvamesh.desktop", "Exec=/usr/bin/corvamesh %u",
                           "Categories=Network;InstantMessaging;Chat;", "StartupWMClass=Corvamesh",
                           "MimeType=x-scheme-handler/com.googleusercontent.apps.1234-abc;"}) {
    EXPECT_TRUE(HasLine(entry, line)) << line << "\n" << entry;
  }
  // A shipped entry must not carry the mark, because the mark is what allows the program to
  // rewrite or remove an entry.
  EXPECT_EQ(entry.find("TryExec"), std::string::npos);
  EXPECT_EQ(entry.find(kOwnMark), std::string::npos);
  // A build without a Google client id hands no URL over.
  EXPECT_EQ(DesktopEntry("/usr/bin/corvamesh", "", false).find("MimeType"), std::string::npos);
  EXPECT_EQ(RedirectScheme(""), "");
  EXPECT_EQ(RedirectScheme("1234-abc.apps.googleusercontent.com"), kScheme);

  // The program's own copy: TryExec hides it once the program is gone.
  std::string own = DesktopEntry("/home/ann/Corvamesh/corvamesh-desktop", kScheme, true);
  // TryExec holds the bare path, without the %u that Exec takes.
  EXPECT_TRUE(HasLine(own, "TryExec=/home/ann/Corvamesh/corvamesh-desktop"));
  EXPECT_TRUE(HasLine(own, kOwnMark));

  // Paths that need quoting in Exec, and the string escapes on top.
  struct Case {
    // Exec is escaped twice: first quoted for the command line, then as a string value. A path
    // with one backslash gets two from quoting and four from the string escape, which the C++
    // literal spells as eight. A "$" becomes \$ and then \\$ in the file. A "%" is only doubled,
    // since a single one would start a field code, and needs no quotes.
    const char* path;
    const char* exec;
  } cases[] = {
      {"/opt/Corvamesh Desktop/corvamesh", "Exec=\"/opt/Corvamesh Desktop/corvamesh\" %u"},
      {"/home/ann/100%/corvamesh", "Exec=/home/ann/100%%/corvamesh %u"},
      {"/home/ann/$HOME/x", "Exec=\"/home/ann/\\\\$HOME/x\" %u"},
      {"/tmp/a\"b", "Exec=\"/tmp/a\\\\\"b\" %u"},
      {"/tmp/back\\slash", "Exec=\"/tmp/back\\\\\\\\slash\" %u"},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(HasLine(DesktopEntry(c.path, "", true), c.exec)) << c.path << "\n"
                                                                 << DesktopEntry(c.path, "", true);
  }
}

// The icon as the program writes it.
const std::string kOwnIcon = std::string(kIcon) + "\n<!-- X-Corvamesh-Written-By-App=true -->\n";

// Whether no one but root and this user can change `dir` or a folder above
// it: only a program below such a folder gets an entry.
bool PrivateChain(std::string dir) {
  // Drops the last component each round: "/a/b", then "/a", then "", which ends the loop, so "/"
  // itself is not examined. `dir` must be absolute, because the loop relies on finding a slash
  // each time.
  for (; !dir.empty(); dir.resize(dir.rfind('/'))) {
    struct stat st;
    // lstat() looks at a link itself rather than its target. On Linux a link's mode is 0777, so a
    // path that runs through a symbolic link is not private by the next test.
    if (::lstat(dir.c_str(), &st) != 0) return false;
    // 022 is the write bit of group and of others. The sticky bit doesn't help: 01777 & 022 is
    // still nonzero, so a folder like /tmp fails.
    if ((st.st_mode & 022) != 0 || (st.st_uid != 0 && st.st_uid != ::geteuid())) return false;
  }
  return true;
}

// The machines are laid out below the working folder (the build tree), not
// in the shared temporary folder: a program there gets no entry at all. A
// tree below such a folder lays them out in the user's home instead.
class Integrate : public ::testing::Test {
 protected:
  void SetUp() override {
    // Folders made by Write() get 0755 and files 0644 whatever umask the tests were started with.
    // Under 002 the folders would be 0775, and programs meant to be in a private place would be
    // refused. The umask belongs to the whole process, so TearDown() puts the old one back.
    old_umask_ = ::umask(022);
    std::string base = std::filesystem::current_path().string();
    // The home folder comes from the user database and not from $HOME, which another test in this
    // program changes.
    if (const passwd* user = ::getpwuid(::geteuid()); !PrivateChain(base) && user != nullptr) {
      base = user->pw_dir;
    }
    // A fatal failure here keeps the test body from running, so an unsuitable machine gives this
    // message instead of a row of puzzling mismatches.
    ASSERT_TRUE(PrivateChain(base))
        << base << " can be changed by other users: no program below it gets an entry";
    std::string templ = base + "/corva-desktop-XXXXXX";
    // mkdtemp() replaces the X's in place, so `templ` holds the real name only after the call.
    ASSERT_NE(::mkdtemp(templ.data()), nullptr);
    // Set only once the folder exists, so TearDown() never deletes a folder that this fixture did
    // not make.
    root_ = templ;
    // mkdtemp() creates the folder as 0700. 0755 opens it for reading but adds no write bit for
    // group or others, so the chain stays private.
    ASSERT_EQ(::chmod(root_.c_str(), 0755), 0);
  }
  void TearDown() override {
    std::filesystem::remove_all(root_);
    ::umask(old_umask_);
  }

  std::string root_;
  mode_t old_umask_ = 0;
};

TEST_F(Integrate, Machines) {
  // Laid out as ~/.local/share so that a program in root_/home/.local/bin has this very folder as
  // its prefix's share folder. The entry beside that program is then the user-level file itself,
  // and a foreign one there must give kForeign, not kInstalled.
  const std::string home = root_ + "/home/.local/share";
  const std::string archive = root_ + "/home/Downloads/corvamesh/corvamesh-desktop";
  const std::string moved = root_ + "/home/Apps/corvamesh-desktop";
  const std::string user_entry = home + "/applications/com.corvamesh.desktop.desktop";
  const std::string icon = home + "/icons/hicolor/scalable/apps/com.corvamesh.desktop.svg";
  const std::string usr = root_ + "/usr/share";
  const std::string package_entry = usr + "/applications/com.corvamesh.desktop.desktop";
  // What an earlier start from `archive` leaves behind: up to date for a program still there,
  // stale for one at `moved`.
  const std::string own_old = DesktopEntry(archive, kScheme, true);
  // Has no kOwnMark line, so it must come through each case byte for byte.
  const std::string foreign = "[Desktop Entry]\nType=Application\nName=Mine\nExec=my-wrapper %u\n";

  struct Case {
    const char* name;
    // Runs in an emptied root_, before the program file is written, and sets up only what differs
    // from a bare machine.
    std::function<void()> before;
    std::string executable;
    Integration want;
    std::string entry;  // the user-level entry afterwards; empty: none
    bool icon;          // the icon is there afterwards
  } cases[] = {
      {"unpacked archive, first start", [] {}, archive, Integration::kWritten,
       DesktopEntry(archive, kScheme, true), true},
      {"second start",
       [&] {
         // Both files already hold exactly what would be written, so nothing is rewritten. The
         // icon has to be the marked text; the next case shows that the unmarked one leads to
         // kWritten.
         Write(user_entry, own_old);
         Write(icon, kOwnIcon);
       },
       archive, Integration::kCurrent, own_old, true},
      {"the icon of an earlier version, without the mark",
       [&] {
         // The entry is already right, but the icon lacks the mark. Its bytes equal `icon_svg`, so
         // it is taken as the program's own and replaced by the marked text, and that alone makes
         // the result kWritten.
         Write(user_entry, own_old);
         Write(icon, kIcon);
       },
       archive, Integration::kWritten, own_old, true},
      {"icon removed since", [&] { Write(user_entry, own_old); }, archive, Integration::kWritten,
       own_old, true},
      {"archive moved",
       [&] {
         Write(user_entry, own_old);
         Write(icon, kIcon);
       },
       moved, Integration::kWritten, DesktopEntry(moved, kScheme, true), true},
      {"the user's own entry", [&] { Write(user_entry, foreign); }, archive, Integration::kForeign,
       foreign, false},
      {"a package's entry", [&] { Write(package_entry, "packaged"); }, archive,
       Integration::kPackaged, "", false},
      {"a package's entry and an old own one",
       [&] {
         // With a package's entry present, the old own entry has to go, since a user-level file
         // would hide it. The icon goes too, recognised by its exact bytes.
         Write(package_entry, "packaged");
         Write(user_entry, own_old);
         Write(icon, kIcon);
       },
       archive, Integration::kPackaged, "", false},
      {"a package's entry and the user's own",
       [&] {
         // The package decides the result even when a foreign entry exists, but only own files are
         // cleaned up, so the foreign one stays.
         Write(package_entry, "packaged");
         Write(user_entry, foreign);
       },
       archive, Integration::kPackaged, foreign, false},
      {"installed under a prefix",
       [&] {
         Write(root_ + "/opt/cm/share/applications/com.corvamesh.desktop.desktop", "installed");
       },
       root_ + "/opt/cm/bin/corvamesh", Integration::kInstalled, "", false},
      {"installed under ~/.local", [&] { Write(user_entry, foreign); },
       root_ + "/home/.local/bin/corvamesh", Integration::kForeign, foreign, false},
      {"a bin folder without an entry beside it", [] {}, root_ + "/opt/cm/bin/corvamesh",
       Integration::kWritten, DesktopEntry(root_ + "/opt/cm/bin/corvamesh", kScheme, true), true},
  };
  for (const Case& c : cases) {
    for (const auto& entry : std::filesystem::directory_iterator(root_))
      std::filesystem::remove_all(entry.path());
    c.before();
    // The program has to exist, because its owner and mode and those of the folders above it
    // decide whether it may get an entry.
    Write(c.executable, "program");
    const std::string package_before = Exists(package_entry) ? Read(package_entry) : "";
    // The first data folder doesn't exist, so the search must pass over it and go on to `usr`.
    DesktopPlaces places{c.executable, home, {root_ + "/nothing", usr}};
    auto got = IntegrateDesktop(places, kScheme, kIcon);
    ASSERT_TRUE(got) << c.name << ": " << got.error().text();
    EXPECT_EQ(*got, c.want) << c.name;
    EXPECT_EQ(Exists(user_entry) ? Read(user_entry) : "", c.entry) << c.name;
    EXPECT_EQ(Exists(icon), c.icon) << c.name;
    if (c.icon) {
      EXPECT_EQ(Read(icon), kOwnIcon) << c.name;
    }
    EXPECT_EQ(Exists(package_entry) ? Read(package_entry) : "", package_before) << c.name;
    if (!c.entry.empty()) {
      // Atomic replacement puts a new file in place of the old one, so its permissions are checked
      // as well as its text.
      struct stat st;
      ASSERT_EQ(::stat(user_entry.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0644u) << c.name;
    }
  }
}

// Whoever can put another program at the entry's path, once this one is
// gone, would be launched from the menu and by the sign-in redirect as the
// user: a program in such a place gets no entry, and the entry of an
// earlier start goes (with the icon, when it is the program's own).
TEST_F(Integrate, ProgramLocations) {
  const std::string home = root_ + "/home/.local/share";
  const std::string user_entry = home + "/applications/com.corvamesh.desktop.desktop";
  const std::string icon = home + "/icons/hicolor/scalable/apps/com.corvamesh.desktop.svg";
  const std::string earlier = root_ + "/home/Apps/corvamesh-desktop";
  // Neither marked nor equal to kIcon, so it fails both tests for an own icon and must survive.
  const std::string their_icon = "<svg><!-- the user's theme --></svg>";
  const bool root = ::geteuid() == 0;
  // The cases that use this id run only as root, so it is neither root's nor the current user's.
  constexpr uid_t kOther = 4242;

  struct Case {
    const char* name;
    std::string program;                                    // below root_
    // Has to come after the program is written: it changes the mode or owner of paths that Write()
    // has just created with ordinary ones.
    std::function<void(const std::string& program)> place;  // after the program is written
    std::string error;        // empty: written; else a part of the error
    bool their_icon = false;  // the icon there before is someone else's
    bool needs_root = false;  // chown to another user
  } cases[] = {
      {"a private folder", "/home/Downloads/cm/corvamesh-desktop", [](const std::string&) {}, ""},
      {"a name in another script", "/home/Загрузки/Über/corvamesh-desktop",
       [](const std::string&) {}, ""},
      {"a folder anyone may write", "/shared/corvamesh-desktop",
       [&](const std::string&) { ::chmod((root_ + "/shared").c_str(), 0777); },
       "the program's folder " + root_ + "/shared can be changed by other users"},
      {"a sticky folder anyone may write, like /tmp", "/shared/corvamesh-desktop",
       [&](const std::string&) { ::chmod((root_ + "/shared").c_str(), 01777); },
       "can be changed by other users"},
      {"a group's folder", "/team/corvamesh-desktop",
       [&](const std::string&) { ::chmod((root_ + "/team").c_str(), 0775); },
       "can be changed by other users"},
      {"a folder further up anyone may write", "/shared/cm/bin/corvamesh-desktop",
       [&](const std::string&) { ::chmod((root_ + "/shared").c_str(), 0777); },
       "the program's folder " + root_ + "/shared can be changed"},
      {"a program anyone may write", "/home/cm/corvamesh-desktop",
       [](const std::string& program) { ::chmod(program.c_str(), 0646); },
       "the program " + root_ + "/home/cm/corvamesh-desktop can be changed by other users"},
      {"a folder of another user", "/theirs/corvamesh-desktop",
       [&](const std::string&) { (void)::chown((root_ + "/theirs").c_str(), kOther, kOther); },
       "the program's folder " + root_ + "/theirs belongs to another user", false, true},
      {"a program of another user", "/home/cm/corvamesh-desktop",
       [&](const std::string& program) { (void)::chown(program.c_str(), kOther, kOther); },
       "belongs to another user", false, true},
      {"a line break in a folder's name", "/home/x\nExec=/bin/evil\n/corvamesh-desktop",
       [](const std::string&) {}, "control character or is not UTF-8"},
      {"a tab", "/home/a\tb/corvamesh-desktop", [](const std::string&) {},
       "control character or is not UTF-8"},
      {"a C1 control (NEL)",
       "/home/a\xc2\x85"
       "b/corvamesh-desktop",
       [](const std::string&) {}, "control character or is not UTF-8"},
      {"invalid UTF-8", "/home/caf\xe9/corvamesh-desktop", [](const std::string&) {},
       "control character or is not UTF-8"},
      {"a shared folder and someone else's icon", "/shared/corvamesh-desktop",
       [&](const std::string&) { ::chmod((root_ + "/shared").c_str(), 01777); },
       "can be changed by other users", true},
      {"a private folder and someone else's icon", "/home/cm/corvamesh-desktop",
       [](const std::string&) {}, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Skipped rather than failed. The cases ignore chown()'s result, so without root the owner
    // would stay the same and the expected error would not come.
    if (c.needs_root && !root) {
      std::cerr << "skipped \"" << c.name << "\": only root can give a file to another user\n";
      continue;
    }
    for (const auto& entry : std::filesystem::directory_iterator(root_))
      std::filesystem::remove_all(entry.path());
    // An earlier start from a private folder left its entry and icon.
    const std::string earlier_entry = DesktopEntry(earlier, kScheme, true);
    Write(user_entry, earlier_entry);
    Write(icon, c.their_icon ? their_icon : kOwnIcon);
    const std::string program = root_ + c.program;
    Write(program, "program");
    c.place(program);

    // No data folder holds a package's entry, so the outcome depends on the program's location
    // alone.
    auto got = IntegrateDesktop({program, home, {root_ + "/nothing"}}, kScheme, kIcon);
    if (c.error.empty()) {
      ASSERT_TRUE(got) << got.error().text();
      // Never kCurrent, since the entry left from before names `earlier` and not this program.
      EXPECT_EQ(*got, Integration::kWritten);
      EXPECT_EQ(Exists(user_entry) ? Read(user_entry) : "", DesktopEntry(program, kScheme, true));
    } else {
      ASSERT_FALSE(got) << "an entry for " << program;
      EXPECT_NE(got.error().text().find(c.error), std::string::npos) << got.error().text();
      // A refusal must also remove the entry of the earlier start, although that one named a
      // different, private path.
      EXPECT_FALSE(Exists(user_entry)) << Read(user_entry);
    }
    std::string icon_after = Exists(icon) ? Read(icon) : "none";
    // Someone else's icon stays in both outcomes. The program's own stays when an entry is written
    // and is gone after a refusal.
    EXPECT_EQ(icon_after, c.their_icon ? their_icon : c.error.empty() ? kOwnIcon : "none");
    // Whatever the path, the entry never gets a second Exec line.
    if (Exists(user_entry)) {
      std::string text = Read(user_entry);
      // The leading newline keeps TryExec= from matching. If there were no Exec line, `first` + 1
      // would wrap to 0 and the second search would find nothing either.
      size_t first = text.find("\nExec=");
      EXPECT_EQ(text.find("\nExec=", first + 1), std::string::npos) << text;
    }
  }

  // Someone else's entry is never touched, wherever the program is.
  for (const auto& entry : std::filesystem::directory_iterator(root_))
    std::filesystem::remove_all(entry.path());
  const std::string foreign = "[Desktop Entry]\nType=Application\nName=Mine\nExec=mine %u\n";
  Write(user_entry, foreign);
  Write(root_ + "/shared/corvamesh-desktop", "program");
  ::chmod((root_ + "/shared").c_str(), 01777);
  // The folder is one that gives an error in the table above, yet here the call succeeds with
  // kForeign: a foreign entry settles the matter before the location counts.
  auto got = IntegrateDesktop({root_ + "/shared/corvamesh-desktop", home, {}}, kScheme, kIcon);
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(*got, Integration::kForeign);
  EXPECT_EQ(Read(user_entry), foreign);
}

TEST_F(Integrate, UnwritableDataHomeIsAnErrorThatNamesTheFile) {
  // A file where the applications folder should be.
  const std::string home = root_ + "/share";
  // No folder can be made below a regular file, not even by root, so the failure also occurs where
  // removed write permission would be ignored.
  Write(home + "/applications", "not a folder");
  Write(root_ + "/corvamesh", "program");
  DesktopPlaces places{root_ + "/corvamesh", home, {}};
  auto got = IntegrateDesktop(places, "", kIcon);
  ASSERT_FALSE(got);
  EXPECT_NE(got.error().text().find(home + "/applications"), std::string::npos)
      << got.error().text();
}

TEST(DesktopPlaces, FromTheEnvironment) {
  setenv("XDG_DATA_HOME", "/data/home", 1);
  // The relative part is dropped, not resolved against the working folder, and the order of the
  // others is kept.
  setenv("XDG_DATA_DIRS", "/a:relative:/b", 1);
  auto places = CurrentDesktopPlaces();
  ASSERT_TRUE(places) << places.error().text();
  EXPECT_EQ(places->data_home, "/data/home");
  EXPECT_EQ(places->data_dirs, (std::vector<std::string>{"/a", "/b"}));
  // The test binary's own path differs from build to build, so only its being absolute is checked.
  EXPECT_EQ(places->executable.front(), '/');
  // Set before the second call, because the default data folder is built from it. That call has to
  // read the environment afresh; values kept from the first would fail the checks below.
  setenv("HOME", "/home/ann", 1);
  unsetenv("XDG_DATA_HOME");
  unsetenv("XDG_DATA_DIRS");
  places = CurrentDesktopPlaces();
  ASSERT_TRUE(places) << places.error().text();
  EXPECT_EQ(places->data_home, "/home/ann/.local/share");
  EXPECT_EQ(places->data_dirs, (std::vector<std::string>{"/usr/local/share", "/usr/share"}));
}

}  // namespace
}  // namespace corva
