// What moves bytes: a named-pipe end or a standard descriptor.
#pragma once

#include <atomic>
#include <cstdint>

#include "IoResult.h"
#include "KernelObject.h"
#include "LazyWake.h"

namespace Orvane::Platform {

class StreamObject : public KernelObject {
public:
    StreamObject(bool canRead, bool canWrite);

    bool CanRead() const { return canRead_; }
    bool CanWrite() const { return canWrite_; }

    // One nonblocking attempt; never blocks, never raises SIGPIPE. A read
    // and a write may be attempted at once on two threads.
    virtual IoResult Attempt(OpKind kind, std::uint8_t* buffer, DWORD size) = 0;
    // What to poll for until an attempt that would block can go on.
    virtual PollTarget PollTargetFor(OpKind kind) const = 0;
    // Before an event loop waits on the read's poll target without a read
    // under way: makes what is written from now on show there (a ring's
    // writer signals only a reader that has said that it waits). True when
    // a read would not wait now, which the target may not show. On the
    // thread that reads.
    virtual bool ArmReads() { return false; }
    virtual DWORD FileType() const = 0;
    // The one descriptor the object moves its bytes through, where it has
    // one (a standard or a caller's descriptor); -1 for a named pipe's end.
    virtual int Descriptor() const { return -1; }

    // As on Windows, closing the handle (or the end) ends the transfers that wait on it
    // (they are aborted) and refuses the ones that come after.
    void OnHandleClosed() override;
    bool HandleClosed() const { return closed_.load(); }
    // Readable once the handle is closed, made on the first call (by a
    // transfer about to wait); -1 when it cannot be made. A handle closed
    // before it was made does not show there: look at HandleClosed after
    // taking it.
    int ClosedDescriptor() { return closedWake_.Get(); }

private:
    const bool canRead_;
    const bool canWrite_;
    std::atomic<bool> closed_{false};
    LazyWake closedWake_;
};

} // namespace Orvane::Platform
