# The brotli decoder for the Windows build, compiled from Debian's source
# package of brotli, as Debian has no MinGW build of the library (fetched
# once, see third-party.cmake). Defines zirorez::brotlidec.
include(${PROJECT_SOURCE_DIR}/cmake/third-party.cmake)
zirorez_debian_source(ZIROREZ_BROTLI_SOURCE brotli c/dec/decode.c)

set(_zirorez_brotli_c ${ZIROREZ_BROTLI_SOURCE}/c)
add_library(zirorez_brotlidec STATIC
  ${_zirorez_brotli_c}/common/constants.c
  ${_zirorez_brotli_c}/common/context.c
  ${_zirorez_brotli_c}/common/dictionary.c
  ${_zirorez_brotli_c}/common/platform.c
  ${_zirorez_brotli_c}/common/transform.c
  ${_zirorez_brotli_c}/dec/bit_reader.c
  ${_zirorez_brotli_c}/dec/decode.c
  ${_zirorez_brotli_c}/dec/huffman.c
  ${_zirorez_brotli_c}/dec/state.c)
target_include_directories(zirorez_brotlidec SYSTEM PUBLIC ${_zirorez_brotli_c}/include)
add_library(zirorez::brotlidec ALIAS zirorez_brotlidec)
