#include <OrvaneIO/DataInputOutputPipe.h>

#include <OrvaneIO/ByteDataInputRawProtocol.h>
#include <OrvaneIO/ByteDataOutputRawProtocol.h>

#include "Internal/CancelHold.h"
#include "Internal/PipeEnd.h"

#include <algorithm>

namespace Orvane {
namespace Core {
namespace {

class DuplexPipe final : public RefCounted<DataInputOutputPipe>, public CancelHold, public EndingReport {
public:
    DuplexPipe(const std::string& name, bool isServer)
        : pipe(PipeEnd::Open(BOOST_CURRENT_LOCATION, name, isServer, Platform::PipeDirection::Duplex, "in-out pipe")) {}

    // The inner pipes never close the shared end, so it is closed here,
    // once, and neither inner pipe can use it after that.
    ~DuplexPipe() override {
        output.reset();
        input.reset();
        pipe->Close();
    }

    // Returns the chunk size of the two directions.
    std::uint64_t Attach(std::unique_ptr<IByteDataInputProtocol> inputProtocol,
                         std::unique_ptr<IByteDataOutputProtocol> outputProtocol) {
        boost::intrusive_ptr<IByteDataInputEx> in = MakeInputPipe(pipe->Beside(), std::move(inputProtocol));
        boost::intrusive_ptr<IByteDataOutputEx> out = MakeOutputPipe(pipe->Beside(), std::move(outputProtocol));
        const std::uint64_t bufferSize = std::max(in->GetBufferSize(), out->GetBufferSize());
        input = in;
        output = out;
        return bufferSize;
    }

    std::uint64_t Read(std::uint8_t* buffer, std::uint64_t size) override { return input->Read(buffer, size); }

    std::uint64_t Write(const std::uint8_t* data, std::uint64_t size) override { return output->Write(data, size); }

    // One Cancel for both interfaces; it ends a waiting read, never a write.
    void Cancel() override { input->Cancel(); }
    // Reaches what Cancel reaches.
    void HoldCancelled(bool held) override { Core::HoldCancelled(*input, held); }
    PipeEnding Ending(bool reading) const override {
        return reading ? EndingOf(*input, true) : EndingOf(*output, false);
    }

private:
    // Both set by Attach, which Create calls before it hands the pipe out.
    boost::intrusive_ptr<IByteDataInput> input;
    boost::intrusive_ptr<IByteDataOutput> output;
    const std::unique_ptr<Platform::PipeChannel> pipe;
};

} // namespace

DataInputOutputPipe::DataInputOutputPipe() = default;
DataInputOutputPipe::~DataInputOutputPipe() = default;

boost::intrusive_ptr<IByteDataInputOutput> DataInputOutputPipe::Create(
    const std::string& name, std::unique_ptr<IByteDataInputProtocol> inputProtocol,
    std::unique_ptr<IByteDataOutputProtocol> outputProtocol, bool isServer, std::uint64_t& bufferSize) {
    boost::intrusive_ptr<DuplexPipe> pipe(new DuplexPipe(name, isServer));
    bufferSize = pipe->Attach(std::move(inputProtocol), std::move(outputProtocol));
    return pipe;
}

PipeEnding DataInputOutputPipe::InputEndingOf(const IByteDataInputOutput& pipe) {
    return EndingOf(pipe, true);
}

PipeEnding DataInputOutputPipe::OutputEndingOf(const IByteDataInputOutput& pipe) {
    return EndingOf(pipe, false);
}

boost::intrusive_ptr<IByteDataInputOutput> DataInputOutputPipe::Create(const std::string& name, bool isServer,
                                                                       std::uint64_t& bufferSize) {
    return Create(name, std::make_unique<ByteDataInputRawProtocol>(), std::make_unique<ByteDataOutputRawProtocol>(),
                  isServer, bufferSize);
}

} // namespace Core
} // namespace Orvane
