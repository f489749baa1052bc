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

# The archive ships code of others in binary form: glog's DLL, and
# nlohmann-json (header-only) inside orvane.exe. Their licences go beside
# the library's, in licenses/. glog's is the one of the source the
# dependency prefix built (scripts/setup-windows.sh keeps it), or the build
# machine's copy of the same Debian source's.
set(_orvane_glog_licence "")
foreach(_orvane_candidate "${ORVANE_MINGW_PREFIX}/share/doc/glog/COPYING"
                          /usr/share/doc/libgoogle-glog-dev/copyright)
  if(EXISTS "${_orvane_candidate}")
    set(_orvane_glog_licence "${_orvane_candidate}")
    break()
  endif()
endforeach()
if(NOT _orvane_glog_licence)
  message(FATAL_ERROR "no licence text of glog for the archive: rerun scripts/setup-windows.sh")
endif()
install(FILES "${_orvane_glog_licence}" DESTINATION licenses RENAME glog.txt COMPONENT runtime)
if(TARGET orvane)
  if(NOT EXISTS /usr/share/doc/nlohmann-json3-dev/copyright)
    message(FATAL_ERROR "no licence text of nlohmann-json: install nlohmann-json3-dev")
  endif()
  install(FILES /usr/share/doc/nlohmann-json3-dev/copyright DESTINATION licenses RENAME nlohmann-json.txt
    COMPONENT tool)
endif()
