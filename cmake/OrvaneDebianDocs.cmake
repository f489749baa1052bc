# Each Debian package carries /usr/share/doc/PACKAGE/copyright (the licence,
# machine-readable) and changelog.gz, installed with the package's
# component. The package names live here, for cmake/OrvanePackaging.cmake.
set(ORVANEIO_DEB_RUNTIME "liborvaneio${PROJECT_VERSION_MAJOR}")
set(ORVANEIO_DEB_DEV "liborvaneio-dev")
set(ORVANEIO_DEB_TOOL "orvaneio-tools")
set(ORVANEIO_DEB_PYTHON "python3-orvaneio")
set(ORVANEIO_DEB_CONTACT "OrvaneIO maintainers <maintainers@orvaneio.invalid>")

set(CPACK_PACKAGE_CONTACT "${ORVANEIO_DEB_CONTACT}")
configure_file("${CMAKE_CURRENT_LIST_DIR}/debian/copyright.in" "${PROJECT_BINARY_DIR}/debian/copyright" @ONLY)
# The date follows SOURCE_DATE_EPOCH when that is set; gzip -n leaves the
# time and name out of the archive, so equal input gives an equal file.
string(TIMESTAMP _orvane_deb_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
file(WRITE "${PROJECT_BINARY_DIR}/debian/changelog"
  "orvaneio (${PROJECT_VERSION}) unstable; urgency=medium\n\n"
  "  * Release ${PROJECT_VERSION}.\n\n"
  " -- ${ORVANEIO_DEB_CONTACT}  ${_orvane_deb_date}\n")
execute_process(COMMAND gzip -9nc "${PROJECT_BINARY_DIR}/debian/changelog"
  OUTPUT_FILE "${PROJECT_BINARY_DIR}/debian/changelog.gz" COMMAND_ERROR_IS_FATAL ANY)

foreach(_orvane_component runtime dev tool python)
  if(_orvane_component STREQUAL "tool" AND NOT TARGET orvane)
    continue()
  endif()
  string(TOUPPER "${_orvane_component}" _orvane_upper)
  install(FILES "${PROJECT_BINARY_DIR}/debian/copyright" "${PROJECT_BINARY_DIR}/debian/changelog.gz"
    DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/doc/${ORVANEIO_DEB_${_orvane_upper}}"
    COMPONENT ${_orvane_component})
endforeach()
