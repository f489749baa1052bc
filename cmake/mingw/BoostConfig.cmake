# BoostConfig.cmake for OrvaneIO's mingw-w64 cross build, installed into
# <prefix>/lib/cmake/Boost-1.74.0 by scripts/setup-windows.sh.
# Headers: Debian's /usr/include/boost through <prefix>/boost-include (a folder
# holding only a `boost` link). Libraries: static Boost.Thread (win32) and
# Boost.Chrono built from Debian's boost1.74 source.
get_filename_component(_orvane_boost_prefix "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)

set(Boost_VERSION "1.74.0")
set(Boost_VERSION_STRING "1.74.0")
set(Boost_VERSION_MAJOR 1)
set(Boost_VERSION_MINOR 74)
set(Boost_VERSION_PATCH 0)
set(Boost_INCLUDE_DIRS "${_orvane_boost_prefix}/boost-include")
set(Boost_INCLUDE_DIR "${Boost_INCLUDE_DIRS}")
set(Boost_LIBRARIES "")

if(NOT TARGET Boost::headers)
  add_library(Boost::headers INTERFACE IMPORTED)
  set_target_properties(Boost::headers PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${_orvane_boost_prefix}/boost-include"
    INTERFACE_COMPILE_DEFINITIONS "BOOST_ALL_NO_LIB"
    # boost.uuid's random_generator uses BCryptGenRandom on Windows.
    INTERFACE_LINK_LIBRARIES "bcrypt")
endif()
if(NOT TARGET Boost::boost)
  add_library(Boost::boost INTERFACE IMPORTED)
  set_target_properties(Boost::boost PROPERTIES INTERFACE_LINK_LIBRARIES Boost::headers)
endif()
if(NOT TARGET Boost::diagnostic_definitions)
  add_library(Boost::diagnostic_definitions INTERFACE IMPORTED)
  add_library(Boost::disable_autolinking INTERFACE IMPORTED)
  set_target_properties(Boost::disable_autolinking PROPERTIES
    INTERFACE_COMPILE_DEFINITIONS "BOOST_ALL_NO_LIB")
  add_library(Boost::dynamic_linking INTERFACE IMPORTED)
endif()

if(NOT TARGET Boost::chrono)
  add_library(Boost::chrono STATIC IMPORTED)
  set_target_properties(Boost::chrono PROPERTIES
    IMPORTED_LOCATION "${_orvane_boost_prefix}/lib/libboost_chrono.a"
    IMPORTED_LINK_INTERFACE_LANGUAGES CXX
    INTERFACE_COMPILE_DEFINITIONS "BOOST_CHRONO_STATIC_LINK"
    INTERFACE_LINK_LIBRARIES "Boost::headers")
endif()
if(NOT TARGET Boost::thread)
  add_library(Boost::thread STATIC IMPORTED)
  set_target_properties(Boost::thread PROPERTIES
    IMPORTED_LOCATION "${_orvane_boost_prefix}/lib/libboost_thread.a"
    IMPORTED_LINK_INTERFACE_LANGUAGES CXX
    INTERFACE_COMPILE_DEFINITIONS "BOOST_THREAD_USE_LIB;BOOST_THREAD_WIN32"
    INTERFACE_LINK_LIBRARIES "Boost::chrono;Boost::headers")
endif()
# Header-only in 1.74 (or not needed by Boost.Thread on Windows).
foreach(_c system date_time atomic)
  if(NOT TARGET Boost::${_c})
    add_library(Boost::${_c} INTERFACE IMPORTED)
    set_target_properties(Boost::${_c} PROPERTIES INTERFACE_LINK_LIBRARIES Boost::headers)
  endif()
endforeach()

set(_orvane_boost_known headers boost thread chrono system date_time atomic)
foreach(_c IN LISTS Boost_FIND_COMPONENTS)
  if(_c IN_LIST _orvane_boost_known)
    set(Boost_${_c}_FOUND TRUE)
    string(TOUPPER "${_c}" _C)
    set(Boost_${_C}_FOUND TRUE)
    set(Boost_${_C}_LIBRARY Boost::${_c})
    list(APPEND Boost_LIBRARIES Boost::${_c})
  else()
    set(Boost_${_c}_FOUND FALSE)
    if(Boost_FIND_REQUIRED_${_c})
      set(Boost_FOUND FALSE)
      set(Boost_NOT_FOUND_MESSAGE
          "Boost component '${_c}' is not built for mingw (scripts/setup-windows.sh)")
    endif()
  endif()
endforeach()
unset(_c)
unset(_C)
unset(_orvane_boost_known)
unset(_orvane_boost_prefix)
