/*
 * FormatLogLine builds the text and Log adds the newline and sends it to standard error
 * unbuffered.
 */
#include "internal/log/log.h"

#include <unistd.h>

#include <cstdio>

namespace corva {

std::string FormatLogLine(std::time_t when, std::string_view message) {
  std::tm local{};
  localtime_r(&when, &local);
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%04d/%02d/%02d %02d:%02d:%02d ", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  std::string line(stamp);
  line.reserve(line.size() + message.size());
  // Replaces one for one, so the reserved length is exact and "\r\n" becomes two spaces.
  for (char c : message) line.push_back(c == '\n' || c == '\r' ? ' ' : c);
  return line;
}

void Log(std::string_view message) {
  std::string line = FormatLogLine(std::time(nullptr), message);
  line.push_back('\n');
  const char* p = line.data();
  size_t left = line.size();
  // write may take only part of the line, so the loop goes on from the first unsent byte.
  while (left > 0) {
    ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n <= 0) return;  // nowhere to report a failing stderr
    p += n;
    left -= static_cast<size_t>(n);
  }
}

}  // namespace corva
