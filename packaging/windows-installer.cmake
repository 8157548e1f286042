# The Windows installer, zirorez-<version>-win64-setup.exe, made by NSIS
# (Debian's makensis) from stripped copies of the program, the WebView2
# loader and the demo backend: `cmake --build --preset windows-installer`.
if(NOT TARGET zirorez OR NOT TARGET zirorez-backend)
  return()
endif()
find_program(ZIROREZ_MAKENSIS makensis)
if(NOT ZIROREZ_MAKENSIS)
  message(STATUS "No Windows installer: makensis is missing (tools/packages.sh test installs nsis)")
  return()
endif()
include(${PROJECT_SOURCE_DIR}/cmake/webview2.cmake)
find_program(ZIROREZ_MINGW_STRIP x86_64-w64-mingw32-strip REQUIRED)

set(_out ${CMAKE_CURRENT_BINARY_DIR})
set(_stage ${_out}/stage)
configure_file(identity.nsh.in ${_out}/identity.nsh @ONLY)
set(ZIROREZ_INSTALLER
    ${_out}/${ZIROREZ_PACKAGE_NAME}-${ZIROREZ_VERSION}-win64-setup.exe
    CACHE INTERNAL "The Windows installer")
set(_script ${CMAKE_CURRENT_SOURCE_DIR}/installer.nsi)
set(_icon ${PROJECT_SOURCE_DIR}/icons/icon.ico)

add_custom_command(
  OUTPUT ${ZIROREZ_INSTALLER}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${_stage}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${_stage}/backend
  COMMAND ${ZIROREZ_MINGW_STRIP} -o ${_stage}/${ZIROREZ_PRODUCT_NAME}.exe $<TARGET_FILE:zirorez>
  COMMAND ${ZIROREZ_MINGW_STRIP} -o ${_stage}/backend/${ZIROREZ_BACKEND_NAME}.exe
          $<TARGET_FILE:zirorez-backend>
  COMMAND ${CMAKE_COMMAND} -E copy ${ZIROREZ_WEBVIEW2_LOADER_DLL} ${_stage}/WebView2Loader.dll
  COMMAND ${ZIROREZ_MAKENSIS} -V2 -NOCD -INPUTCHARSET UTF8 "-X!addincludedir ${_out}"
          "-DSTAGE=${_stage}" "-DICON=${_icon}" "-DOUTFILE=${ZIROREZ_INSTALLER}" ${_script}
  DEPENDS zirorez zirorez-backend ${_icon} ${_script} ${_out}/identity.nsh
          ${ZIROREZ_WEBVIEW2_LOADER_DLL}
  COMMENT "Making the Windows installer"
  VERBATIM)
add_custom_target(installer ALL DEPENDS ${ZIROREZ_INSTALLER})
