#include "ReaderThread.h"

namespace Orvane {
namespace Core {
namespace ChannelParts {

void ReaderThread::Stop(const std::function<void()>& holdStreamsCancelled, const std::function<void()>& wake) {
    if (!thread.joinable())
        return;
    thread.interrupt();
    // Held, the Cancel also reaches a reader between two of its transfers,
    // so it is made once.
    holdStreamsCancelled();
    wake();
    thread.join();
}

} // namespace ChannelParts
} // namespace Core
} // namespace Orvane
