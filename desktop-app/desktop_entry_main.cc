// Writes the desktop entry that an install ships, so that the installed
// file and the one the program writes for itself come from one function.
//   corva-desktop-entry EXECUTABLE [GOOGLE-CLIENT-ID]
#include <cstdio>
#include <string>

#include "desktop-app/desktop_entry.h"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: %s EXECUTABLE [GOOGLE-CLIENT-ID]\n", argv[0]);
    return 2;
  }
  std::string scheme = corva::RedirectScheme(argc == 3 ? argv[2] : "");
  std::fputs(corva::DesktopEntry(argv[1], scheme, /*own=*/false).c_str(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}
