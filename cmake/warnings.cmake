# Warnings are errors on the project's own code, never on what it includes.
function(zirorez_warnings target)
  if(MSVC)
    target_compile_options(${target} PRIVATE /W4 /WX)
  else()
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wshadow -Wconversion
      -Wsign-conversion -Wnon-virtual-dtor -Werror)
    # GCC 12 reports overlapping copies that cannot happen inside
    # std::string's `"text" + string` once it is inlined at -O2 (a known
    # false -Wrestrict of that release), so the Release build would stop on
    # correct code. Other compilers keep the warning.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
      target_compile_options(${target} PRIVATE -Wno-restrict)
    endif()
  endif()
endfunction()
