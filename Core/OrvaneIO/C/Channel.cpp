// The message channel, with a C function as its listener.
#include "Handles.h"

#include <OrvaneIO/CommunicationChannel.h>

#include <memory>
#include <mutex>

using namespace Orvane::Core;
using namespace Orvane::Core::CApi;

namespace {

class CListener final : public IByteDataInputListener {
public:
    CListener(orvane_listener function, void* user) : function(function), user(user) {}
    void OnDataAvailable(std::uint64_t size) override { function(user, size); }

private:
    const orvane_listener function;
    void* const user;
};

} // namespace

struct orvane_channel {
    boost::intrusive_ptr<IDataChannel> channel;
    // Channel reads that end on a cancel say so.
    std::atomic<bool> cancelled{false};
    // Guards the replacement of `listener` by concurrent set_listener calls.
    std::mutex listenerLock;
    std::unique_ptr<CListener> listener;
};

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
        *channel = handle.release();
        return ORVANE_OK;
    });
}

int orvane_channel_write(orvane_channel* channel, const void* data, uint64_t size, uint64_t* count) {
    static const char* const function = "orvane_channel_write";
    if (!channel || !count || (!data && size != 0))
        return NullArgument(function);
    return Guard(function, nullptr, [&]() -> int {
        const std::uint64_t taken = channel->channel->Write(static_cast<const std::uint8_t*>(data), size);
        *count = taken;
        return TransferStatus(function, Ends::ShortCount, nullptr, size, taken, ORVANE_E_BROKEN_PIPE);
    });
}

int orvane_channel_read(orvane_channel* channel, void* buffer, uint64_t size, uint64_t* count) {
    static const char* const function = "orvane_channel_read";
    if (!channel || !count || (!buffer && size != 0))
        return NullArgument(function);
    return Guard(function, nullptr, [&]() -> int {
        const std::uint64_t got = channel->channel->Read(static_cast<std::uint8_t*>(buffer), size);
        *count = got;
        return TransferStatus(function, Ends::ZeroCount, &channel->cancelled, size, got, ORVANE_OK);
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
    return Guard(function, nullptr, [&]() -> int {
        std::unique_ptr<CListener> next = listener ? std::make_unique<CListener>(listener, user) : nullptr;
        std::lock_guard<std::mutex> guard(channel->listenerLock);
        // The channel calls its listener under its own lock, which
        // SetListener takes too: once it returns, the old one is idle.
        channel->channel->SetListener(next.get());
        channel->listener.swap(next);
        return ORVANE_OK;
    });
}

void orvane_channel_release(orvane_channel* channel) {
    Guard("orvane_channel_release", nullptr, [&]() -> int {
        if (!channel)
            return ORVANE_OK;
        std::unique_ptr<orvane_channel> handle(channel);
        // The listener goes after the reader thread that may call it.
        handle->channel->SetListener(nullptr);
        handle->channel.reset();
        return ORVANE_OK;
    });
}

} // extern "C"
