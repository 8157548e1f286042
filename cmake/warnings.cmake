# Warnings are errors on the project's own code, never on what it includes.
function(zirorez_warnings target)
  if(MSVC)
    target_compile_options(${target} PRIVATE /W4 /WX)
  else()
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wshadow -Wconversion
      -Wsign-conversion -Wnon-virtual-dtor -Werror)
  endif()
endfunction()
