# Runs clang-format over the C and C++ sources git tracks and fails on the
# files whose layout differs from what .clang-format makes of them.
# Usage: cmake -DCLANG_FORMAT=... -DGIT=... -DSOURCE_DIR=... -P check_format.cmake
cmake_minimum_required(VERSION 3.25)
execute_process(
  COMMAND ${GIT} ls-files -- *.c *.cc *.cpp *.h *.hpp
  WORKING_DIRECTORY ${SOURCE_DIR}
  OUTPUT_VARIABLE _files
  RESULT_VARIABLE _listed)
if(NOT _listed EQUAL 0)
  message(FATAL_ERROR "git ls-files failed in ${SOURCE_DIR}")
endif()
string(REPLACE "\n" ";" _files "${_files}")
list(FILTER _files EXCLUDE REGEX "^$")
list(LENGTH _files _count)
if(_count EQUAL 0)
  message(FATAL_ERROR "no C or C++ sources tracked in ${SOURCE_DIR}")
endif()
execute_process(
  COMMAND ${CLANG_FORMAT} --dry-run --Werror ${_files}
  WORKING_DIRECTORY ${SOURCE_DIR}
  RESULT_VARIABLE _formatted)
if(NOT _formatted EQUAL 0)
  message(FATAL_ERROR "files above differ from .clang-format; run clang-format -i on them")
endif()
message(STATUS "${_count} sources formatted by .clang-format")
