# Install rules, the CMake package (find_package(OrvaneIO CONFIG)) and the
# pkg-config file. Each file belongs to one component, which the Debian
# packages follow (cmake/OrvanePackaging.cmake):
#   runtime  the shared library (libOrvaneIO.so.N and its real file)
#   dev      headers, the CMake package, orvaneio.pc, the unversioned link,
#            the C# wrapper
#   tool     orvane
#   python   the Python module
# A plain `cmake --install` installs them all.
include(CMakePackageConfigHelpers)

set(ORVANEIO_CMAKE_DIR "${CMAKE_INSTALL_LIBDIR}/cmake/OrvaneIO")
# The base library's headers sit inside the library's own folder, not as a
# generic top-level Basalt/: include/OrvaneIO/base/Basalt. Include lines stay
# <OrvaneIO/...> and <Basalt/...>; the CMake target and orvaneio.pc add
# include/OrvaneIO/base to the search path, which names nothing but Basalt/.
set(ORVANEIO_BASE_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}/OrvaneIO/base")
target_include_directories(OrvaneIO INTERFACE $<INSTALL_INTERFACE:${ORVANEIO_BASE_INCLUDEDIR}>)

install(TARGETS OrvaneIO EXPORT OrvaneIOTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT dev
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev)
if(TARGET orvane)
  install(TARGETS orvane RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tool)
  if(NOT CMAKE_CROSSCOMPILING)
    # The manual page, made from the tool's own help texts each time it is
    # linked (cmake/OrvaneManPage.cmake).
    set(_orvane_man "${PROJECT_BINARY_DIR}/man/orvane.1.gz")
    add_custom_command(OUTPUT "${_orvane_man}"
      COMMAND ${CMAKE_COMMAND} -DORVANE=$<TARGET_FILE:orvane> -DOUTPUT=${_orvane_man}
              -DVERSION=${PROJECT_VERSION} -P "${CMAKE_CURRENT_LIST_DIR}/OrvaneManPage.cmake"
      DEPENDS orvane "${CMAKE_CURRENT_LIST_DIR}/OrvaneManPage.cmake"
      COMMENT "Writing orvane's manual page" VERBATIM)
    add_custom_target(orvane_manual ALL DEPENDS "${_orvane_man}")
    install(FILES "${_orvane_man}" DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tool)
  endif()
endif()
install(DIRECTORY include/OrvaneIO DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev
  FILES_MATCHING PATTERN "*.h")
install(DIRECTORY base/include/Basalt DESTINATION ${ORVANEIO_BASE_INCLUDEDIR} COMPONENT dev
  FILES_MATCHING PATTERN "*.h")
install(EXPORT OrvaneIOTargets
  NAMESPACE OrvaneIO::
  DESTINATION ${ORVANEIO_CMAKE_DIR} COMPONENT dev)

configure_package_config_file(cmake/OrvaneIOConfig.cmake.in
  "${PROJECT_BINARY_DIR}/OrvaneIOConfig.cmake"
  INSTALL_DESTINATION ${ORVANEIO_CMAKE_DIR})
write_basic_package_version_file("${PROJECT_BINARY_DIR}/OrvaneIOConfigVersion.cmake"
  COMPATIBILITY SameMajorVersion)
install(FILES
  "${PROJECT_BINARY_DIR}/OrvaneIOConfig.cmake"
  "${PROJECT_BINARY_DIR}/OrvaneIOConfigVersion.cmake"
  DESTINATION ${ORVANEIO_CMAKE_DIR} COMPONENT dev)

# pkg-config. Under Linux the file names the prefix it is installed to
# (/usr for the Debian package, --prefix for cmake --install), so its flags
# are plain paths, and pkg-config drops the system's own. The Windows
# archive is unpacked anywhere: there the prefix comes from the file's place.
set(ORVANEIO_PC_DIR "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
if(WIN32)
  file(RELATIVE_PATH _orvane_pc_up "/prefix/${ORVANEIO_PC_DIR}" "/prefix")
  string(REGEX REPLACE "/$" "" _orvane_pc_up "${_orvane_pc_up}")
  set(ORVANEIO_PC_PREFIX "\${pcfiledir}/${_orvane_pc_up}")
  configure_file(cmake/orvaneio.pc.in "${PROJECT_BINARY_DIR}/orvaneio.pc" @ONLY)
  install(FILES "${PROJECT_BINARY_DIR}/orvaneio.pc" DESTINATION ${ORVANEIO_PC_DIR} COMPONENT dev)
else()
  # Filled in at install time, when the prefix is known.
  set(ORVANEIO_PC_PREFIX "@ORVANEIO_INSTALL_PREFIX@")
  configure_file(cmake/orvaneio.pc.in "${PROJECT_BINARY_DIR}/orvaneio.pc.in" @ONLY)
  install(CODE "
    set(ORVANEIO_INSTALL_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
    configure_file(\"${PROJECT_BINARY_DIR}/orvaneio.pc.in\"
                   \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${ORVANEIO_PC_DIR}/orvaneio.pc\" @ONLY)
    message(STATUS \"Installing: \$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${ORVANEIO_PC_DIR}/orvaneio.pc\")
  " COMPONENT dev)
endif()

# The wrappers: the Python module where Debian's python3 finds it (a prefix
# install: PREFIX/lib/python3/dist-packages on PYTHONPATH), the C# source
# file for a project to take in.
if(WIN32)
  set(ORVANEIO_PYTHON_DIR "${CMAKE_INSTALL_DATADIR}/OrvaneIO/python" CACHE STRING
      "Where the Python module is installed, under the prefix")
else()
  set(ORVANEIO_PYTHON_DIR "lib/python3/dist-packages" CACHE STRING
      "Where the Python module is installed, under the prefix")
endif()
install(FILES bindings/python/orvaneio.py DESTINATION ${ORVANEIO_PYTHON_DIR} COMPONENT python)
install(FILES bindings/csharp/OrvaneIO.cs DESTINATION ${CMAKE_INSTALL_DATADIR}/OrvaneIO/csharp COMPONENT dev)

if(WIN32)
  # The archive's own notes: the licence and the README at its top, with the
  # docs/ pages the README links to.
  install(FILES LICENSE README.md DESTINATION . COMPONENT runtime)
  install(DIRECTORY docs/ DESTINATION docs COMPONENT runtime FILES_MATCHING PATTERN "*.md" PATTERN "*.svg")
  include(OrvaneWindowsDll)
else()
  include(OrvaneDebianDocs)
endif()
