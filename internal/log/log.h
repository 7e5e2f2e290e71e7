// One-line log messages on standard error, prefixed with the local date and
// time as "YYYY/MM/DD HH:MM:SS ".
//
// Thread safety: Log may be called from any thread; each message is written
// with a single write(2), so lines from different threads never interleave.
#ifndef CORVAMESH_INTERNAL_LOG_LOG_H_
#define CORVAMESH_INTERNAL_LOG_LOG_H_

#include <ctime>
#include <string>
#include <string_view>

namespace corva {

// Writes "YYYY/MM/DD HH:MM:SS message\n" to standard error. A newline inside
// the message is written as a space so that one call is always one line.
void Log(std::string_view message);

// The line that Log writes for `message` at time `when` (without the final
// newline). Exposed for tests.
std::string FormatLogLine(std::time_t when, std::string_view message);

}  // namespace corva

#endif  // CORVAMESH_INTERNAL_LOG_LOG_H_
