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
