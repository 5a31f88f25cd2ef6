# Warnings are errors for our own code only; third-party headers come in as SYSTEM.
function(tally_warnings target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast
    -Wcast-align -Woverloaded-virtual -Wnull-dereference -Wimplicit-fallthrough
    -Werror)
endfunction()

# A static library of the program: C++23, warnings as errors, headers found from native/src.
function(tally_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/native/src)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  tally_warnings(${name})
endfunction()
