# The child-process spawner (ChildProcess.h) as a small library that the
# tests and the benchmarks link alike: one way to start, feed and reap a
# child. It needs neither GoogleTest nor the library. Included by either;
# defined once.
include_guard(GLOBAL)
if(WIN32)
  add_library(OrvaneChildProcess STATIC ${CMAKE_CURRENT_LIST_DIR}/win/ChildProcess.cpp)
else()
  add_library(OrvaneChildProcess STATIC ${CMAKE_CURRENT_LIST_DIR}/posix/ChildProcess.cpp)
endif()
target_include_directories(OrvaneChildProcess PUBLIC ${CMAKE_CURRENT_LIST_DIR}/..)
orvane_target_warnings(OrvaneChildProcess)
