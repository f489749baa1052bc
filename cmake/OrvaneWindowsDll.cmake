# Windows: OrvaneIO.dll carries a version resource, and it and orvane.exe are
# installed without their DWARF and symbols (about a tenth of the size), the
# debug information beside each in NAME.debug, which gdb finds through the
# file's .gnu_debuglink.
enable_language(RC)
configure_file("${CMAKE_CURRENT_LIST_DIR}/OrvaneIO.rc.in" "${PROJECT_BINARY_DIR}/OrvaneIO.rc" @ONLY)
target_sources(OrvaneIO PRIVATE "${PROJECT_BINARY_DIR}/OrvaneIO.rc")

if(NOT CMAKE_OBJCOPY OR NOT CMAKE_STRIP)
  message(FATAL_ERROR "no objcopy or strip for the target: the installed DLL cannot be split from its debug information")
endif()
# Runs after the install rules of the DLL and the tool (cmake/OrvaneInstall.cmake),
# on the installed copies: the build tree keeps its DWARF for the tests' call
# stacks.
set(_orvane_split OrvaneIO.dll)
if(TARGET orvane)
  list(APPEND _orvane_split orvane.exe)
endif()
install(CODE "
  foreach(_orvane_file ${_orvane_split})
    set(_orvane_in WORKING_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\"
                   COMMAND_ERROR_IS_FATAL ANY)
    execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --only-keep-debug \${_orvane_file} \${_orvane_file}.debug \${_orvane_in})
    execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-all \${_orvane_file} \${_orvane_in})
    execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --add-gnu-debuglink=\${_orvane_file}.debug \${_orvane_file} \${_orvane_in})
    message(STATUS \"Split the debug information from \${_orvane_file} into \${_orvane_file}.debug\")
  endforeach()
")
