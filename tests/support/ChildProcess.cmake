# The child-process spawner of the tests and the benchmarks (ChildProcess.h),
# a thin layer over the library's Subprocess: one way to start, feed and
# reap a child. Compiled into each target that uses it, so that it links the
# library the way that target does (the tests the static library, the
# benchmarks the shared one). Included by either; defined once.
include_guard(GLOBAL)
function(orvane_use_child_process target)
  target_sources(${target} PRIVATE ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/ChildProcess.cpp)
  target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/..)
endfunction()
