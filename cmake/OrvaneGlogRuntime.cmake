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

install(FILES "$<TARGET_FILE:glog::glog>" DESTINATION ${CMAKE_INSTALL_BINDIR})
