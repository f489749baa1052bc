#pragma once

// The reader thread's lifecycle: started last by the channel's constructor,
// stopped and joined by its destructor.
//
//   state     the thread                          next
//   none      never started (no reader thread)    -
//   Running   in the channel's ReceiveLoop        Done (end of stream or input, an
//                                                 error, a Cancel); Stopping
//   Stopping  asked to stop: interrupted, its     Done
//             streams cancelled again every 50 ms
//   Done      has left ReceiveLoop (MarkDone)     Joined, by the destructor
//   Joined    gone; the handle is empty           -
//
// Threads: Start, Stop and the destructor run on the channel's owner (the
// constructor's and the destructor's thread); MarkDone on the reader thread.
// Its own waits are std: only the destructor waits here, and nothing
// interrupts it.

#include <boost/thread/thread.hpp>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace Orvane {
namespace Core {
namespace ChannelParts {

class ReaderThread {
public:
    ReaderThread() = default;
    ReaderThread(const ReaderThread&) = delete;
    ReaderThread& operator=(const ReaderThread&) = delete;

    template <class Body>
    void Start(Body body) {
        thread = boost::thread(std::move(body));
    }

    // On the reader thread, as the last thing it does.
    void MarkDone();

    bool IsCurrentThread() const { return thread.get_id() == boost::this_thread::get_id(); }

    // Stops the thread and joins it; `cancelStreams` cancels the channel's
    // input and output, once at first and then again while the thread still
    // runs. Nothing when no thread was started. Not on the reader thread,
    // which can neither join itself nor leave the lock its listener holds.
    void Stop(const std::function<void()>& cancelStreams, const std::function<void()>& wake);

private:
    // How long the stop waits for the reader before it repeats its Cancel:
    // far longer than a cancelled transfer takes to come back, so that a
    // reader that is only slow to wake gets one Cancel.
    static constexpr std::chrono::milliseconds kCancelRetry{50};

    boost::thread thread;
    std::mutex endLock;
    std::condition_variable endSignal;
    bool done = false;
};

} // namespace ChannelParts
} // namespace Core
} // namespace Orvane
