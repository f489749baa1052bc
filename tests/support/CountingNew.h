#pragma once

// A program that links CountingNew.cpp has its global operator new replaced
// by one that counts: tests and benchmarks read here how much the code they
// run allocates. Only one such file may be linked into a program.
#include <cstdint>

namespace OrvaneTest {

// Allocations made through operator new since the program started.
std::uint64_t AllocationCount();

// The largest single allocation seen since the last ResetLargestAllocation.
std::uint64_t LargestAllocation();
void ResetLargestAllocation();

} // namespace OrvaneTest
