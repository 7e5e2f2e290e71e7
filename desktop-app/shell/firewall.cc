#include "desktop-app/shell/firewall.h"

#include <exception>
#include <string>

#include "internal/log/log.h"

namespace shell {

void LogCaught(std::string_view where) noexcept {
  try {
    std::string line = std::string(where) + " threw";
    try {
      throw;
    } catch (const std::exception& e) {
      line += ": ";
      line += e.what();
    } catch (...) {
      line += " an exception of unknown type";
    }
    corva::Log(line + "; carrying on");
  } catch (...) {
    // Out of memory while logging: nothing more to do.
  }
}

}  // namespace shell
