# Precompiled headers for GCC builds. gRPC's, protobuf's and nlohmann-json's
# headers are most of the parsing of nearly every source here (often half of
# a file's compile time); parsing them once per build instead of once per
# file cuts a heavy file's compile time by about a quarter.
#
#   CORVA_PCH=ON   use them (default in GCC's sanitized builds, the test
#                  builds; the others parse every header and so keep
#                  each file's own includes honest, as does clang-tidy,
#                  which scripts/lint.sh runs without the precompiled
#                  header. At -O2 GCC 12 loses the system-header status of
#                  the standard library's headers in a precompiled header
#                  and reports its false array-bounds warnings as ours.)
#
# Two shared headers, each compiled once: one for our libraries and one for
# the test suites (with GoogleTest), since GCC will not mix code built
# position-independent for a library (-fPIC) with a program's (-fPIE).
# corva_apply_pch() at the end of the top CMakeLists.txt gives them to every
# target of ours.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CORVA_SANITIZE MATCHES "address|thread")
  set(corva_pch_default ON)
else()
  set(corva_pch_default OFF)
endif()
option(CORVA_PCH "Build with precompiled headers of the large library headers" ${corva_pch_default})

set(CORVA_PCH_HEADERS
  <algorithm> <array> <chrono> <cstdint> <expected> <functional> <map> <memory> <mutex>
  <optional> <set> <string> <string_view> <thread> <utility> <vector>
  <grpcpp/grpcpp.h> <google/protobuf/message.h> <nlohmann/json.hpp>)

# corva_apply_pch(): every static library and every test suite of ours (those
# compiled with CORVA_WARNINGS) in the tree reuses the matching shared header.
function(corva_apply_pch)
  if(NOT CORVA_PCH)
    return()
  endif()
  file(WRITE ${PROJECT_BINARY_DIR}/corva_pch.cc "")
  add_library(corva_pch_lib STATIC ${PROJECT_BINARY_DIR}/corva_pch.cc)
  target_compile_options(corva_pch_lib PRIVATE ${CORVA_WARNINGS})
  target_link_libraries(corva_pch_lib PRIVATE gRPC::grpc++ protobuf::libprotobuf
    nlohmann_json::nlohmann_json)
  target_precompile_headers(corva_pch_lib PRIVATE ${CORVA_PCH_HEADERS})
  if(CORVA_BUILD_TESTS)
    add_executable(corva_pch_test ${PROJECT_BINARY_DIR}/corva_pch.cc)
    # Compiled as the suites are (CORVA_SANITIZE_TEST_OPT): GCC uses the
    # header only where the optimisation level matches.
    target_compile_options(corva_pch_test PRIVATE ${CORVA_WARNINGS} ${CORVA_SANITIZE_TEST_OPT})
    target_link_libraries(corva_pch_test PRIVATE gRPC::grpc++ protobuf::libprotobuf
      nlohmann_json::nlohmann_json GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
    target_precompile_headers(corva_pch_test PRIVATE ${CORVA_PCH_HEADERS}
      <gtest/gtest.h> <gmock/gmock.h>)
  endif()
  corva_collect_targets(targets ${PROJECT_SOURCE_DIR})
  foreach(t ${targets})
    get_target_property(options ${t} COMPILE_OPTIONS)
    get_target_property(type ${t} TYPE)
    if(NOT options OR NOT "-Wall" IN_LIST options OR t MATCHES "^corva_pch_")
      continue()
    endif()
    get_target_property(test ${t} CORVA_TEST)
    # The shared headers were compiled with gRPC's -pthread (_REENTRANT);
    # GCC uses them only where the macros they saw are the same.
    if(type STREQUAL "STATIC_LIBRARY" OR test)
      target_compile_options(${t} PRIVATE -pthread)
    endif()
    if(type STREQUAL "STATIC_LIBRARY")
      target_precompile_headers(${t} REUSE_FROM corva_pch_lib)
    elseif(test)
      target_precompile_headers(${t} REUSE_FROM corva_pch_test)
    endif()
  endforeach()
endfunction()

function(corva_collect_targets out dir)
  get_property(found DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    corva_collect_targets(more ${sub})
    list(APPEND found ${more})
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()
