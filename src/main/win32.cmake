# The Windows executable's resources (zirorez_resources), with the icon
# drawn from icons/icon.svg at build time.
find_program(ZIROREZ_RSVG_CONVERT rsvg-convert REQUIRED)
find_package(Python3 REQUIRED COMPONENTS Interpreter)

set(_icon_pngs)
foreach(_size 16 24 32 48 64 256)
  set(_png ${CMAKE_CURRENT_BINARY_DIR}/icon-${_size}.png)
  add_custom_command(
    OUTPUT ${_png}
    COMMAND ${ZIROREZ_RSVG_CONVERT} --width=${_size} --height=${_size} --format=png
            --output=${_png} ${PROJECT_SOURCE_DIR}/icons/icon.svg
    DEPENDS ${PROJECT_SOURCE_DIR}/icons/icon.svg
    VERBATIM)
  list(APPEND _icon_pngs ${_png})
endforeach()
set(ZIROREZ_ICON ${CMAKE_CURRENT_BINARY_DIR}/zirorez.ico)
add_custom_command(
  OUTPUT ${ZIROREZ_ICON}
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/make_icon.py ${ZIROREZ_ICON}
          ${_icon_pngs}
  DEPENDS ${_icon_pngs} ${CMAKE_CURRENT_SOURCE_DIR}/make_icon.py
  COMMENT "Drawing the application icon"
  VERBATIM)
add_custom_target(zirorez_icon DEPENDS ${ZIROREZ_ICON})

# The resources as an object library, so that the tests carry the same
# icon and version information as the program.
add_library(zirorez_resources OBJECT ${CMAKE_CURRENT_SOURCE_DIR}/zirorez.rc)
target_include_directories(zirorez_resources PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}
                           ${CMAKE_CURRENT_BINARY_DIR} ${ZIROREZ_GENERATED_INCLUDE})
set_source_files_properties(${CMAKE_CURRENT_SOURCE_DIR}/zirorez.rc PROPERTIES
  OBJECT_DEPENDS "${ZIROREZ_ICON};${CMAKE_CURRENT_SOURCE_DIR}/zirorez.manifest;${ZIROREZ_GENERATED_INCLUDE}/config/identity.h")
add_dependencies(zirorez_resources zirorez_icon)
