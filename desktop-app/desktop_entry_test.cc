// The desktop entry's text, and when a program writes its own user-level
// entry and icon: a table of machines laid out in a temporary directory
// (an unpacked archive, a moved one, an install, a package, a user's own
// entry).
#include "desktop-app/desktop_entry.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

namespace corva {
namespace {

constexpr char kScheme[] = "com.googleusercontent.apps.1234-abc";
constexpr char kIcon[] = "<svg xmlns=\"http://www.w3.org/2000/svg\"/>";

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool Exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

void Write(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(path.substr(0, path.rfind('/')));
  std::ofstream(path, std::ios::binary) << text;
}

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
  EXPECT_EQ(entry.find("TryExec"), std::string::npos);
  EXPECT_EQ(entry.find(kOwnMark), std::string::npos);
  // A build without a Google client id hands no URL over.
  EXPECT_EQ(DesktopEntry("/usr/bin/corvamesh", "", false).find("MimeType"), std::string::npos);
  EXPECT_EQ(RedirectScheme(""), "");
  EXPECT_EQ(RedirectScheme("1234-abc.apps.googleusercontent.com"), kScheme);

  // The program's own copy: TryExec hides it once the program is gone.
  std::string own = DesktopEntry("/home/ann/Corvamesh/corvamesh-desktop", kScheme, true);
  EXPECT_TRUE(HasLine(own, "TryExec=/home/ann/Corvamesh/corvamesh-desktop"));
  EXPECT_TRUE(HasLine(own, kOwnMark));

  // Paths that need quoting in Exec, and the string escapes on top.
  struct Case {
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

class Integrate : public ::testing::Test {
 protected:
  void SetUp() override {
    char templ[] = "/tmp/corva-desktop-XXXXXX";
    ASSERT_NE(::mkdtemp(templ), nullptr);
    root_ = templ;
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  std::string root_;
};

TEST_F(Integrate, Machines) {
  const std::string home = root_ + "/home/.local/share";
  const std::string archive = root_ + "/home/Downloads/corvamesh/corvamesh-desktop";
  const std::string moved = root_ + "/home/Apps/corvamesh-desktop";
  const std::string user_entry = home + "/applications/com.corvamesh.desktop.desktop";
  const std::string icon = home + "/icons/hicolor/scalable/apps/com.corvamesh.desktop.svg";
  const std::string usr = root_ + "/usr/share";
  const std::string package_entry = usr + "/applications/com.corvamesh.desktop.desktop";
  const std::string own_old = DesktopEntry(archive, kScheme, true);
  const std::string foreign = "[Desktop Entry]\nType=Application\nName=Mine\nExec=my-wrapper %u\n";

  struct Case {
    const char* name;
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
         Write(user_entry, own_old);
         Write(icon, kIcon);
       },
       archive, Integration::kCurrent, own_old, true},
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
         Write(package_entry, "packaged");
         Write(user_entry, own_old);
         Write(icon, kIcon);
       },
       archive, Integration::kPackaged, "", false},
      {"a package's entry and the user's own",
       [&] {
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
    const std::string package_before = Exists(package_entry) ? Read(package_entry) : "";
    DesktopPlaces places{c.executable, home, {root_ + "/nothing", usr}};
    auto got = IntegrateDesktop(places, kScheme, kIcon);
    ASSERT_TRUE(got) << c.name << ": " << got.error();
    EXPECT_EQ(*got, c.want) << c.name;
    EXPECT_EQ(Exists(user_entry) ? Read(user_entry) : "", c.entry) << c.name;
    EXPECT_EQ(Exists(icon), c.icon) << c.name;
    if (c.icon) {
      EXPECT_EQ(Read(icon), kIcon) << c.name;
    }
    EXPECT_EQ(Exists(package_entry) ? Read(package_entry) : "", package_before) << c.name;
    if (!c.entry.empty()) {
      struct stat st;
      ASSERT_EQ(::stat(user_entry.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0644u) << c.name;
    }
  }
}

TEST_F(Integrate, UnwritableDataHomeIsAnErrorThatNamesTheFile) {
  // A file where the applications folder should be.
  const std::string home = root_ + "/share";
  Write(home + "/applications", "not a folder");
  DesktopPlaces places{root_ + "/corvamesh", home, {}};
  auto got = IntegrateDesktop(places, "", kIcon);
  ASSERT_FALSE(got);
  EXPECT_NE(got.error().find(home + "/applications"), std::string::npos) << got.error();
}

TEST(DesktopPlaces, FromTheEnvironment) {
  setenv("XDG_DATA_HOME", "/data/home", 1);
  setenv("XDG_DATA_DIRS", "/a:relative:/b", 1);
  auto places = CurrentDesktopPlaces();
  ASSERT_TRUE(places) << places.error();
  EXPECT_EQ(places->data_home, "/data/home");
  EXPECT_EQ(places->data_dirs, (std::vector<std::string>{"/a", "/b"}));
  EXPECT_EQ(places->executable.front(), '/');
  setenv("HOME", "/home/ann", 1);
  unsetenv("XDG_DATA_HOME");
  unsetenv("XDG_DATA_DIRS");
  places = CurrentDesktopPlaces();
  ASSERT_TRUE(places) << places.error();
  EXPECT_EQ(places->data_home, "/home/ann/.local/share");
  EXPECT_EQ(places->data_dirs, (std::vector<std::string>{"/usr/local/share", "/usr/share"}));
}

}  // namespace
}  // namespace corva
