# Compile and link settings for every target of the tree, the generated
# schema code and the tests included, so the tests exercise the code exactly
# as it ships (and the library's assertions fire in the tests, not for users).
#
#   CORVA_HARDEN=ON       the hardening below (default)
#   CORVA_SANITIZE=LIST   build with these sanitizers, e.g. "address,undefined"
#                         or "thread" (the presets asan-ubsan and tsan)
#   CORVA_NO_CORE_DUMPS=ON  the program writes no core file (the release preset)
#
# Hardening: bounds-checked libc calls (_FORTIFY_SOURCE=3, which needs
# optimisation), the standard library's precondition checks
# (_GLIBCXX_ASSERTIONS), stack canaries, stack-clash probes, control-flow
# protection (IBT landing pads and shadow-stack compatibility), a
# position-independent program, and a read-only relocation table bound at
# start-up (full RELRO, BIND_NOW). testing/hardening checks the built program.
include(CheckCXXCompilerFlag)
include(CheckPIESupported)

option(CORVA_HARDEN "Build with the hardening flags" ON)
# The shipped program writes no core file when it crashes (startup.h,
# KeepSecretsOutOfCoreDumps); the release preset turns it on, the
# development and test builds keep their dumps for debugging.
option(CORVA_NO_CORE_DUMPS "The program makes itself non-dumpable, with a core limit of 0" OFF)
set(CORVA_SANITIZE "" CACHE STRING "Sanitizers to build with: address,undefined or thread")

if(CORVA_HARDEN)
  check_pie_supported(OUTPUT_VARIABLE pie_error LANGUAGES C CXX)
  if(NOT CMAKE_CXX_LINK_PIE_SUPPORTED)
    message(FATAL_ERROR "The linker cannot make a position-independent program: ${pie_error}")
  endif()
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)

  add_compile_options(-D_GLIBCXX_ASSERTIONS -fstack-protector-strong -fstack-clash-protection)
  # The fortified calls need optimisation (glibc warns without it), and they
  # would hide memory errors from AddressSanitizer, which checks the same
  # calls itself.
  if(NOT CORVA_SANITIZE)
    add_compile_options($<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE>
      $<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=3>)
  endif()
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64")
    check_cxx_compiler_flag(-fcf-protection=full CORVA_HAS_CF_PROTECTION)
    if(CORVA_HAS_CF_PROTECTION)
      add_compile_options(-fcf-protection=full)
      # Debian 12's C start files (crt1.o, crti.o, crtn.o) carry no CET
      # property, so the linker would drop the marking from the program.
      # They are plain call/return code, so the program is shadow-stack
      # compatible and says so; it cannot claim IBT, since their _init has
      # no landing pad for the loader's indirect call.
      add_link_options(-Wl,-z,shstk)
    endif()
  endif()
  add_link_options(-Wl,-z,relro,-z,now)
endif()

if(CORVA_SANITIZE)
  add_compile_options(-fsanitize=${CORVA_SANITIZE} -fno-omit-frame-pointer)
  # Fuzzer instrumentation is for the objects only; the fuzz targets link
  # the fuzzer's main themselves.
  string(REPLACE "fuzzer-no-link" "" sanitize_link "${CORVA_SANITIZE}")
  string(REGEX REPLACE ",+" "," sanitize_link "${sanitize_link}")
  string(REGEX REPLACE "^,|,$" "" sanitize_link "${sanitize_link}")
  if(sanitize_link)
    add_link_options(-fsanitize=${sanitize_link})
  endif()
  # Line tables are all a sanitizer's stack trace needs; full debug
  # information of the gRPC and protobuf templates costs a large share of a
  # sanitized build's time. Empty keeps the build type's.
  set(CORVA_SANITIZE_DEBUG -g1 CACHE STRING "Debug information flags of a sanitized build")
  if(CORVA_SANITIZE_DEBUG)
    add_compile_options(${CORVA_SANITIZE_DEBUG})
  endif()
  # The AddressSanitizer test build is optimised less: -Og keeps stack
  # traces close to the source and compiles in about a quarter less time
  # than -O1, itself a third faster than -O2 (the suites need the program
  # under test to be correct, not fast). ThreadSanitizer's is at -O1, one of
  # the two levels its documentation suggests, and the quicker to compile by
  # a tenth. The fuzz build keeps the build type's, for its runs per second.
  # The test suites' own sources (corva_test) are not optimised at all in
  # the sanitized test builds: GoogleTest's and gMock's templates make them
  # the costliest files to compile (a large suite takes a third to 40% less
  # time at -O0), while the code they test keeps the first flag. Empty keeps
  # the build type's.
  set(corva_sanitize_opt "")
  set(corva_sanitize_test_opt "")
  if(NOT CORVA_SANITIZE MATCHES "fuzzer")
    set(corva_sanitize_test_opt -O0)
    if(CORVA_SANITIZE MATCHES "address")
      set(corva_sanitize_opt -Og)
    elseif(CORVA_SANITIZE MATCHES "thread")
      set(corva_sanitize_opt -O1)
    endif()
  endif()
  set(CORVA_SANITIZE_OPT ${corva_sanitize_opt} CACHE STRING
    "Optimisation flag of a sanitized build")
  set(CORVA_SANITIZE_TEST_OPT ${corva_sanitize_test_opt} CACHE STRING
    "Optimisation flag of the test suites' own sources in a sanitized build")
  if(CORVA_SANITIZE_OPT)
    add_compile_options(${CORVA_SANITIZE_OPT})
  endif()
  if(CORVA_SANITIZE MATCHES "undefined")
    # A report fails the test rather than scrolling past.
    add_compile_options(-fno-sanitize-recover=undefined)
    # Keeps the libraries on their own copies of the shared pointer's code
    # (the map says why).
    add_link_options(-Wl,--version-script=${CMAKE_CURRENT_LIST_DIR}/sanitized-exports.map)
  endif()
endif()

# corva_uninstrumented(TARGET): builds TARGET without the sanitizers (the
# hardening stays), without debug information and unoptimised. For the
# generated schema code: protoc's output is not ours to check, the messages'
# inline accessors are instrumented where our code calls them, and compiling
# it costs a large share of a sanitized build (the test suites' messages are
# small, so its speed does not matter there). AddressSanitizer and UBSan work
# with objects built without them. Not under ThreadSanitizer: the schema code
# carries its own copies of gRPC's inline call machinery, the linker keeps
# one copy of each, and an uninstrumented copy hides the atomics that order
# a call's steps, which shows up as races that are not there. The fuzz
# build keeps its coverage instrumentation.
function(corva_uninstrumented target)
  if(CORVA_SANITIZE MATCHES "thread")
    # Instrumented (at the build's -O1), but without debug information: a
    # race report's lines are in our code, not in protoc's.
    target_compile_options(${target} PRIVATE -g0)
    return()
  endif()
  if(NOT CORVA_SANITIZE OR CORVA_SANITIZE MATCHES "fuzzer")
    return()
  endif()
  get_target_property(options ${target} COMPILE_OPTIONS)
  list(FILTER options EXCLUDE REGEX "^-f(no-)?sanitize|^-g")
  set_target_properties(${target} PROPERTIES COMPILE_OPTIONS "${options};-g0;-O0")
endfunction()
