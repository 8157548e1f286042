# cpp-httplib for the Windows build: the single header of Debian's source
# package (tools/httplib-source.sh fetches it into build/third_party the
# first time). Debian's installed header is only the declarations, for its
# Linux library. Defines ZIROREZ_HTTPLIB_HEADER.
set(ZIROREZ_HTTPLIB_SOURCE "" CACHE PATH "Unpacked cpp-httplib source (empty: fetch Debian's)")
if(NOT ZIROREZ_HTTPLIB_SOURCE)
  set(_zirorez_third_party ${PROJECT_SOURCE_DIR}/build/third_party)
  file(GLOB _zirorez_httplib_found ${_zirorez_third_party}/cpp-httplib-*/httplib.h)
  if(NOT _zirorez_httplib_found)
    message(STATUS "Fetching Debian's cpp-httplib source into ${_zirorez_third_party}")
    execute_process(
      COMMAND bash ${PROJECT_SOURCE_DIR}/tools/httplib-source.sh ${_zirorez_third_party}
      RESULT_VARIABLE _zirorez_httplib_fetched)
    if(NOT _zirorez_httplib_fetched EQUAL 0)
      message(FATAL_ERROR "Could not fetch Debian's cpp-httplib source (tools/httplib-source.sh)")
    endif()
    file(GLOB _zirorez_httplib_found ${_zirorez_third_party}/cpp-httplib-*/httplib.h)
  endif()
  list(GET _zirorez_httplib_found 0 _zirorez_httplib_header)
  get_filename_component(_zirorez_httplib_root ${_zirorez_httplib_header} DIRECTORY)
  set(ZIROREZ_HTTPLIB_SOURCE ${_zirorez_httplib_root} CACHE PATH "" FORCE)
endif()
set(ZIROREZ_HTTPLIB_HEADER ${ZIROREZ_HTTPLIB_SOURCE}/httplib.h)
