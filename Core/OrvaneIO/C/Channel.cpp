// The message channel, with a C function as its listener.
#include "Handles.h"

#include <OrvaneIO/CommunicationChannel.h>

#include <glog/logging.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

using namespace Orvane::Core;
using namespace Orvane::Core::CApi;

namespace {

// Marks the reader thread as inside the C function while it runs, so that
// the calls it must not make on its channel are caught before they take a
// lock.
class CListener final : public IByteDataInputListener {
public:
    CListener(orvane_listener function, void* user, std::atomic<std::thread::id>& notifying)
        : function(function), user(user), notifying(notifying) {}
    void OnDataAvailable(std::uint64_t size) override {
        // Clears the mark when the C function returns or throws. A mark left behind would make a
        // later, legitimate call from this thread end the process.
        struct Inside {
            std::atomic<std::thread::id>& notifying;
            ~Inside() { notifying.store(std::thread::id(), std::memory_order_relaxed); }
        } inside{notifying};
        notifying.store(std::this_thread::get_id(), std::memory_order_relaxed);
        function(user, size);
    }

private:
    const orvane_listener function;
    void* const user;
    // Refers to the field in the owning orvane_channel, so the channel handle must outlive any
    // call of the listener.
    std::atomic<std::thread::id>& notifying;
};

} // namespace

struct orvane_channel {
    // Declared first, so it would be destroyed last, after the listener it may still call; release
    // therefore resets it by hand.
    boost::intrusive_ptr<IDataChannel> channel;
    // Kept from creation because try_read must know it before it touches the channel.
    bool readerThread = false;
    // Channel reads that end on a cancel say so.
    std::atomic<bool> cancelled{false};
    // Guards the replacement of `listener` by concurrent set_listener calls.
    std::mutex listenerLock;
    std::unique_ptr<CListener> listener;
    // The reader thread while it runs the listener.
    std::atomic<std::thread::id> notifying{std::thread::id()};
};

namespace {

// Read, is_data_available and set_listener wait for the lock the listener
// runs under, and release joins the thread it runs on: from the listener
// each would deadlock, so the process ends with a line saying why.
void EndIfCalledFromListener(const orvane_channel* channel, const char* function) {
    // Relaxed order is enough: a thread stores only its own id here and always sees its own
    // stores. Other threads read a different id or the empty one, which matches no running thread.
    if (channel->notifying.load(std::memory_order_relaxed) != std::this_thread::get_id())
        return;
    LOG(ERROR) << function
               << " was called from inside its channel's listener, which runs on the reader thread with the "
                  "channel's lock held; the process is ended.";
    // abort runs no exit handlers, so the line is flushed first or it could be lost.
    google::FlushLogFiles(google::GLOG_WARNING);
    std::abort();
}

} // namespace

