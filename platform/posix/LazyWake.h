// An eventfd that wakes a wait, made the first time a wait needs it: most
// ends never wait (a transfer that finds its data or its room at once does
// not), and the descriptor is one more to make and close with every end.
//
// Whoever wakes raises its own flag first and then signals the descriptor
// if it has been made; a waiter takes the descriptor and then looks at the
// flag (both seq_cst): one of the two always sees the other. Near the
// process's descriptor limit none is made, so that the last descriptors are
// left to the caller (an accept or a transfer's own may need them); a wait
// without one polls in short slices and looks at the flag in between.
#pragma once

#include <atomic>

namespace Orvane::Platform {

class LazyWake {
public:
    LazyWake() = default;
    ~LazyWake();
    LazyWake(const LazyWake&) = delete;
    LazyWake& operator=(const LazyWake&) = delete;

    // The descriptor, made now when there is none yet; -1 when none can be
    // made. Of two threads that make it at once, one's is kept.
    int Get();
    // The descriptor once made, else -1.
    int IfMade() const { return fd_.load(); }
    // Adds one to it, when it has been made.
    void Signal() const;

private:
    std::atomic<int> fd_{-1};
};

} // namespace Orvane::Platform
