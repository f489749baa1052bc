#include "MessageChannel.h"

#include "GatedInput.h"

#include <OrvaneIO/CommunicationChannel.h>

namespace Orvane::Tool {

MessageChannel::MessageChannel(boost::intrusive_ptr<Core::IByteDataInput> input,
                               boost::intrusive_ptr<Core::IByteDataOutput> output)
    : gate(new GatedInput(std::move(input))) {
    channel = Core::CommunicationChannel::Create(gate, std::move(output), true);
    channel->SetListener(this);
    gate->Open();
}

MessageChannel::~MessageChannel() {
    channel->SetListener(nullptr);
    channel.reset();
}

void MessageChannel::OnDataAvailable(std::uint64_t size) {
    // Called with the channel's lock held, before a waiting Read wakes, so
    // Next sees the size of the message it is about to read.
    announcedSize.store(size);
    ++announcedCount;
}

bool MessageChannel::Next(std::vector<std::uint8_t>& message) {
    // The first byte waits until a message is pending (or none can come).
    std::uint8_t first = 0;
    if (channel->Read(&first, 1) == 0)
        return false;
    const std::uint64_t size = announcedSize.load();
    message.resize(static_cast<std::size_t>(size));
    message[0] = first;
    std::uint64_t done = 1;
    while (done < size) {
        const std::uint64_t count = channel->Read(message.data() + done, size - done);
        if (count == 0)
            return false;
        done += count;
    }
    return true;
}

bool MessageChannel::Send(const std::uint8_t* data, std::uint64_t size) {
    // An empty message would end the stream.
    if (size == 0)
        return true;
    return channel->Write(data, size) == size;
}

void MessageChannel::End() {
    const std::uint8_t nothing = 0;
    channel->Write(&nothing, 0);
}

bool MessageChannel::EndedByPeer() const {
    return !gate->Cut();
}

void MessageChannel::Cancel() {
    // Either face cancels the input; the input's is named to pick one.
    static_cast<Core::IByteDataInput&>(*channel).Cancel();
}

} // namespace Orvane::Tool
