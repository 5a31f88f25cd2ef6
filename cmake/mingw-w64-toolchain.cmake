# Cross build for 64-bit Windows with Debian's mingw-w64 compilers (posix threads).
#
# Debian 12's own mingw-w64 headers lack the UI Automation client interfaces, so
# the compiler is pointed at a newer mingw-w64 (headers, CRT, import libraries and
# libuuid) unpacked by scripts/fetch-mingw-headers.sh. Its root is TALLY_MINGW_ROOT
# (a cache variable or the environment variable of that name), by default
# build/windows/mingw-w64/root beside this file's folder.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(tally_triplet x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${tally_triplet}-gcc-posix)
set(CMAKE_CXX_COMPILER ${tally_triplet}-g++-posix)
set(CMAKE_RC_COMPILER ${tally_triplet}-windres)

if(NOT TALLY_MINGW_ROOT)
  if(DEFINED ENV{TALLY_MINGW_ROOT})
    set(TALLY_MINGW_ROOT $ENV{TALLY_MINGW_ROOT})
  else()
    get_filename_component(TALLY_MINGW_ROOT ${CMAKE_CURRENT_LIST_DIR}/../build/windows/mingw-w64/root ABSOLUTE)
  endif()
endif()
set(TALLY_MINGW_ROOT ${TALLY_MINGW_ROOT} CACHE PATH "Unpacked mingw-w64 root (holds usr/x86_64-w64-mingw32)")
# The compiler checks run in projects of their own; they need the same root.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TALLY_MINGW_ROOT)

set(tally_mingw ${TALLY_MINGW_ROOT}/usr/${tally_triplet})
if(NOT EXISTS ${tally_mingw}/include/uiautomationclient.h)
  message(FATAL_ERROR "No mingw-w64 headers under ${tally_mingw}: run scripts/fetch-mingw-headers.sh first")
endif()

# The compiler's own header folders, in its order, with the newer mingw-w64 headers
# in place of the installed ones. -nostdinc drops the built-in list; the -isystem
# folders below keep #include_next working between libstdc++, GCC and the C library.
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=include
                OUTPUT_VARIABLE tally_gcc_include OUTPUT_STRIP_TRAILING_WHITESPACE
                COMMAND_ERROR_IS_FATAL ANY)
get_filename_component(tally_gcc_dir ${tally_gcc_include} DIRECTORY)
set(tally_c_includes
  -isystem ${tally_gcc_dir}/include
  -isystem ${tally_gcc_dir}/include-fixed
  -isystem ${tally_mingw}/include)
set(tally_cxx_includes
  -isystem ${tally_gcc_dir}/include/c++
  -isystem ${tally_gcc_dir}/include/c++/${tally_triplet}
  -isystem ${tally_gcc_dir}/include/c++/backward
  ${tally_c_includes})
list(JOIN tally_c_includes " " tally_c_includes)
list(JOIN tally_cxx_includes " " tally_cxx_includes)

set(CMAKE_C_FLAGS_INIT "-nostdinc ${tally_c_includes}")
set(CMAKE_CXX_FLAGS_INIT "-nostdinc ${tally_cxx_includes}")

# Startup objects and libraries from the newer root first (-B for crt2.o and the
# like, -L for the libraries); every program is linked statically so that it runs
# without the compiler's DLLs.
set(tally_link_init "-B${tally_mingw}/lib/ -L${tally_mingw}/lib -static -static-libgcc -static-libstdc++")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${tally_link_init}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${tally_link_init}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${tally_link_init}")

set(CMAKE_FIND_ROOT_PATH ${TALLY_MINGW_ROOT}/usr/${tally_triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test programs run under Wine.
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
