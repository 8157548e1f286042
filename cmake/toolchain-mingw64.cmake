# Cross-compiles zirorez for Windows x64 with Debian's MinGW-w64 (posix
# threads). The executables link libgcc, libstdc++ and winpthread statically,
# so they run without any DLL beside them; the tests run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_zirorez_mingw x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_zirorez_mingw}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_zirorez_mingw}-g++-posix)
set(CMAKE_RC_COMPILER ${_zirorez_mingw}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${_zirorez_mingw})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Unicode Windows API by default; Windows 10 is the oldest system served.
add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX
                        _WIN32_WINNT=0x0A00 WINVER=0x0A00)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Windows programs built here run under Wine, in a prefix of the build's own.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh)
