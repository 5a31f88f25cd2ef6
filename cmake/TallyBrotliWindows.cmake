# The Windows cross build's brotli decoder (tally::brotlidec): compiled with the
# cross compiler from Debian's brotli source package, which
# scripts/fetch-brotli-source.sh unpacks (by default into build/windows/brotli/src,
# the folder scripts/windows-test.sh uses). The Linux build links Debian's
# libbrotli-dev instead (src/shell).
set(TALLY_BROTLI_SOURCE_DIR ${CMAKE_BINARY_DIR}/brotli/src
    CACHE PATH "Unpacked brotli source (scripts/fetch-brotli-source.sh)")
if(NOT EXISTS ${TALLY_BROTLI_SOURCE_DIR}/c/dec/decode.c)
  message(FATAL_ERROR "No brotli source under ${TALLY_BROTLI_SOURCE_DIR}: run scripts/fetch-brotli-source.sh first")
endif()

enable_language(C)
file(GLOB tally_brotli_sources CONFIGURE_DEPENDS
  ${TALLY_BROTLI_SOURCE_DIR}/c/common/*.c
  ${TALLY_BROTLI_SOURCE_DIR}/c/dec/*.c)
add_library(tally_brotlidec_windows STATIC ${tally_brotli_sources})
# Not our code: its own settings, no warnings of ours.
set_target_properties(tally_brotlidec_windows PROPERTIES C_STANDARD 99 POSITION_INDEPENDENT_CODE OFF)
target_compile_options(tally_brotlidec_windows PRIVATE -w)
target_include_directories(tally_brotlidec_windows SYSTEM PUBLIC ${TALLY_BROTLI_SOURCE_DIR}/c/include)
add_library(tally::brotlidec ALIAS tally_brotlidec_windows)
