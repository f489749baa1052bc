#include "ReaderThread.h"

namespace Orvane {
namespace Core {
namespace ChannelParts {

void ReaderThread::MarkDone() {
    // For the destructor, which must not need the channel's lock.
    std::lock_guard<std::mutex> guard(endLock);
    done = true;
    endSignal.notify_all();
}

void ReaderThread::Stop(const std::function<void()>& cancelStreams, const std::function<void()>& wake) {
    if (!thread.joinable())
        return;
    thread.interrupt();
    cancelStreams();
    wake();
    // A pipe forgets a Cancel that lands between two of its transfers, as
    // inside a Default protocol's loop while bytes flow: one Cancel can miss
    // a reader that then waits on a stalled peer. The reader checks the stop
    // before each of its own transfers, so repeating the Cancel while it
    // still runs reaches it. (It can go once the pipes keep a Cancel that
    // comes between transfers.)
    {
        std::unique_lock<std::mutex> guard(endLock);
        while (!endSignal.wait_for(guard, kCancelRetry, [this] { return done; }))
            cancelStreams();
    }
    thread.join();
}

} // namespace ChannelParts
} // namespace Core
} // namespace Orvane
