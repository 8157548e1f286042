# The hardening that Debian builds its own packages with, for the optimised
# Linux programs (the release build, and the package made from it): the
# stack protector, the C library's checked calls, stack clash protection,
# control-flow protection, full RELRO with immediate binding, and
# position-independent executables.
#
# The flags are those of `dpkg-buildflags` with hardening=+all on amd64
# (-fstack-protector-strong, -Wformat -Werror=format-security,
# -D_FORTIFY_SOURCE=2, -Wl,-z,relro, -Wl,-z,now; PIE is GCC's default on
# Debian and is asked for here all the same), with -fstack-clash-protection
# and -fcf-protection, which later releases of dpkg add to the same set.
# They are written here rather than asked of dpkg-buildflags at configure
# time, so that a build does not depend on which dpkg is installed, and the
# package test reads the result from the binaries (tests/packaging).
#
# Debug builds stay as they are: the checked calls need optimisation (the C
# library warns, and warnings are errors here). The sanitizer and fuzzer
# builds keep their own flags, and Windows has its own means (the
# executable's ASLR, high-entropy ASLR and DEP, checked by its tests).
include_guard(GLOBAL)

set(_zirorez_hardened OFF)
if(NOT WIN32 AND NOT MSVC AND NOT ZIROREZ_FUZZERS
   AND NOT "${CMAKE_C_FLAGS} ${CMAKE_CXX_FLAGS}" MATCHES "-fsanitize")
  set(_zirorez_hardened ON)
endif()

if(_zirorez_hardened)
  set(_optimised_types Release RelWithDebInfo MinSizeRel)
  # Position independence is a setting for the whole tree, not for one
  # configuration: asked for where an optimised one may be built, so that
  # a Debug tree compiles as it always has.
  get_property(_multi_config GLOBAL PROPERTY GENERATOR_IS_MULTI_CONFIG)
  if(_multi_config OR CMAKE_BUILD_TYPE IN_LIST _optimised_types)
    set(CMAKE_POSITION_INDEPENDENT_CODE ON)
    include(CheckPIESupported)
    check_pie_supported(LANGUAGES C CXX)
  endif()

  set(_optimised "$<CONFIG:Release,RelWithDebInfo,MinSizeRel>")
  add_compile_options(
    "$<${_optimised}:-fstack-protector-strong;-fstack-clash-protection;-fcf-protection>"
    "$<${_optimised}:-Wformat;-Werror=format-security>")
  add_compile_definitions("$<${_optimised}:_FORTIFY_SOURCE=2>")
  add_link_options("$<${_optimised}:-Wl,-z,relro;-Wl,-z,now>")
endif()
