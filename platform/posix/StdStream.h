// A standard descriptor (0, 1 or 2) seen as a Windows standard handle, and
// so any descriptor of a caller's that a pipe is made around.
//
// What end of data means follows the descriptor's type, as on Windows: on a
// pipe or socket it is ERROR_BROKEN_PIPE, on a regular file or terminal a
// read that succeeds with 0 bytes. The descriptor's file status flags are
// shared with other processes, so they are left alone. A pipe is opened
// again through /proc/self/fd, privately and nonblocking, and each transfer
// is simply tried on that descriptor, with poll() only when it would block;
// where that open fails, readiness comes from poll() before each transfer.
// A pipe write raises no SIGPIPE where the system has a flag for that;
// elsewhere SIGPIPE is held off for the calling thread only, by its signal
// mask, and taken back unless the application had one pending.
#pragma once

#include <memory>

#include "StreamObject.h"
#include "UniqueFd.h"

namespace Orvane::Platform {

class StdStream final : public StreamObject {
public:
    // Null when `fd` is not open; else the stream owns `fd`.
    static std::shared_ptr<StdStream> Open(int fd);
    // Whether pipe writes ask the system for no SIGPIPE before they fall
    // back on the signal mask (on by default, off once the system refuses);
    // tests turn it off to try the mask.
    static void UseNoSignalWrites(bool use);

    IoResult Attempt(OpKind kind, std::uint8_t* buffer, DWORD size) override;
    PollTarget PollTargetFor(OpKind kind) const override;
    DWORD FileType() const override { return fileType_; }
    // Lets go of the descriptor without closing it.
    void Detach() { fd_.Release(); }
    int Descriptor() const override { return fd_.Get(); }

private:
    enum class Medium { Socket, Fifo, Terminal, File };

    StdStream(int fd, Medium medium, DWORD fileType, int access);
    bool Ready(short events) const;
    IoResult ReadNow(std::uint8_t* buffer, DWORD size);
    IoResult WriteNow(const std::uint8_t* data, DWORD size);

    int TransferFd() const { return private_.Valid() ? private_.Get() : fd_.Get(); }

    UniqueFd fd_;      // closing the handle closes the descriptor itself
    UniqueFd private_; // the same pipe, nonblocking for this process alone
    const Medium medium_;
    const DWORD fileType_;
};

} // namespace Orvane::Platform
