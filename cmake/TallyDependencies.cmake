# The native builds link Debian's libfmt: compiling fmt's formatting code into
# every object file, as header-only use does, costs about a fifth of the build.
# The Windows cross compiler has no libfmt of its own, so there fmt is header-only.
if(CMAKE_CROSSCOMPILING)
  # Only fmt's own headers from the host: a folder that holds nothing but a link to them,
  # so the cross compiler never sees the host's C library headers.
  set(TALLY_HOST_FMT_DIR ${CMAKE_BINARY_DIR}/host-headers)
  file(MAKE_DIRECTORY ${TALLY_HOST_FMT_DIR})
  if(NOT EXISTS ${TALLY_HOST_FMT_DIR}/fmt)
    file(CREATE_LINK /usr/include/fmt ${TALLY_HOST_FMT_DIR}/fmt SYMBOLIC)
  endif()
  add_library(tally_fmt INTERFACE)
  target_include_directories(tally_fmt SYSTEM INTERFACE ${TALLY_HOST_FMT_DIR})
  target_compile_definitions(tally_fmt INTERFACE FMT_HEADER_ONLY=1)
  include(TallyBrotliWindows)
else()
  find_package(fmt REQUIRED)
  add_library(tally_fmt INTERFACE)
  target_link_libraries(tally_fmt INTERFACE fmt::fmt)
endif()
