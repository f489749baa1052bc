// The other end of the cross-process channel tests, run as a separate process.
// Each mode builds a CommunicationChannel with a reader thread and a listener
// over client ends, echoes every message it receives until the end-of-stream
// frame, then prints a summary line on standard error (standard output may be
// the channel) and sends the end-of-stream frame itself:
//   channel_peer echo default|raw NAME_IN NAME_OUT  over an input and an output pipe
//   channel_peer echo-server default|raw NAME_IN NAME_OUT  the same as their server end
//   channel_peer echo-duplex NAME READY             over one duplex pipe; writes a byte
//                                                   to the pipe READY once it is open
//   channel_peer echo-std                           over the standard input and output
//   channel_peer half-frame NAME_OUT                writes a length of 1000 and 10 bytes
//                                                   of payload, then waits to be killed
// Exit codes: 0 every message echoed and announced once with its size; 1 the
// listener disagreed; 4 an exception; 5 bad arguments.
#include <OrvaneIO/OrvaneIO.h>

#include <glog/logging.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace Orvane::Core;

namespace {

// Larger than any message the tests send: a Read of this size hands out one
// whole message.
constexpr std::uint64_t kLargest = 4 << 20;

class SizeListener : public IByteDataInputListener {
public:
    void OnDataAvailable(std::uint64_t size) override {
        std::lock_guard<std::mutex> guard(mutex);
        sizes.push_back(size);
    }
    std::vector<std::uint64_t> Sizes() {
        std::lock_guard<std::mutex> guard(mutex);
        return sizes;
    }

private:
    std::mutex mutex;
    std::vector<std::uint64_t> sizes;
};

int Echo(boost::intrusive_ptr<IByteDataInput> input, boost::intrusive_ptr<IByteDataOutput> output) {
    auto channel = CommunicationChannel::Create(std::move(input), std::move(output), true);
    SizeListener listener;
    channel->SetListener(&listener);
    std::vector<std::uint8_t> buffer(kLargest);
    std::vector<std::uint64_t> received;
    std::uint64_t bytes = 0;
    for (;;) {
        const std::uint64_t count = channel->Read(buffer.data(), buffer.size());
        if (count == 0)
            break;
        received.push_back(count);
        bytes += count;
        if (channel->Write(buffer.data(), count) != count)
            break;
    }
    channel->SetListener(nullptr);
    // The listener is set once the reader thread runs: a first message that
    // was already pending then is not announced (a peer that sends at once,
    // such as orvane serve --frames). Every later one must be, once.
    const std::vector<std::uint64_t> announced = listener.Sizes();
    const bool agreed =
        announced == received ||
        (!received.empty() && std::equal(announced.begin(), announced.end(), received.begin() + 1, received.end()));
    std::fprintf(stderr, "channel_peer: echoed %zu messages, %llu bytes, listener %s\n", received.size(),
                 static_cast<unsigned long long>(bytes), agreed ? "agreed" : "disagreed");
    channel->Write(nullptr, 0);
    return agreed ? 0 : 1;
}

int EchoOverPipes(const std::string& protocol, const std::string& nameIn, const std::string& nameOut,
                  bool isServer = false) {
    if (protocol == "raw")
        return Echo(DataInputPipe::Create(nameIn, std::make_unique<ByteDataInputRawProtocol>(), isServer),
                    DataOutputPipe::Create(nameOut, std::make_unique<ByteDataOutputRawProtocol>(), isServer));
    return Echo(DataInputPipe::Create(nameIn, isServer), DataOutputPipe::Create(nameOut, isServer));
}

int EchoOverDuplex(const std::string& name, const std::string& ready) {
    std::uint64_t bufferSize = 0;
    auto pipe = DataInputOutputPipe::Create(name, false, bufferSize);
    {
        // The server end may only start its transfers once this end is open.
        auto signal = DataOutputPipe::Create(ready, false);
        const std::uint8_t byte = 1;
        signal->Write(&byte, 1);
    }
    return Echo(pipe, pipe);
}

int EchoOverStandardStreams() {
    std::uint64_t inSize = 0, outSize = 0;
    auto input = DataStdInput::Create(inSize);
    auto output = DataStdOutput::Create(outSize);
    if (!input || !output)
        return 3;
    return Echo(input, output);
}

int HalfFrame(const std::string& nameOut) {
    auto output = DataOutputPipe::Create(nameOut, false);
    std::uint8_t bytes[18] = {0xe8, 0x03};
    for (int i = 8; i < 18; ++i)
        bytes[i] = 'h';
    output->Write(bytes, sizeof bytes);
    std::this_thread::sleep_for(std::chrono::seconds(60));
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    google::InitGoogleLogging(argv[0]);
    FLAGS_logtostderr = true;
    const std::vector<std::string> args(argv + 1, argv + argc);
    try {
        if (args.size() == 4 && args[0] == "echo")
            return EchoOverPipes(args[1], args[2], args[3]);
        if (args.size() == 4 && args[0] == "echo-server")
            return EchoOverPipes(args[1], args[2], args[3], true);
        if (args.size() == 3 && args[0] == "echo-duplex")
            return EchoOverDuplex(args[1], args[2]);
        if (args.size() == 1 && args[0] == "echo-std")
            return EchoOverStandardStreams();
        if (args.size() == 2 && args[0] == "half-frame")
            return HalfFrame(args[1]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "channel_peer: %s\n", e.what());
        return 4;
    }
    std::fprintf(stderr, "channel_peer: bad arguments\n");
    return 5;
}
