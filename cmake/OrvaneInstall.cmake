# Install rules, the CMake package (find_package(OrvaneIO CONFIG)) and the
# pkg-config file.
include(CMakePackageConfigHelpers)

set(ORVANEIO_CMAKE_DIR "${CMAKE_INSTALL_LIBDIR}/cmake/OrvaneIO")

install(TARGETS OrvaneIO EXPORT OrvaneIOTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
if(TARGET orvane)
  install(TARGETS orvane RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
install(DIRECTORY include/OrvaneIO base/include/Basalt
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  FILES_MATCHING PATTERN "*.h")
install(EXPORT OrvaneIOTargets
  NAMESPACE OrvaneIO::
  DESTINATION ${ORVANEIO_CMAKE_DIR})

configure_package_config_file(cmake/OrvaneIOConfig.cmake.in
  "${PROJECT_BINARY_DIR}/OrvaneIOConfig.cmake"
  INSTALL_DESTINATION ${ORVANEIO_CMAKE_DIR})
write_basic_package_version_file("${PROJECT_BINARY_DIR}/OrvaneIOConfigVersion.cmake"
  COMPATIBILITY SameMajorVersion)
install(FILES
  "${PROJECT_BINARY_DIR}/OrvaneIOConfig.cmake"
  "${PROJECT_BINARY_DIR}/OrvaneIOConfigVersion.cmake"
  DESTINATION ${ORVANEIO_CMAKE_DIR})

# pkg-config: the way up from lib/pkgconfig to the prefix.
set(ORVANEIO_PC_DIR "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
file(RELATIVE_PATH ORVANEIO_PC_TO_PREFIX "/prefix/${ORVANEIO_PC_DIR}" "/prefix")
string(REGEX REPLACE "/$" "" ORVANEIO_PC_TO_PREFIX "${ORVANEIO_PC_TO_PREFIX}")
configure_file(cmake/orvaneio.pc.in "${PROJECT_BINARY_DIR}/orvaneio.pc" @ONLY)
install(FILES "${PROJECT_BINARY_DIR}/orvaneio.pc" DESTINATION ${ORVANEIO_PC_DIR})

if(WIN32)
  include(OrvaneWindowsDll)
endif()
