// A handle that moves bytes: a named-pipe end or a standard descriptor.
#pragma once

#include <cstdint>

#include "IoResult.h"
#include "KernelObject.h"
#include "OverlappedOps.h"

namespace Orvane::Platform {

class StreamObject : public KernelObject {
public:
    StreamObject(bool canRead, bool canWrite) : KernelObject(Kind::Stream), canRead_(canRead), canWrite_(canWrite) {}

    bool CanRead() const { return canRead_; }
    bool CanWrite() const { return canWrite_; }

    // One nonblocking attempt; never blocks, never raises SIGPIPE.
    virtual IoResult Attempt(OpKind kind, std::uint8_t* buffer, DWORD size) = 0;
    virtual PollTarget PollTargetFor(OpKind kind) const = 0;
    virtual DWORD FileType() const = 0;

    OverlappedOps& Ops() { return ops_; }

    void OnHandleClosed() override { ops_.AbandonAll(); }

private:
    const bool canRead_;
    const bool canWrite_;
    OverlappedOps ops_;
};

} // namespace Orvane::Platform
