# The brotli decoder for the Windows build, compiled from Debian's source
# package of brotli (tools/brotli-source.sh fetches it into build/third_party
# the first time). Defines zirorez::brotlidec.
set(ZIROREZ_BROTLI_SOURCE "" CACHE PATH "Unpacked brotli source (empty: fetch Debian's)")
if(NOT ZIROREZ_BROTLI_SOURCE)
  set(_zirorez_third_party ${PROJECT_SOURCE_DIR}/build/third_party)
  file(GLOB _zirorez_brotli_found ${_zirorez_third_party}/brotli-*/c/dec/decode.c)
  if(NOT _zirorez_brotli_found)
    message(STATUS "Fetching Debian's brotli source into ${_zirorez_third_party}")
    execute_process(
      COMMAND bash ${PROJECT_SOURCE_DIR}/tools/brotli-source.sh ${_zirorez_third_party}
      RESULT_VARIABLE _zirorez_brotli_fetched)
    if(NOT _zirorez_brotli_fetched EQUAL 0)
      message(FATAL_ERROR "Could not fetch Debian's brotli source (tools/brotli-source.sh)")
    endif()
    file(GLOB _zirorez_brotli_found ${_zirorez_third_party}/brotli-*/c/dec/decode.c)
  endif()
  list(GET _zirorez_brotli_found 0 _zirorez_brotli_decode)
  get_filename_component(_zirorez_brotli_c ${_zirorez_brotli_decode} DIRECTORY)
  get_filename_component(_zirorez_brotli_c ${_zirorez_brotli_c} DIRECTORY)
  get_filename_component(_zirorez_brotli_root ${_zirorez_brotli_c} DIRECTORY)
  set(ZIROREZ_BROTLI_SOURCE ${_zirorez_brotli_root} CACHE PATH "" FORCE)
endif()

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
