# CPack. On Windows, one ZIP of everything cmake --install puts in place
# (with glog's DLL, import library, headers and CMake package, the licences
# and the README).
#
# Under Linux, Debian packages split the usual way, one per install
# component (cmake/OrvaneInstall.cmake):
#   liborvaneioN       the shared library, its soname link; run-time
#                      dependencies only (dpkg-shlibdeps), and a shlibs file
#   liborvaneio-dev    headers, CMake package, orvaneio.pc, libOrvaneIO.so,
#                      the C# wrapper; with Boost's and glog's headers
#   orvaneio-tools     orvane
#   python3-orvaneio   the Python module (architecture-independent)
# The binaries are stripped; their debug information goes into -dbgsym
# packages (.ddeb, found by build ID), which are made but not shipped with
# the others. cmake/OrvaneDebianFinish.cmake then mends what CPack's
# Debian generator gets wrong (Installed-Size, ldconfig, the -dbgsym
# packages' md5sums and documentation).
set(CPACK_PACKAGE_VENDOR "OrvaneIO")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_SOURCE_DIR}/LICENSE")
if(WIN32)
  set(CPACK_GENERATOR "ZIP")
  set(CPACK_PACKAGE_NAME "OrvaneIO")
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
  set(CPACK_PACKAGE_FILE_NAME "OrvaneIO-${PROJECT_VERSION}-win64")
  include(CPack)
  return()
endif()

set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "orvaneio")
# No package-wide summary: each package's description starts with its own
# synopsis line. CPack puts the summary before it unless the summary is its
# default text.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${CMAKE_PROJECT_NAME} built using CMake")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
# The install code (orvaneio.pc) sees the package's own prefix, /usr.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX "/usr")
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE "xz")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "")
set(_orvane_exact "(= ${PROJECT_VERSION})")

set(CPACK_COMPONENTS_ALL runtime dev python)
if(TARGET orvane)
  list(APPEND CPACK_COMPONENTS_ALL tool)
endif()

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME "${ORVANEIO_DEB_RUNTIME}")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION "libs")
# A shlibs file for the package holding a shared library (the runtime one):
# a program built against version V depends on liborvaneioN (>= V).
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION "C++ library of streams, bit I/O, pipes and message channels
OrvaneIO is a C++17 library of reference-counted stream objects: random-access
streams, bit input and output, named pipes and standard streams with
protocols, and a framed message channel with a reader thread and a listener.
It has a C interface for other compilers and languages.
.
This package holds the shared library.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME "${ORVANEIO_DEB_DEV}")
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION "libdevel")
# The headers include Boost's and glog's; nothing else is needed to build.
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS
  "${ORVANEIO_DEB_RUNTIME} ${_orvane_exact}, libboost-dev (>= 1.74), libgoogle-glog-dev (>= 0.6)")
set(CPACK_COMPONENT_DEV_DESCRIPTION "C++ library of streams, bit I/O, pipes and message channels (development)
OrvaneIO is a C++17 library of reference-counted stream objects: random-access
streams, bit input and output, named pipes and standard streams with
protocols, and a framed message channel with a reader thread and a listener.
.
This package holds the C++ and C headers, the CMake package, the pkg-config
file, the link to the shared library and the C# wrapper's source file.")

set(CPACK_DEBIAN_TOOL_PACKAGE_NAME "${ORVANEIO_DEB_TOOL}")
set(CPACK_DEBIAN_TOOL_PACKAGE_SECTION "utils")
# dpkg-shlibdeps meets libOrvaneIO.so.N, which is in the runtime package's
# tree and not yet on the machine: it is searched there and its package
# named here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS "../runtime/usr/${CMAKE_INSTALL_LIBDIR}")
set(CPACK_DEBIAN_TOOL_PACKAGE_DEPENDS "${ORVANEIO_DEB_RUNTIME} ${_orvane_exact}")
set(CPACK_COMPONENT_TOOL_DESCRIPTION "command-line tool for OrvaneIO's pipes, frames and names
orvane drives the library's pipes, frames and names from the command line:
it serves and connects pipes, relays standard streams and message frames,
sends files, generates pipe names and runs the library's benchmarks.")

set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME "${ORVANEIO_DEB_PYTHON}")
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION "python")
set(CPACK_DEBIAN_PYTHON_PACKAGE_ARCHITECTURE "all")
set(CPACK_DEBIAN_PYTHON_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "python3, ${ORVANEIO_DEB_RUNTIME} (>= ${PROJECT_VERSION})")
set(CPACK_COMPONENT_PYTHON_DESCRIPTION "Python module for the OrvaneIO stream and pipe library
The orvaneio module reaches the library's C interface through ctypes:
streams, bit fields, pipes and the message channel as context managers,
with exceptions for failing calls and the library's log lines through a
callback.")

set(CPACK_POST_BUILD_SCRIPTS "${CMAKE_CURRENT_LIST_DIR}/OrvaneDebianFinish.cmake")
include(CPack)
