# Warnings as errors for the project's own targets, and sanitizers for every
# target of the build (so tests and the library agree on the runtime).

function(orvane_target_warnings target)
  if(MSVC)
    target_compile_options(${target} PRIVATE /W4 /WX)
  else()
    target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
  endif()
endfunction()

if(ORVANEIO_SANITIZE)
  add_compile_options(-fsanitize=${ORVANEIO_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${ORVANEIO_SANITIZE})
endif()

# No build-machine path in the binaries: __FILE__ (Boost's source locations,
# glog's) and the debug information name the project's files relative to the
# source tree, and the Windows build's dependency headers by their include
# path ("boost/thread/..."). The last matching map wins, so the narrower
# folders come after the source tree that may hold them. A debugger finds the
# sources with `directory <source tree>`.
add_compile_options("-ffile-prefix-map=${PROJECT_SOURCE_DIR}/=")
if(NOT PROJECT_BINARY_DIR STREQUAL PROJECT_SOURCE_DIR)
  add_compile_options("-ffile-prefix-map=${PROJECT_BINARY_DIR}/=")
endif()
if(ORVANE_MINGW_PREFIX)
  # The cross build's Boost headers are the build machine's (/usr/include,
  # reached through the prefix's boost-include).
  add_compile_options("-ffile-prefix-map=/usr/include/="
                      "-ffile-prefix-map=${ORVANE_MINGW_PREFIX}/boost-include/="
                      "-ffile-prefix-map=${ORVANE_MINGW_PREFIX}/include/=")
endif()
