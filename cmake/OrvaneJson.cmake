# nlohmann-json, header-only, reads the benchmark results in `orvane bench`.
if(CMAKE_CROSSCOMPILING)
  # The cross build searches only the target's folders. A header-only library
  # of the build machine serves as it is, reached through a folder that holds
  # only a link to it: never -I/usr/include, which holds glibc's headers.
  if(NOT EXISTS /usr/include/nlohmann/json.hpp)
    message(FATAL_ERROR "no /usr/include/nlohmann/json.hpp: install nlohmann-json3-dev (scripts/setup-windows.sh does)")
  endif()
  set(_orvane_json_dir "${PROJECT_BINARY_DIR}/host-headers")
  file(MAKE_DIRECTORY "${_orvane_json_dir}")
  file(CREATE_LINK /usr/include/nlohmann "${_orvane_json_dir}/nlohmann" SYMBOLIC)
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${_orvane_json_dir}")
else()
  find_package(nlohmann_json 3 CONFIG REQUIRED)
endif()
target_link_libraries(orvane PRIVATE nlohmann_json::nlohmann_json)
