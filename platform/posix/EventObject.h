// A manual-reset event whose state lives in user space.
//
// The state is an atomic flag; the eventfd beside it is written only when a
// waiter may be sleeping in poll(), so setting and resetting an event nobody
// waits on costs no system call. No wake-up is lost: a waiter registers
// before it last looks at the flag, and a setter looks at the waiter count
// after it raised the flag (both sequentially consistent), so either the
// waiter sees the flag or the setter sees the waiter and writes the eventfd.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "KernelObject.h"
#include "OrvanePlatform/Win32.h"
#include "UniqueFd.h"

namespace Orvane::Platform {

class StreamObject;

class EventObject final : public KernelObject {
public:
    // Null, with errno set, when no eventfd can be had.
    static std::shared_ptr<EventObject> Create(bool signalled);

    bool IsSignalled() const { return signalled_.load(); }
    void Set() { SetWithWaiters(0); }
    // Set by a thread that is itself one of the registered waiters: it will
    // see the flag, so the eventfd is needed only for further waiters.
    void SetFromWaiter() { SetWithWaiters(1); }
    void Reset();

    // The waiter's side: register, sleep in poll() on Fd(), and after a wake
    // that found the event clear call Settle to drop a token it no longer backs.
    int Fd() const { return fd_.Get(); }
    void AddWaiter() { waiters_.fetch_add(1); }
    void RemoveWaiter() { waiters_.fetch_sub(1); }
    void Settle();

    // The pending overlapped operation this event reports on, which a wait
    // drives; a sleeping waiter is woken to pick up the change.
    struct Source {
        std::shared_ptr<StreamObject> stream;
        OVERLAPPED* overlapped = nullptr;
    };
    void SetSource(const std::shared_ptr<StreamObject>& stream, OVERLAPPED* overlapped);
    Source GetSource() const;

private:
    EventObject(UniqueFd fd, bool signalled);
    void SetWithWaiters(int ownWaiters);
    void WriteTokenLocked();
    void DrainTokenLocked();

    UniqueFd fd_;
    std::atomic<bool> signalled_;
    std::atomic<int> waiters_{0};
    mutable std::mutex mutex_; // guards the fields below
    bool token_ = false;       // the eventfd is readable
    std::weak_ptr<StreamObject> sourceStream_;
    OVERLAPPED* sourceOverlapped_ = nullptr;
};

} // namespace Orvane::Platform
