# Third-party code that the Windows build fetches at configure time, once.
# Everything fetched goes under ZIROREZ_THIRD_PARTY_DIR: by default the
# build folder's own third_party; the presets name one folder that all of
# them share, so that each thing is fetched once however many builds there
# are. The source tree is never written to.
include_guard(GLOBAL)
set(ZIROREZ_THIRD_PARTY_DIR ${PROJECT_BINARY_DIR}/third_party CACHE PATH
    "Where configure keeps the third-party code it fetches (shared by builds)")

# zirorez_fetch_once(VARIABLE DESCRIPTION PATTERN PROBE COMMAND...)
# Sets the cache variable VARIABLE to the first folder matching PATTERN (a
# glob under ZIROREZ_THIRD_PARTY_DIR) that holds the file PROBE; when none
# does, runs COMMAND first, which must fetch it there. A VARIABLE set
# beforehand (-DVARIABLE=folder) is taken as it is and nothing is fetched.
function(zirorez_fetch_once variable description pattern probe)
  set(${variable} "" CACHE PATH "Unpacked ${description} (empty: fetch it)")
  if(${variable})
    return()
  endif()
  set(_found)
  foreach(_attempt fetch check)
    file(GLOB _candidates LIST_DIRECTORIES true ${ZIROREZ_THIRD_PARTY_DIR}/${pattern})
    foreach(_candidate IN LISTS _candidates)
      if(EXISTS ${_candidate}/${probe})
        set(_found ${_candidate})
        break()
      endif()
    endforeach()
    if(_found OR _attempt STREQUAL "check")
      break()
    endif()
    message(STATUS "Fetching ${description} into ${ZIROREZ_THIRD_PARTY_DIR}")
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE _fetched)
    if(NOT _fetched EQUAL 0)
      message(FATAL_ERROR "Could not fetch ${description}: ${ARGN}")
    endif()
  endforeach()
  if(NOT _found)
    message(FATAL_ERROR "Fetched ${description}, but found no ${pattern}/${probe} "
                        "in ${ZIROREZ_THIRD_PARTY_DIR}")
  endif()
  set(${variable} ${_found} CACHE PATH "Unpacked ${description}" FORCE)
endfunction()

# zirorez_debian_source(VARIABLE PACKAGE PROBE): Debian's source package
# PACKAGE, unpacked (tools/debian-source.sh); PROBE is a file inside it.
function(zirorez_debian_source variable package probe)
  zirorez_fetch_once(${variable} "Debian's ${package} source" "${package}-*" ${probe}
    bash ${PROJECT_SOURCE_DIR}/tools/debian-source.sh ${package} ${ZIROREZ_THIRD_PARTY_DIR}
         "${package}-*/${probe}")
endfunction()
