# CPack: a Debian package of what cmake --install puts in place (library,
# headers, CMake package, pkg-config file, orvane). dpkg-shlibdeps works out
# the run-time dependencies from the binaries. On Windows, one ZIP of the
# same tree (with glog's DLL, import library, headers and CMake package).
if(WIN32)
  set(CPACK_GENERATOR "ZIP")
  set(CPACK_PACKAGE_FILE_NAME "OrvaneIO-${PROJECT_VERSION}-win64")
else()
  set(CPACK_GENERATOR "DEB")
  set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
endif()
set(CPACK_PACKAGE_NAME "liborvaneio-dev")
set(CPACK_PACKAGE_VENDOR "OrvaneIO")
set(CPACK_PACKAGE_CONTACT "OrvaneIO maintainers <maintainers@orvaneio.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "libdevel")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The headers include Boost's and glog's.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libboost-dev (>= 1.74), libboost-thread-dev (>= 1.74), libgoogle-glog-dev (>= 0.6)")
include(CPack)
