if(CMAKE_CROSSCOMPILING)
  # GoogleTest compiled from Debian's source package with the cross compiler.
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  set(TALLY_GTEST_MAIN GTest::gtest_main)
  if(NOT TARGET GTest::gtest_main)
    add_library(GTest::gtest ALIAS gtest)
    add_library(GTest::gtest_main ALIAS gtest_main)
    add_library(GTest::gmock ALIAS gmock)
  endif()
else()
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()

# tally_test(name SOURCES ... DEPS ...): one test program, registered with CTest.
function(tally_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest_main)
  tally_warnings(${name})
  if(CMAKE_CROSSCOMPILING)
    # One CTest entry per program; CTest runs it through CMAKE_CROSSCOMPILING_EMULATOR
    # (Wine), which scripts/windows-test.sh sets up. Discovering the cases would run
    # every program under Wine at build time.
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES TIMEOUT 300)
  else()
    # NO_PRETTY_VALUES: a case's CTest name is its GoogleTest name; otherwise CMake
    # appends the printed parameter, whose bytes (heap addresses) change every run.
    gtest_discover_tests(${name} NO_PRETTY_VALUES DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
  endif()
endfunction()
