# The application's identity, written once. Name, version and description
# come from the project() call at the top of the project; the identifier,
# publisher and summary are written here. Every place that names the
# product is generated from these variables: the program's configuration
# (config/identity.h, which the About box and the Windows resources read),
# the desktop entry, the AppStream metadata, the man page and both
# installers. tests/packaging checks the built artefacts against them.
set(ZIROREZ_PRODUCT_NAME ${PROJECT_NAME})
set(ZIROREZ_PACKAGE_NAME ${PROJECT_NAME})
# The backend's executable, beside the program in backend/ (with .exe on
# Windows): the supervisor starts it, the installers ship it.
set(ZIROREZ_BACKEND_NAME ${PROJECT_NAME}-backend)
set(ZIROREZ_VERSION ${PROJECT_VERSION})
set(ZIROREZ_VERSION_MAJOR ${PROJECT_VERSION_MAJOR})
set(ZIROREZ_VERSION_MINOR ${PROJECT_VERSION_MINOR})
set(ZIROREZ_VERSION_PATCH ${PROJECT_VERSION_PATCH})
set(ZIROREZ_DESCRIPTION ${PROJECT_DESCRIPTION})
set(ZIROREZ_IDENTIFIER "com.zirorez.desktop")
set(ZIROREZ_PUBLISHER "zirorez")
# One line for menus and software centres, beside the description.
set(ZIROREZ_SUMMARY "Bank statements, analyzed offline")

# The program's copy, as C macros that C++ and the Windows resource
# compiler both read.
set(ZIROREZ_GENERATED_INCLUDE ${PROJECT_BINARY_DIR}/generated)
configure_file(${PROJECT_SOURCE_DIR}/src/config/identity.h.in
               ${ZIROREZ_GENERATED_INCLUDE}/config/identity.h @ONLY)

# The day this version was released, for the AppStream release entry, the
# man page and the package's change log.
set(ZIROREZ_RELEASE_DATE "2026-12-13")
# Where the publisher answers for the Debian package (its Maintainer).
set(ZIROREZ_PUBLISHER_EMAIL "packages@zirorez.com")
