# Run by CPack after it made the Debian packages (CPACK_POST_BUILD_SCRIPTS),
# to mend what its Debian generator gets wrong, then build each package again
# around the same files:
#  - Installed-Size: CPack adds up the files a symbolic link points to, as if
#    each link were a copy (the soname and -dev links each count the library
#    again). Here it is counted as dpkg-gencontrol does, in KiB: a regular
#    file its size rounded up, a link its target's name, a folder 1.
#  - ldconfig: CPack's postinst and postrm run it; a trigger is what dpkg
#    expects (it runs ldconfig once for all the packages of a transaction).
#  - -dbgsym packages: their md5sums name the build machine's staging paths,
#    and they have no documentation folder: it becomes a link to their
#    package's, as Debian's own debug packages have.
foreach(_orvane_package IN LISTS CPACK_PACKAGE_FILES)
  if(NOT _orvane_package MATCHES "\\.d?deb$")
    continue()
  endif()
  set(_orvane_tree "${_orvane_package}.tree")
  file(REMOVE_RECURSE "${_orvane_tree}")
  execute_process(COMMAND dpkg-deb -R "${_orvane_package}" "${_orvane_tree}" COMMAND_ERROR_IS_FATAL ANY)
  set(_orvane_debian "${_orvane_tree}/DEBIAN")
  file(READ "${_orvane_debian}/control" _orvane_control)
  string(REGEX MATCH "\nPackage: ([^\n]+)" _orvane_match "\n${_orvane_control}")
  set(_orvane_name "${CMAKE_MATCH_1}")

  if(_orvane_name MATCHES "^(.+)-dbgsym$")
    file(MAKE_DIRECTORY "${_orvane_tree}/usr/share/doc")
    file(CREATE_LINK "${CMAKE_MATCH_1}" "${_orvane_tree}/usr/share/doc/${_orvane_name}" SYMBOLIC)
  endif()
  if(EXISTS "${_orvane_debian}/postinst")
    file(READ "${_orvane_debian}/postinst" _orvane_script)
    string(REGEX REPLACE "[ \t\n]+" " " _orvane_script "${_orvane_script}")
    if(_orvane_script STREQUAL "#!/bin/sh set -e if [ \"$1\" = \"configure\" ]; then ldconfig fi ")
      file(REMOVE "${_orvane_debian}/postinst" "${_orvane_debian}/postrm")
      file(WRITE "${_orvane_debian}/triggers" "activate-noawait ldconfig\n")
    endif()
  endif()

  file(GLOB_RECURSE _orvane_entries LIST_DIRECTORIES true RELATIVE "${_orvane_tree}" "${_orvane_tree}/*")
  list(SORT _orvane_entries)
  set(_orvane_kib 0)
  set(_orvane_sums "")
  foreach(_orvane_entry IN LISTS _orvane_entries)
    set(_orvane_path "${_orvane_tree}/${_orvane_entry}")
    if(_orvane_entry MATCHES "^DEBIAN(/|$)")
      continue()
    elseif(IS_SYMLINK "${_orvane_path}")
      file(READ_SYMLINK "${_orvane_path}" _orvane_target)
      string(LENGTH "${_orvane_target}" _orvane_bytes)
    elseif(IS_DIRECTORY "${_orvane_path}")
      set(_orvane_bytes 1)
    else()
      file(SIZE "${_orvane_path}" _orvane_bytes)
      file(MD5 "${_orvane_path}" _orvane_md5)
      string(APPEND _orvane_sums "${_orvane_md5}  ${_orvane_entry}\n")
    endif()
    math(EXPR _orvane_kib "${_orvane_kib} + (${_orvane_bytes} + 1023) / 1024")
  endforeach()
  file(WRITE "${_orvane_debian}/md5sums" "${_orvane_sums}")
  string(REGEX REPLACE "\nInstalled-Size: [0-9]+\n" "\nInstalled-Size: ${_orvane_kib}\n" _orvane_control
         "${_orvane_control}")
  file(WRITE "${_orvane_debian}/control" "${_orvane_control}")
  execute_process(COMMAND dpkg-deb --root-owner-group -Zxz -b "${_orvane_tree}" "${_orvane_package}"
                  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE "${_orvane_tree}")
endforeach()
