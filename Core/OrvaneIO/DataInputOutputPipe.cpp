/*
 * Runs both directions of a pipe over one shared channel. DuplexPipe owns the channel, and Attach
 * builds an input pipe and an output pipe on it, to which reads, writes, timeouts, cancels and
 * questions about the ending are passed on. A server end given a wait of 0 or more first accepts
 * its client, inside the constructor. Construction and Attach are separate steps, and the
 * factories do both before they return, because the forwarding methods use the inner pipes without
 * a check.
 */
#include <OrvaneIO/DataInputOutputPipe.h>

#include <OrvaneIO/ByteDataInputRawProtocol.h>
#include <OrvaneIO/ByteDataOutputRawProtocol.h>
#include <OrvaneIO/DataInputPipe.h>

#include "Internal/CancelHold.h"
#include "Internal/Deadline.h"
#include "Internal/PipeEnd.h"
#include "Internal/ReadyInput.h"
#include "Internal/TimeoutSetting.h"

#include <Basalt/CallStack.h>
#include <OrvaneIO/Timeout.h>

#include <boost/throw_exception.hpp>
#include <glog/logging.h>

#include <algorithm>

namespace Orvane {
namespace Core {
namespace {

class DuplexPipe final : public RefCounted<DataInputOutputPipe>,
                         public CancelHold,
                         public EndingReport,
                         public NativeHandleSource,
                         public ReadTimeoutSetting,
                         public WriteTimeoutSetting,
                         public ReadyInput {
public:
    DuplexPipe(const std::string& name, bool isServer, std::chrono::milliseconds wait, PipeNameEncoding encoding)
        : pipe(PipeEnd::Open(BOOST_CURRENT_LOCATION, name, isServer, Platform::PipeDirection::Duplex, "in-out pipe",
                             wait, encoding)) {
        // A wait of 0 still goes to AcceptClient; a negative one skips it. If AcceptClient throws,
        // ~DuplexPipe does not run, and the channel is released by its unique_ptr.
        if (isServer && wait.count() >= 0)
            AcceptClient(wait);
    }
    explicit DuplexPipe(std::unique_ptr<Platform::PipeChannel> channel) : pipe(std::move(channel)) {}

    // The inner pipes never close the shared end, so it is closed here,
    // once, and neither inner pipe can use it after that.
    ~DuplexPipe() override {
        // Without the two resets the members would go in reverse order of declaration, the channel
        // before the inner pipes that work on it.
        output.reset();
        input.reset();
        pipe->Close();
    }

    // Returns the chunk size of the two directions.
    std::uint64_t Attach(std::unique_ptr<IByteDataInputProtocol> inputProtocol,
                         std::unique_ptr<IByteDataOutputProtocol> outputProtocol) {
        // Both are built as locals before either member is set, so a throw while making the second
        // leaves the object with neither. The locals also keep the Ex interfaces, through which
        // GetBufferSize is asked below; the members hold the plainer ones.
        boost::intrusive_ptr<IByteDataInputEx> in = MakeInputPipe(pipe->Beside(), std::move(inputProtocol));
        boost::intrusive_ptr<IByteDataOutputEx> out = MakeOutputPipe(pipe->Beside(), std::move(outputProtocol));
        // One size has to do for both directions, so the larger wins: 4096 for reading and 8192
        // for writing gives 8192.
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
    // The two directions can end apart from one another, so the flag picks the inner pipe and goes
    // along with the question.
    PipeEnding Ending(bool reading) const override {
        return reading ? EndingOf(*input, true) : EndingOf(*output, false);
    }

    NativeHandle Native() const override { return pipe->Native(); }

    // The result is dropped here, since the inner pipe is built by MakeInputPipe and so has a read
    // timeout to set.
    void SetReadTimeout(std::chrono::milliseconds timeout) override { SetReadTimeoutOf(*input, timeout); }
    void SetWriteTimeout(std::chrono::milliseconds timeout) override { SetWriteTimeoutOf(*output, timeout); }

    // The reading side's.
    NativeHandle ReadWaitHandle() override { return DataInputPipe::WaitHandleOf(*input); }
    // TryRead throws for an input that is not a ReadyInput, which cannot happen here: the inner
    // pipe is an InputPipe.
    TryReadResult TryReadNow(std::uint8_t* buffer, std::uint64_t size, std::uint64_t& count) override {
        return DataInputPipe::TryRead(*input, buffer, size, count);
    }

private:
    // The two directions share the end and never connect it themselves, so
    // a server end told to wait for its client does so here, once.
    void AcceptClient(std::chrono::milliseconds wait) {
        // The deadline is meant for the connect alone. It is taken off again before the result is
        // looked at, so that on no path it stays on the channel that the transfers use afterwards.
        // A timeout then leaves the constructor as an exception and no pipe is made, while a
        // failed connect is logged and the pipe is still built.
        pipe->SetDeadline(DeadlineAfter(wait));
        const Platform::PipeResult result = pipe->Connect();
        pipe->SetDeadline(Platform::PipeChannel::Never);
        if (result.kind == Platform::PipeResult::Kind::TimedOut)
            BOOST_THROW_EXCEPTION(TimeoutException()
                                  << TagCallStack(GetCallStack()) << TimeoutException::TagTransferred(0));
        // A client that came and went is the end its transfers then meet.
        if (result.kind == Platform::PipeResult::Kind::Failed)
            LOG(ERROR) << "Cannot connect the pipe, error " << result.error << ".";
    }

    // Both set by Attach, which Create calls before it hands the pipe out.
    boost::intrusive_ptr<IByteDataInput> input;
    boost::intrusive_ptr<IByteDataOutput> output;
    const std::unique_ptr<Platform::PipeChannel> pipe;
};

} // namespace

// Wraps a channel that is handed over ready: no client is awaited, and the chunk size that Attach
// returns is dropped, as the signature has no place for it.
boost::intrusive_ptr<IByteDataInputOutput> MakeDuplexPipe(std::unique_ptr<Platform::PipeChannel> channel,
                                                          std::unique_ptr<IByteDataInputProtocol> inputProtocol,
                                                          std::unique_ptr<IByteDataOutputProtocol> outputProtocol) {
    // Owned before Attach runs, so a throw there destroys the object. Its destructor copes with
    // inner pipes that are still null and closes the channel.
    boost::intrusive_ptr<DuplexPipe> pipe(new DuplexPipe(std::move(channel)));
    pipe->Attach(std::move(inputProtocol), std::move(outputProtocol));
    return pipe;
}

DataInputOutputPipe::DataInputOutputPipe() = default;
DataInputOutputPipe::~DataInputOutputPipe() = default;

boost::intrusive_ptr<IByteDataInputOutput> DataInputOutputPipe::Create(
    const std::string& name, std::unique_ptr<IByteDataInputProtocol> inputProtocol,
    std::unique_ptr<IByteDataOutputProtocol> outputProtocol, bool isServer, std::uint64_t& bufferSize) {
    return Create(name, std::move(inputProtocol), std::move(outputProtocol), isServer, bufferSize, NoTimeout);
}

boost::intrusive_ptr<IByteDataInputOutput> DataInputOutputPipe::Create(
    const std::string& name, std::unique_ptr<IByteDataInputProtocol> inputProtocol,
    std::unique_ptr<IByteDataOutputProtocol> outputProtocol, bool isServer, std::uint64_t& bufferSize,
    std::chrono::milliseconds wait) {
    // The name is wrapped to reach the overload that does the work; a bare string would call this
    // same function again, without end.
    return Create(PipeName{name}, std::move(inputProtocol), std::move(outputProtocol), isServer, bufferSize, wait);
}

// Stops at the first refusal: if the read timeout is not taken, the write timeout is not tried. If
// the second is refused, the first stays changed.
bool DataInputOutputPipe::SetTimeout(IByteDataInputOutput& pipe, std::chrono::milliseconds timeout) {
    return SetReadTimeoutOf(pipe, timeout) && SetWriteTimeoutOf(pipe, timeout);
}

PipeEnding DataInputOutputPipe::InputEndingOf(const IByteDataInputOutput& pipe) {
    return EndingOf(pipe, true);
}

PipeEnding DataInputOutputPipe::OutputEndingOf(const IByteDataInputOutput& pipe) {
    return EndingOf(pipe, false);
}

// Raw protocols in both directions, unlike DataInputPipe, whose Create without a protocol picks
// the default one.
boost::intrusive_ptr<IByteDataInputOutput> DataInputOutputPipe::Create(const std::string& name, bool isServer,
                                                                       std::uint64_t& bufferSize) {
    return Create(name, std::make_unique<ByteDataInputRawProtocol>(), std::make_unique<ByteDataOutputRawProtocol>(),
                  isServer, bufferSize);
}

boost::intrusive_ptr<IByteDataInputOutput> DataInputOutputPipe::Create(
    const PipeName& name, std::unique_ptr<IByteDataInputProtocol> inputProtocol,
    std::unique_ptr<IByteDataOutputProtocol> outputProtocol, bool isServer, std::uint64_t& bufferSize,
    std::chrono::milliseconds wait) {
    boost::intrusive_ptr<DuplexPipe> pipe(new DuplexPipe(name.text, isServer, wait, name.encoding));
    // Written once both directions exist, so a throw from the constructor or from Attach leaves
    // the caller's bufferSize as it was.
    bufferSize = pipe->Attach(std::move(inputProtocol), std::move(outputProtocol));
    return pipe;
}

boost::intrusive_ptr<IByteDataInputOutput> DataInputOutputPipe::Create(const PipeName& name, bool isServer,
                                                                       std::uint64_t& bufferSize) {
    return Create(name, std::make_unique<ByteDataInputRawProtocol>(), std::make_unique<ByteDataOutputRawProtocol>(),
                  isServer, bufferSize);
}

// Uses the channel constructor, so there is no wait for a client and no server flag. What becomes
// of the handle at the end is settled by ownership, which goes to AroundNative.
boost::intrusive_ptr<IByteDataInputOutput> DataInputOutputPipe::CreateFromNative(
    NativeHandle handle, HandleOwnership ownership, std::unique_ptr<IByteDataInputProtocol> inputProtocol,
    std::unique_ptr<IByteDataOutputProtocol> outputProtocol, std::uint64_t& bufferSize) {
    boost::intrusive_ptr<DuplexPipe> pipe(
        new DuplexPipe(PipeEnd::AroundNative(BOOST_CURRENT_LOCATION, handle, ownership, "in-out pipe")));
    bufferSize = pipe->Attach(std::move(inputProtocol), std::move(outputProtocol));
    return pipe;
}

boost::intrusive_ptr<IByteDataInputOutput> DataInputOutputPipe::CreateFromNative(NativeHandle handle,
                                                                                 HandleOwnership ownership,
                                                                                 std::uint64_t& bufferSize) {
    return CreateFromNative(handle, ownership, std::make_unique<ByteDataInputRawProtocol>(),
                            std::make_unique<ByteDataOutputRawProtocol>(), bufferSize);
}

} // namespace Core
} // namespace Orvane
