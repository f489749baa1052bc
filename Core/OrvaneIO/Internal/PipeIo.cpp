#include "PipeIo.h"

#include "Deadline.h"

#include <glog/logging.h>

#include <algorithm>
#include <thread>

namespace Orvane {
namespace Core {
namespace PipeIo {
namespace {

// The platform takes the name up to its first NUL: "a\0b" and "a\0c" would
// both be the pipe "a". Such a name is refused before it gets there.
bool RefusedName(const std::string& name) {
    return name.find('\0') != std::string::npos;
}

} // namespace

Platform::PipeOpened Open(const std::string& name, bool isServer, Platform::PipeDirection direction,
                          PipeNameEncoding encoding) {
    if (RefusedName(name)) {
        Platform::PipeOpened refused;
        refused.error = ERROR_INVALID_NAME;
        return refused;
    }
    const Platform::NameEncoding read = PlatformEncoding(encoding);
    Platform::PipeOpened opened =
        isServer ? Platform::PipeChannel::OpenServer(name, direction, static_cast<DWORD>(BufferSize), read)
                 : Platform::PipeChannel::OpenClient(name, direction, read);
    // The bare error code would not say whose folder or server is in the way
    // or what to do about it.
    if (!opened.refusal.empty())
        LOG(ERROR) << opened.refusal;
    return opened;
}

Platform::PipeClientQueue::Opened OpenQueue(const std::string& name, std::uint32_t backlog, PipeNameEncoding encoding) {
    if (RefusedName(name)) {
        Platform::PipeClientQueue::Opened refused;
        refused.error = ERROR_INVALID_NAME;
        return refused;
    }
    Platform::PipeClientQueue::Opened opened =
        Platform::PipeClientQueue::Open(name, static_cast<DWORD>(BufferSize), backlog, PlatformEncoding(encoding));
    if (!opened.refusal.empty())
        LOG(ERROR) << opened.refusal;
    return opened;
}

Platform::PipeOpened OpenClient(const std::string& name, Platform::PipeDirection direction,
                                std::chrono::milliseconds wait, PipeNameEncoding encoding) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = DeadlineAfter(std::max(wait, std::chrono::milliseconds(0)));
    // Short pauses at first, for a server that is about to come; no system
    // call tells when a pipe is created, so the name is looked at again.
    std::chrono::milliseconds pause(1);
    for (;;) {
        Platform::PipeOpened opened = Open(name, false, direction, encoding);
        if (opened.channel || wait.count() < 0 || !ServerNotThereYet(opened.error))
            return opened;
        const Clock::time_point now = Clock::now();
        if (now >= deadline)
            return opened;
        std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - now));
        pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
}

} // namespace PipeIo
} // namespace Core
} // namespace Orvane
