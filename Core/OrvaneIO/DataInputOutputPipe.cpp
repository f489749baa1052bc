#include <OrvaneIO/DataInputOutputPipe.h>

#include <OrvaneIO/ByteDataInputRawProtocol.h>
#include <OrvaneIO/ByteDataOutputRawProtocol.h>
#include <OrvaneIO/DataInputPipe.h>
#include <OrvaneIO/DataOutputPipe.h>

#include "Internal/CancelHold.h"
#include "Internal/PipeEnd.h"

#include <algorithm>

namespace Orvane {
namespace Core {
namespace {

class DuplexPipe final : public RefCounted<DataInputOutputPipe>, public CancelHold {
public:
    DuplexPipe(const std::string& name, bool isServer)
        : pipe(PipeEnd::Open(BOOST_CURRENT_LOCATION, name, isServer, PIPE_ACCESS_DUPLEX, GENERIC_READ | GENERIC_WRITE,
                             "in-out pipe")) {}

    // The inner pipes never close the shared handle, so it is closed here,
    // once, and neither inner pipe can use it after that.
    ~DuplexPipe() override {
        output.reset();
        input.reset();
        CloseHandle(pipe);
    }

    // Returns the chunk size of the two directions.
    std::uint64_t Attach(std::unique_ptr<IByteDataInputProtocol> inputProtocol,
                         std::unique_ptr<IByteDataOutputProtocol> outputProtocol) {
        boost::intrusive_ptr<IByteDataInputEx> in = DataInputPipe::Create(pipe, std::move(inputProtocol));
        boost::intrusive_ptr<IByteDataOutputEx> out = DataOutputPipe::Create(pipe, std::move(outputProtocol));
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

private:
    // Both set by Attach, which Create calls before it hands the pipe out.
    boost::intrusive_ptr<IByteDataInput> input;
    boost::intrusive_ptr<IByteDataOutput> output;
    HANDLE pipe = INVALID_HANDLE_VALUE;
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

boost::intrusive_ptr<IByteDataInputOutput> DataInputOutputPipe::Create(const std::string& name, bool isServer,
                                                                       std::uint64_t& bufferSize) {
    return Create(name, std::make_unique<ByteDataInputRawProtocol>(), std::make_unique<ByteDataOutputRawProtocol>(),
                  isServer, bufferSize);
}

} // namespace Core
} // namespace Orvane
