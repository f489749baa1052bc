/*
 * Routes the plain, array and sized forms of global operator new and delete through Allocate and
 * Free, which sit on malloc and free. Allocate updates three shared atomics that the functions at
 * the end read or reset. Relaxed order is enough because each counter stands alone and orders no
 * other memory.
 */
#include "CountingNew.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<std::uint64_t> allocationCount{0};
std::atomic<std::uint64_t> largestAllocation{0};
std::atomic<std::uint64_t> bufferSizedCount{0};

// Out of line, so that the compiler does not pair the replaced operators
// with malloc and free at their call sites.
[[gnu::noinline]] void* Allocate(std::size_t size) {
    allocationCount.fetch_add(1, std::memory_order_relaxed);
    if (size >= OrvaneTest::kBufferSized)
        bufferSizedCount.fetch_add(1, std::memory_order_relaxed);
    std::uint64_t largest = largestAllocation.load(std::memory_order_relaxed);
    // A failed exchange reloads largest, so the loop ends once this size is stored or another
    // thread has stored one at least as big. With 100 stored, 300 replaces it and 80 skips the
    // exchange.
    while (size > largest && !largestAllocation.compare_exchange_weak(largest, size, std::memory_order_relaxed)) {
    }
    // malloc(0) may return null, which would look like exhaustion here.
    if (void* block = std::malloc(size ? size : 1))
        return block;
    throw std::bad_alloc();
}

[[gnu::noinline]] void Free(void* block) noexcept {
    std::free(block);
}

} // namespace

void* operator new(std::size_t size) {
    return Allocate(size);
}
void* operator new[](std::size_t size) {
    return Allocate(size);
}
void operator delete(void* block) noexcept {
    Free(block);
}
void operator delete[](void* block) noexcept {
    Free(block);
}
void operator delete(void* block, std::size_t) noexcept {
    Free(block);
}
void operator delete[](void* block, std::size_t) noexcept {
    Free(block);
}

namespace OrvaneTest {

std::uint64_t AllocationCount() {
    return allocationCount.load(std::memory_order_relaxed);
}
std::uint64_t BufferSizedAllocationCount() {
    return bufferSizedCount.load(std::memory_order_relaxed);
}
std::uint64_t LargestAllocation() {
    return largestAllocation.load(std::memory_order_relaxed);
}
void ResetLargestAllocation() {
    largestAllocation.store(0, std::memory_order_relaxed);
}

} // namespace OrvaneTest
