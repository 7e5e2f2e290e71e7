# The warnings of our own code: every target of ours adds CORVA_WARNINGS to
# its own compile options; the generated schema code is compiled with
# warnings off, and other people's headers come in as system headers.
#
#   CORVA_WERROR=ON   any of these warnings fails the build (on in CI), with
#                     whichever compiler builds
option(CORVA_WERROR "Treat the warnings of our own code as errors" OFF)

set(CORVA_WARNINGS -Wall -Wextra)
if(CORVA_WERROR)
  list(APPEND CORVA_WARNINGS -Werror)
  # The sanitizers' instrumentation misleads GCC's uninitialised-use
  # analysis (inside the standard library's own std::function and
  # std::regex, for one, and nlohmann-json's moves at -O1); the build
  # without them keeps it an error, so it is left out of the sanitized ones.
  if(CORVA_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    list(APPEND CORVA_WARNINGS -Wno-maybe-uninitialized)
  endif()
  # At -O3 (the release build) the same analysis misreads a disengaged
  # std::optional's storage as read before it is set, once enough is
  # inlined around it (an operation's argument rules holding an optional
  # fallback, seen in the polls' and uploads' registrations): it stays a
  # warning there, not an error.
  if(CMAKE_BUILD_TYPE STREQUAL "Release" AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    list(APPEND CORVA_WARNINGS -Wno-error=maybe-uninitialized)
  endif()
endif()
