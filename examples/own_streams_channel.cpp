// Streams of your own under a channel: a byte output that records what it is
// given and a byte input that hands out at most a few bytes a Read. Both get
// their reference counting from RefCounted; the channel holds them by
// boost::intrusive_ptr and they are destroyed when it lets them go.
#include <OrvaneIO/OrvaneIO.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

using namespace Orvane::Core;

namespace {

// Appends every byte written to a string: a stand-in for a transport.
class RecordingOutput final : public RefCounted<IByteDataOutput> {
public:
    explicit RecordingOutput(std::string& recorded) : recorded(recorded) {}

    std::uint64_t Write(const std::uint8_t* data, std::uint64_t size) override {
        recorded.append(reinterpret_cast<const char*>(data), size);
        return size;
    }

private:
    // Private: only the last Release deletes it.
    ~RecordingOutput() override { std::printf("recording output destroyed\n"); }

    std::string& recorded;
};

// Hands out `text` at most `chunk` bytes a Read, as a slow transport would;
// 0 at the end.
class TrickleInput final : public RefCounted<IByteDataInput> {
public:
    TrickleInput(std::string text, std::size_t chunk) : text(std::move(text)), chunk(chunk) {}

    std::uint64_t Read(std::uint8_t* buffer, std::uint64_t size) override {
        const std::size_t n = std::min<std::size_t>({static_cast<std::size_t>(size), chunk, text.size() - at});
        std::memcpy(buffer, text.data() + at, n);
        at += n;
        return n;
    }

private:
    ~TrickleInput() override { std::printf("trickle input destroyed\n"); }

    std::string text;
    std::size_t chunk;
    std::size_t at = 0;
};

} // namespace

int main() {
    std::string wire;
    {
        // The sending side: its input is never read without a reader thread.
        boost::intrusive_ptr<IByteDataOutput> output(new RecordingOutput(wire));
        boost::intrusive_ptr<IDataChannel> sender =
            CommunicationChannel::Create(boost::intrusive_ptr<IByteDataInput>(new TrickleInput("", 1)), output, false);
        std::printf("the output has %u references: ours and the channel's\n", output->GetRefCount());
        for (const char* message : {"hello", "from a stream of my own"})
            sender->Write(reinterpret_cast<const std::uint8_t*>(message), std::strlen(message));
        sender->Write(nullptr, 0); // the end of the stream
        output.reset();
        std::printf("sent %zu bytes of frames; dropping the sender\n", wire.size());
    }

    // The receiving side reads the recorded frames three bytes a Read.
    // Without a reader thread, ReadDataSize gathers each length whole and
    // Read goes straight to the input, so the message takes several Reads.
    std::string replies;
    boost::intrusive_ptr<IDataChannel> receiver =
        CommunicationChannel::Create(boost::intrusive_ptr<IByteDataInput>(new TrickleInput(wire, 3)),
                                     boost::intrusive_ptr<IByteDataOutput>(new RecordingOutput(replies)), false);
    while (const std::uint64_t size = receiver->ReadDataSize()) {
        std::string message(size, '\0');
        std::uint64_t got = 0;
        while (got < size) {
            const std::uint64_t n = receiver->Read(reinterpret_cast<std::uint8_t*>(&message[got]), size - got);
            if (n == 0)
                break; // the input ended inside the message
            got += n;
        }
        message.resize(got);
        std::printf("received %llu bytes: \"%s\"\n", static_cast<unsigned long long>(size), message.c_str());
    }
    std::printf("end of the stream; dropping the receiver\n");
    receiver.reset();
    return 0;
}
