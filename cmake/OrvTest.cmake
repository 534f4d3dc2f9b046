# GoogleTest is built from Debian's sources for both builds, so the
# Windows build links the same version statically.
if(ORV_TESTS AND NOT TARGET gtest)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
  set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/_googletest EXCLUDE_FROM_ALL)
endif()
include(GoogleTest)

# orv_add_test(NAME src... LIBS lib... [TIMEOUT s])
# One test executable per module. Each of its test cases is a ctest test of
# its own, named NAME.Suite.Case, so a skipped case counts as skipped and a
# failing one names itself. TIMEOUT (default 300 s) bounds each case.
#
# The cases are listed when ctest starts, by running the program with
# --gtest_list_tests (under Wine when cross-compiling): the Windows build's
# programs cannot run at build time on every build host.
function(orv_add_test name)
  if(NOT ORV_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "TIMEOUT" "LIBS" ${ARGN})
  add_executable(${name} ${T_UNPARSED_ARGUMENTS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${T_LIBS} gtest gmock gtest_main Threads::Threads)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  if(CMAKE_CROSSCOMPILING AND CMAKE_CROSSCOMPILING_EMULATOR)
    # Wine's system processes must not hold a test's output; see the script.
    set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR
      "${PROJECT_SOURCE_DIR}/cmake/run_emulated_test.sh;${CMAKE_CROSSCOMPILING_EMULATOR}")
    set(discovery_timeout 120)  # a cold Wine prefix on a busy machine
  else()
    set(discovery_timeout 30)
  endif()
  gtest_discover_tests(${name}
    TEST_PREFIX "${name}."
    EXTRA_ARGS --gtest_color=no
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT ${discovery_timeout}
    NO_PRETTY_VALUES  # a TEST_P case keeps its own short name
    # A skipped case prints "[  SKIPPED ]", which the discovery makes a ctest
    # skip. A case whose filter selected nothing would run nothing and pass.
    PROPERTIES TIMEOUT ${T_TIMEOUT} FAIL_REGULAR_EXPRESSION "Running 0 tests from")
  # A program that lists no cases would otherwise just vanish from the run.
  set(guard "${CMAKE_CURRENT_BINARY_DIR}/${name}_listed.cmake")
  string(CONCAT content
    "if(NOT ${name}_TESTS AND EXISTS \"$<TARGET_FILE:${name}>\")\n"
    "  add_test([=[${name}.lists_no_test_cases]=] \"${CMAKE_COMMAND}\" -E false)\n"
    "endif()\n")
  file(GENERATE OUTPUT "${guard}" CONTENT "${content}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${guard}")
endfunction()
