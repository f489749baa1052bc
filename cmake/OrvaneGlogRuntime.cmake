# Windows: glog is one DLL for the whole process (the library and every
# program log through the same logger, flags and sinks). Windows finds a
# program's DLLs in its own folder, so libglog.dll is copied beside the
# programs of the build tree and installed beside OrvaneIO.dll.
get_target_property(_orvane_glog_type glog::glog TYPE)
if(NOT _orvane_glog_type STREQUAL "SHARED_LIBRARY")
  # A static glog would be copied into OrvaneIO.dll and again into each
  # program: two loggers, and the program's setup never reaches the library.
  message(FATAL_ERROR "glog::glog is a ${_orvane_glog_type}; the Windows build needs glog as a DLL "
                      "(rerun scripts/setup-windows.sh)")
endif()

# Copied at every build, so that a rebuilt prefix never leaves a stale copy.
add_custom_target(OrvaneGlogDll ALL
  COMMAND ${CMAKE_COMMAND} -E make_directory "${CMAKE_RUNTIME_OUTPUT_DIRECTORY}"
  COMMAND ${CMAKE_COMMAND} -E copy_if_different "$<TARGET_FILE:glog::glog>" "${CMAKE_RUNTIME_OUTPUT_DIRECTORY}"
  VERBATIM)

# The installed tree stands alone: glog's DLL, import library, headers and
# CMake package go beside the library's, so a project needs only
# CMAKE_PREFIX_PATH (and Boost's headers) to use it. glog's CMake files find
# their files relative to themselves.
install(FILES "$<TARGET_FILE:glog::glog>" DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
# Without its symbols and DWARF (about 40 % of the size, and the build
# machine's paths with them); the build tree's copy keeps them.
install(CODE "
  execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-all
    \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:glog::glog>\"
    COMMAND_ERROR_IS_FATAL ANY)
" COMPONENT runtime)
install(FILES "$<TARGET_LINKER_FILE:glog::glog>" DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev)
get_target_property(_orvane_glog_includes glog::glog INTERFACE_INCLUDE_DIRECTORIES)
foreach(_orvane_dir IN LISTS _orvane_glog_includes)
  if(EXISTS "${_orvane_dir}/glog/logging.h")
    install(DIRECTORY "${_orvane_dir}/glog" DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev)
  endif()
endforeach()
# glog's own glog-modules.cmake appends the build machine's
# /usr/share/glog/cmake to CMAKE_MODULE_PATH, so a project cross-building
# against the archive would take that machine's find modules. This glog
# (no gflags, no libunwind) needs none: the archive's copy adds no folder.
install(DIRECTORY "${glog_DIR}/" DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/glog COMPONENT dev
  PATTERN glog-modules.cmake EXCLUDE)
file(WRITE "${PROJECT_BINARY_DIR}/glog-modules.cmake"
  "# glog built without gflags and libunwind: its package needs no find module.\n")
install(FILES "${PROJECT_BINARY_DIR}/glog-modules.cmake" DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/glog COMPONENT dev)
