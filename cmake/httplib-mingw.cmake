# cpp-httplib for the Windows build: the single header of Debian's source
# package (fetched once, see third-party.cmake). Debian's installed header
# is only the declarations, for its Linux library. Defines
# ZIROREZ_HTTPLIB_HEADER.
include(${PROJECT_SOURCE_DIR}/cmake/third-party.cmake)
zirorez_debian_source(ZIROREZ_HTTPLIB_SOURCE cpp-httplib httplib.h)
set(ZIROREZ_HTTPLIB_HEADER ${ZIROREZ_HTTPLIB_SOURCE}/httplib.h)
