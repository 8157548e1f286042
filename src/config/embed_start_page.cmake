# Writes the brotli-compressed start page (INPUT) as a C++ source (OUTPUT)
# that defines zirorez::config::stored_start_page(). Run with `cmake -P`, so
# it needs nothing but CMake on the build machine, whatever the target.
if(NOT INPUT OR NOT OUTPUT)
  message(FATAL_ERROR "usage: cmake -DINPUT=<file> -DOUTPUT=<file.cpp> -P embed_start_page.cmake")
endif()

file(READ "${INPUT}" _hex HEX)
string(LENGTH "${_hex}" _hex_length)
if(_hex_length EQUAL 0)
  message(FATAL_ERROR "${INPUT} is empty")
endif()
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," _bytes "${_hex}")
# Sixteen bytes to a line (CMake's expressions have no counted repeat).
string(REPEAT "0x[0-9a-f][0-9a-f]," 16 _line)
string(REGEX REPLACE "(${_line})" "\\1\n    " _bytes "${_bytes}")
string(REGEX REPLACE "\n    $" "" _bytes "${_bytes}")

file(WRITE "${OUTPUT}" "// Generated from ui/index.html at build time; do not edit.
#include \"config/start_page.h\"

namespace zirorez::config {
namespace {

constexpr unsigned char compressed[] = {
    ${_bytes}
};

}  // namespace

std::span<const unsigned char> stored_start_page() { return compressed; }

}  // namespace zirorez::config
")
