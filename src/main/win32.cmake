# The Windows executable's resources (zirorez_resources), as an object
# library, so that the tests carry the same icon and version information as
# the program. The icon is icons/icon.ico, which tools/make-icons.sh draws
# from icons/icon.svg beside the Linux icons.
set(_icon ${PROJECT_SOURCE_DIR}/icons/icon.ico)
add_library(zirorez_resources OBJECT ${CMAKE_CURRENT_SOURCE_DIR}/zirorez.rc)
target_include_directories(zirorez_resources PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}
                           ${PROJECT_SOURCE_DIR}/icons ${ZIROREZ_GENERATED_INCLUDE})
set_source_files_properties(${CMAKE_CURRENT_SOURCE_DIR}/zirorez.rc PROPERTIES
  OBJECT_DEPENDS "${_icon};${CMAKE_CURRENT_SOURCE_DIR}/zirorez.manifest;${ZIROREZ_GENERATED_INCLUDE}/config/identity.h")
