# CMake toolchain file: cross-build for 64-bit Windows with Debian's mingw-w64
# (posix thread model) and run the results through Wine.
#
# Dependencies (Boost.Thread/Chrono, glog, GoogleTest, ...) live in a prefix
# built by scripts/setup-windows.sh. Its location, in order of precedence:
#   -DORVANE_MINGW_PREFIX=...  (cache variable)
#   $ORVANE_MINGW_PREFIX       (environment)
#   <repo>/.deps/mingw         (default)
#
# Usage:
#   cmake -S . -B build/windows \
#         -DCMAKE_TOOLCHAIN_FILE=<repo>/cmake/toolchains/mingw-w64-x86_64.cmake

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ORVANE_MINGW_TRIPLET x86_64-w64-mingw32)

# Call the -posix names explicitly: the unsuffixed names may point to the
# win32 thread model, which has no std::thread / std::mutex in GCC 12.
set(CMAKE_C_COMPILER   ${ORVANE_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ORVANE_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER  ${ORVANE_MINGW_TRIPLET}-windres)

# --- dependency prefix -------------------------------------------------------
if(NOT ORVANE_MINGW_PREFIX)
  if(DEFINED ENV{ORVANE_MINGW_PREFIX} AND NOT "$ENV{ORVANE_MINGW_PREFIX}" STREQUAL "")
    set(ORVANE_MINGW_PREFIX "$ENV{ORVANE_MINGW_PREFIX}")
  else()
    get_filename_component(ORVANE_MINGW_PREFIX
      "${CMAKE_CURRENT_LIST_DIR}/../../.deps/mingw" ABSOLUTE)
  endif()
endif()
get_filename_component(ORVANE_MINGW_PREFIX "${ORVANE_MINGW_PREFIX}" ABSOLUTE)
set(ORVANE_MINGW_PREFIX "${ORVANE_MINGW_PREFIX}" CACHE PATH
    "Prefix holding the mingw-w64 builds of the dependencies")
# try_compile projects re-read this file: hand them the same prefix.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ORVANE_MINGW_PREFIX)

# Search the target environment only: the mingw sysroot and our prefix.
# Never /usr/include or /usr/lib of the build machine (glibc headers).
set(CMAKE_FIND_ROOT_PATH
    "${ORVANE_MINGW_PREFIX}"
    "/usr/${ORVANE_MINGW_TRIPLET}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Boost headers: a folder that holds only a `boost` link to /usr/include/boost
# (created by setup-windows.sh). Boost::headers from the prefix's BoostConfig
# carries it too; putting it in the initial flags lets every target (and
# try_compile checks) use header-only Boost.
set(ORVANE_MINGW_BOOST_INCLUDE "${ORVANE_MINGW_PREFIX}/boost-include")
set(CMAKE_C_FLAGS_INIT   "-isystem ${ORVANE_MINGW_BOOST_INCLUDE}")
set(CMAKE_CXX_FLAGS_INIT "-isystem ${ORVANE_MINGW_BOOST_INCLUDE}")

# --- runtime: link it statically ---------------------------------------------
# A missing libstdc++/libgcc/libwinpthread DLL makes Wine exit with 53 and,
# with WINEDEBUG=-all, print nothing. -static links all three into every
# executable and DLL (system import libraries such as bcrypt stay imports).
set(CMAKE_EXE_LINKER_FLAGS_INIT    "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

# --- running the results: Wine ------------------------------------------------
# gtest_discover_tests, ctest and add_custom_command(... $<TARGET_FILE:x>)
# run .exe files through this. See scripts/wine-env.sh for the environment
# (WINEPREFIX, WINEDEBUG, a persistent wineserver) that must be set up first.
find_program(ORVANE_WINE NAMES wine wine64
             PATHS /usr/bin /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(ORVANE_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${ORVANE_WINE}")
endif()

# pkg-config must not report the build machine's libraries (their headers
# are glibc's): search the prefix only.
set(ENV{PKG_CONFIG_LIBDIR} "${ORVANE_MINGW_PREFIX}/lib/pkgconfig:${ORVANE_MINGW_PREFIX}/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
