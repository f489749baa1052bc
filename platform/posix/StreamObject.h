// A handle that moves bytes: a named-pipe end or a standard descriptor.
#pragma once

#include <cstdint>

#include "IoResult.h"
#include "KernelObject.h"

namespace Orvane::Platform {

class StreamObject : public KernelObject {
public:
    StreamObject(bool canRead, bool canWrite) : canRead_(canRead), canWrite_(canWrite) {}

    bool CanRead() const { return canRead_; }
    bool CanWrite() const { return canWrite_; }

    // One nonblocking attempt; never blocks, never raises SIGPIPE. A read
    // and a write may be attempted at once on two threads.
    virtual IoResult Attempt(OpKind kind, std::uint8_t* buffer, DWORD size) = 0;
    // What to poll for until an attempt that would block can go on.
    virtual PollTarget PollTargetFor(OpKind kind) const = 0;
    virtual DWORD FileType() const = 0;

private:
    const bool canRead_;
    const bool canWrite_;
};

} // namespace Orvane::Platform
