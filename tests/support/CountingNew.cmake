# The counting operator new (CountingNew.h) as a small library that the tests
# and the benchmarks link alike. Included by either; defined once. An object
# library, so that its operator new is always in the program that links it.
include_guard(GLOBAL)
add_library(OrvaneCountingNew OBJECT ${CMAKE_CURRENT_LIST_DIR}/CountingNew.cpp)
target_include_directories(OrvaneCountingNew PUBLIC ${CMAKE_CURRENT_LIST_DIR}/..)
orvane_target_warnings(OrvaneCountingNew)
