# Toolchain file of an outside project cross-built for 64-bit Windows, as a
# Windows developer's machine would see the package: the compiler and
# nothing else. Packages, headers and libraries are found only where
# CMAKE_PREFIX_PATH points (no build-machine folders, no dependency prefix).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER /usr/bin/x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER /usr/bin/x86_64-w64-mingw32-g++-posix)
set(CMAKE_FIND_USE_CMAKE_SYSTEM_PATH OFF)
set(CMAKE_FIND_USE_SYSTEM_ENVIRONMENT_PATH OFF)
set(CMAKE_FIND_USE_PACKAGE_REGISTRY OFF)
set(CMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY OFF)
# The program carries its C++ runtime, so it needs no DLL but the package's.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