extern "C" {

int orvane_channel_create(orvane_input* input, orvane_output* output, int reader_thread, orvane_channel** channel) {
    static const char* const function = "orvane_channel_create";
    if (channel)
        *channel = nullptr;
    if (!input || !output || !channel)
        return NullArgument(function);
    return Guard(function, nullptr, [&]() -> int {
        auto handle = std::make_unique<orvane_channel>();
        handle->channel = CommunicationChannel::Create(input->stream, output->stream, reader_thread != 0);
        handle->readerThread = reader_thread != 0;
        *channel = handle.release();
        return ORVANE_OK;
    });
}

int orvane_channel_write(orvane_channel* channel, const void* data, uint64_t size, uint64_t* count) {
    static const char* const function = "orvane_channel_write";
    if (!channel || !count || (!data && size != 0))
        return NullArgument(function);
    return Guard(function, nullptr, [&]() -> int {
        // Stored in `*count` before the status is worked out, so the caller learns of a partial
        // write even when the call fails.
        const std::uint64_t taken = channel->channel->Write(static_cast<const std::uint8_t*>(data), size);
        *count = taken;
        // Taking 4 of 10 bytes is a short count and gives ORVANE_E_BROKEN_PIPE; a size of 0 gives
        // ORVANE_OK. No cancel flag is passed, since a channel's cancel acts on its input.
        return TransferStatus(function, Ends::ShortCount, nullptr, size, taken, ORVANE_E_BROKEN_PIPE);
    });
}

int orvane_channel_read(orvane_channel* channel, void* buffer, uint64_t size, uint64_t* count) {
    static const char* const function = "orvane_channel_read";
    if (!channel || !count || (!buffer && size != 0))
        return NullArgument(function);
    EndIfCalledFromListener(channel, function);
    return Guard(function, nullptr, [&]() -> int {
        // On a time-out the bytes already moved go into `*count` before the exception reaches
        // Guard. Other exceptions leave `*count` unwritten.
        const std::uint64_t got =
            CountingTimedOut(count, [&] { return channel->channel->Read(static_cast<std::uint8_t*>(buffer), size); });
        *count = got;
        // For a size of 10, a count of 4 is a success. A count of 0 reports a cancel if one is
        // pending, and clears that flag; otherwise it is the end of data, ORVANE_OK with a count
        // of 0.
        return TransferStatus(function, Ends::ZeroCount, &channel->cancelled, size, got, ORVANE_OK);
    });
}

int orvane_channel_set_read_timeout(orvane_channel* channel, int64_t milliseconds) {
    static const char* const function = "orvane_channel_set_read_timeout";
    if (!channel)
        return NullArgument(function);
    return Guard(function, nullptr, [&]() -> int {
        // Any negative value means no time-out, so -1 waits without limit, while 0 is passed on as
        // zero milliseconds.
        const std::chrono::milliseconds timeout =
            milliseconds < 0 ? NoTimeout : std::chrono::milliseconds(milliseconds);
        if (!CommunicationChannel::SetReadTimeout(*channel->channel, timeout))
            return Unsupported(function, "only a channel with a reader thread has a read time-out");
        return ORVANE_OK;
    });
}

int orvane_channel_get_wait_handle(orvane_channel* channel, orvane_native_handle* handle) {
    static const char* const function = "orvane_channel_get_wait_handle";
    if (!channel || !handle)
        return NullArgument(function);
    return Guard(function, nullptr, [&]() -> int {
        const NativeHandle native = CommunicationChannel::WaitHandleOf(*channel->channel);
        // Tested before the store, so `*handle` keeps its value when the channel has no wait
        // handle.
        if (native == kNoNativeHandle)
            return Unsupported(function, "only a channel with a reader thread has a wait handle");
        *handle = native;
        return ORVANE_OK;
    });
}

int orvane_channel_try_read(orvane_channel* channel, void* buffer, uint64_t size, uint64_t* count) {
    static const char* const function = "orvane_channel_try_read";
    if (!channel || !count || (!buffer && size != 0))
        return NullArgument(function);
    // Comes before the listener check, so a channel without a reader thread gets a status here and
    // the process is not ended.
    if (!channel->readerThread)
        return Unsupported(function, "only a channel with a reader thread reads without waiting");
    EndIfCalledFromListener(channel, function);
    return Guard(function, nullptr, [&]() -> int {
        std::uint64_t got = 0;
        const TryReadResult result =
            CommunicationChannel::TryRead(*channel->channel, static_cast<std::uint8_t*>(buffer), size, got);
        *count = got;
        // Read and Ended both give ORVANE_OK, and NothingYet gives ORVANE_E_WOULD_BLOCK with no
        // message. A cancel is known from the result itself, not from the `cancelled` flag.
        return TriedStatus(function, result);
    });
}

int orvane_channel_read_data_size(orvane_channel* channel, uint64_t* size) {
    static const char* const function = "orvane_channel_read_data_size";
    if (!channel || !size)
        return NullArgument(function);
    return Guard(function, nullptr, [&]() -> int {
        *size = channel->channel->ReadDataSize();
        return ORVANE_OK;
    });
}

int orvane_channel_is_data_available(orvane_channel* channel, int* available) {
    static const char* const function = "orvane_channel_is_data_available";
    if (!channel || !available)
        return NullArgument(function);
    EndIfCalledFromListener(channel, function);
    return Guard(function, nullptr, [&]() -> int {
        *available = channel->channel->IsDataAvailable() ? 1 : 0;
        return ORVANE_OK;
    });
}

int orvane_channel_cancel(orvane_channel* channel) {
    static const char* const function = "orvane_channel_cancel";
    if (!channel)
        return NullArgument(function);
    return Guard(function, nullptr, [&]() -> int {
        // Set before Cancel, so a read that Cancel wakes finds the flag. In the other order it
        // could return 0 bytes first and report a plain end of data.
        channel->cancelled.store(true);
        // Both faces of a channel cancel its input.
        static_cast<IByteDataInput&>(*channel->channel).Cancel();
        return ORVANE_OK;
    });
}

int orvane_channel_set_listener(orvane_channel* channel, orvane_listener listener, void* user) {
    static const char* const function = "orvane_channel_set_listener";
    if (!channel)
        return NullArgument(function);
    EndIfCalledFromListener(channel, function);
    return Guard(function, nullptr, [&]() -> int {
        // A NULL function gives a null listener, which removes the current one. It is built before
        // anything changes, so running out of memory leaves the old listener in place.
        std::unique_ptr<CListener> next =
            listener ? std::make_unique<CListener>(listener, user, channel->notifying) : nullptr;
        // Covers both SetListener and the swap. Otherwise, of two concurrent calls, the channel
        // could end up pointing at A while `listener` owns B, with A already freed.
        std::lock_guard<std::mutex> guard(channel->listenerLock);
        // The channel calls its listener under its own lock, which
        // SetListener takes too: once it returns, the old one is idle.
        channel->channel->SetListener(next.get());
        // `next` now holds the old listener. Declared before the lock guard, it is destroyed after
        // the lock is released.
        channel->listener.swap(next);
        return ORVANE_OK;
    });
}

void orvane_channel_release(orvane_channel* channel) {
    Guard("orvane_channel_release", nullptr, [&]() -> int {
        if (!channel)
            return ORVANE_OK;
        // Runs before the handle is owned or changed, as dropping the channel would make the
        // reader thread join itself.
        EndIfCalledFromListener(channel, "orvane_channel_release");
        std::unique_ptr<orvane_channel> handle(channel);
        // The listener goes after the reader thread that may call it.
        handle->channel->SetListener(nullptr);
        // Dropped while the other members still exist. Left to the destructor, `notifying` and
        // `listener` would go first, under a reader thread that may still use them.
        handle->channel.reset();
        return ORVANE_OK;
    });
}

} // extern "C"
