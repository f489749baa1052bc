#pragma once

// The reader thread's lifecycle: started last by the channel's constructor,
// stopped and joined by its destructor.
//
//   state     the thread                          next
//   none      never started (no reader thread)    -
//   Running   in the channel's ReceiveLoop        Done (end of stream or input, an
//                                                 error, a Cancel); Stopping
//   Stopping  asked to stop: interrupted, its     Done
//             streams held cancelled
//   Done      has left ReceiveLoop                Joined, by the destructor
//   Joined    gone; the handle is empty           -
//
// Threads: Start, Stop and the destructor run on the channel's owner (the
// constructor's and the destructor's thread). Only the destructor waits
// here, in the join.

#include <boost/thread/thread.hpp>

#include <functional>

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

    bool IsCurrentThread() const { return thread.get_id() == boost::this_thread::get_id(); }

    // Stops the thread and joins it; `holdStreamsCancelled` holds the
    // channel's input and output cancelled, once, before the join. Nothing
    // when no thread was started. Not on the reader thread, which can
    // neither join itself nor leave the lock its listener holds.
    void Stop(const std::function<void()>& holdStreamsCancelled, const std::function<void()>& wake);

private:
    boost::thread thread;
};

} // namespace ChannelParts
} // namespace Core
} // namespace Orvane
