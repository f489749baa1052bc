#include "MessageChannel.h"

#include "GatedInput.h"

#include <OrvaneIO/CommunicationChannel.h>

#include <algorithm>

namespace Orvane::Tool {
namespace {

// A data message of orvane send (a kind byte and 64 KiB) fits.
constexpr std::uint64_t kFirstRead = 64 * 1024 + 1;

} // namespace

MessageChannel::MessageChannel(boost::intrusive_ptr<Core::IByteDataInput> input,
                               boost::intrusive_ptr<Core::IByteDataOutput> output)
    : gate(new GatedInput(std::move(input))), firstRead(new std::uint8_t[kFirstRead]) {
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
    // the length is queued before any byte of its message can be read.
    {
        std::lock_guard<std::mutex> guard(sizesMutex);
        announcedSizes.push_back(size);
    }
    ++announcedCount;
}

std::uint64_t MessageChannel::TakeAnnouncedSize() {
    std::lock_guard<std::mutex> guard(sizesMutex);
    if (announcedSizes.empty())
        return 0;
    const std::uint64_t size = announcedSizes.front();
    announcedSizes.pop_front();
    return size;
}

bool MessageChannel::Next(std::vector<std::uint8_t>& message) {
    // Waits until a message is pending (or none can come). A Read never
    // reaches past the end of its message.
    const std::uint64_t first = channel->Read(firstRead.get(), kFirstRead);
    if (first == 0)
        return false;
    const std::uint64_t size = std::max(TakeAnnouncedSize(), first);
    message.resize(static_cast<std::size_t>(size));
    std::copy(firstRead.get(), firstRead.get() + first, message.begin());
    std::uint64_t done = first;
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
