# Every source list of the build is written out, never globbed. So that a
# new file cannot be left out without notice, orvane_check_listed fails the
# configure when a file that matches `pattern` (relative to the current
# source folder) is in none of the lists given after it. The folder is looked
# at again whenever a file comes or goes.
function(orvane_check_listed pattern)
  file(GLOB present RELATIVE "${CMAKE_CURRENT_SOURCE_DIR}" CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/${pattern}")
  foreach(file IN LISTS present)
    if(NOT file IN_LIST ARGN)
      message(FATAL_ERROR "${CMAKE_CURRENT_SOURCE_DIR}/${file} is in no source list: add it to the list in "
                          "${CMAKE_CURRENT_LIST_FILE}")
    endif()
  endforeach()
endfunction()
