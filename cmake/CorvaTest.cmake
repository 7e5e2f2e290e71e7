# corva_test(NAME name SOURCES ... LIBS ... [KEYRING] [XVFB] [TIMEOUT s] [LABELS ...])
#
# Builds one GoogleTest binary and registers it with ctest.
#   KEYRING: the test runs under a private session bus with an unlocked
#            gnome-keyring (a real Secret Service), see scripts/with-keyring.sh.
#   XVFB:    the test runs under its own X server and private session bus.
function(corva_test)
  cmake_parse_arguments(T "KEYRING;XVFB" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT CORVA_BUILD_TESTS)
    return()
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  # Marks it for the test suites' precompiled header (CorvaPch.cmake).
  set_target_properties(${T_NAME} PROPERTIES CORVA_TEST ON)
  target_compile_options(${T_NAME} PRIVATE ${CORVA_WARNINGS} ${CORVA_SANITIZE_TEST_OPT})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  set(cmd $<TARGET_FILE:${T_NAME}>)
  if(T_KEYRING)
    set(cmd ${PROJECT_SOURCE_DIR}/scripts/with-keyring.sh ${cmd})
  endif()
  if(T_XVFB)
    set(cmd ${PROJECT_SOURCE_DIR}/scripts/with-display.sh ${cmd})
  endif()
  add_test(NAME ${T_NAME} COMMAND ${cmd})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${T_NAME} PROPERTIES TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "GRPC_VERBOSITY=NONE;CORVA_SOURCE_DIR=${PROJECT_SOURCE_DIR};CORVA_BINARY_DIR=${PROJECT_BINARY_DIR}")
  if(T_LABELS)
    set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABELS}")
  endif()
endfunction()
