/*
 * Reads from one pipe end, found by name, taken from a handle or given as a channel. A plain Read
 * goes through the protocol object, while ReadRaw, ReadLarge and TryReadNow go straight to the
 * end. The factories build an InputPipe through MakePipe and differ in the constructor arguments
 * they pass. WaitHandleOf and TryRead accept any input and look for the ReadyInput interface at
 * run time, which is how they serve a duplex pipe as well.
 */
#include <OrvaneIO/DataInputPipe.h>

#include <OrvaneIO/ByteDataInputDefaultProtocol.h>
#include <OrvaneIO/ByteDataInputRawProtocol.h>

#include "Internal/LargeTransfers.h"
#include "Internal/LibraryProtocolInput.h"
#include "Internal/PipeEnd.h"
#include "Internal/ReadyInput.h"
#include "Internal/Throw.h"
#include "Internal/TimeoutSetting.h"

#include <iterator>
#include <type_traits>
#include <typeinfo>

namespace Orvane {
namespace Core {
namespace {

// Beyond the ends both directions share: a file, or a device or shell pipe
// under Wine, reports its end as ERROR_HANDLE_EOF when read with an
// OVERLAPPED, and a read on a server end without its client
// (ERROR_PIPE_LISTENING) ends too. An abort can only be met on completion.
const PipeEnd::EndOfData inputEnds[] = {
    {ERROR_HANDLE_EOF, PipeEnd::closedByPeer},
    {ERROR_PIPE_LISTENING, "Other end of pipe is closed"},
    {ERROR_OPERATION_ABORTED, "Operation aborted", true},
};

// Describes the reading direction to the shared pipe code: the words for its messages, the
// direction itself and the table of errors that count as an end of data. The table goes with its
// computed length, so a row added above is picked up without a change here.
const PipeEnd::Direction input = {
    "data input pipe", "reading from", Platform::PipeDirection::Inbound, inputEnds, std::size(inputEnds), true,
};

// Every location passed on is in this file, so that the pipe's log lines
// and exceptions name it.
static_assert(std::is_same<NativeHandle, Platform::Waitable>::value, "the waitable is a NativeHandle");

// The end and the protocol come from PipeStream. The other bases are separate abilities that
// callers reach through their own interfaces, as WaitHandleOf does with ReadyInput.
class InputPipe final : public PipeStream<DataInputPipe, IByteDataInputProtocol>,
                        public LibraryProtocolInput,
                        public LargeInput,
                        public ReadTimeoutSetting,
                        public ReadyInput {
public:
    // The default encoding serves the factories that take a plain string and pass none; those
    // given a PipeName pass its own.
    InputPipe(const std::string& name, bool isServer, std::chrono::milliseconds wait,
              PipeNameEncoding encoding = PipeNameEncoding::Ansi)
        : PipeStream(BOOST_CURRENT_LOCATION, input, name, isServer, wait, encoding) {}
    explicit InputPipe(HANDLE handle) : PipeStream(BOOST_CURRENT_LOCATION, input, handle) {}
    explicit InputPipe(std::unique_ptr<Platform::PipeChannel> channel)
        : PipeStream(BOOST_CURRENT_LOCATION, input, std::move(channel)) {}

    std::uint64_t Read(std::uint8_t* buffer, std::uint64_t size) override {
        // Where Served says no, the caller gets 0 bytes and the protocol is not touched.
        if (!Served(BOOST_CURRENT_LOCATION))
            return 0;
        // Has to be a named object: it lives until the return, so the whole protocol read falls
        // within one Call, however many raw reads it takes. An unnamed temporary would be gone
        // before the read began.
        const PipeEnd::Call call(end);
        return protocol->Read(buffer, size);
    }

    void SetReadTimeout(std::chrono::milliseconds timeout) override { SetTimeout(timeout); }

    // Opens no Call of its own, unlike Read, and returns the end's verdict apart from the byte
    // count, which goes to moved. ReadLarge differs just in the LargeRead mode it passes.
    bool ReadRaw(std::uint8_t* buffer, std::uint64_t size, std::uint64_t* moved) override {
        return end.Read(BOOST_CURRENT_LOCATION, buffer, size, moved);
    }

    bool ReadLarge(std::uint8_t* buffer, std::uint64_t size, std::uint64_t* moved) override {
        return end.Read(BOOST_CURRENT_LOCATION, buffer, size, moved, PipeIo::LargeRead);
    }

    NativeHandle ReadWaitHandle() override { return end.WaitHandle(BOOST_CURRENT_LOCATION); }

    // Leaves the protocol out, so the bytes arrive as they lie in the pipe, with whatever framing
    // the sender's protocol put around them.
    TryReadResult TryReadNow(std::uint8_t* buffer, std::uint64_t size, std::uint64_t& count) override {
        std::uint64_t moved = 0;
        // Set before the try, so that all results other than Read report 0 bytes.
        count = 0;
        switch (end.TryRead(BOOST_CURRENT_LOCATION, buffer, size, &moved)) {
        case PipeEnd::Tried::Moved:
            count = moved;
            return TryReadResult::Read;
        case PipeEnd::Tried::NothingYet:
            return TryReadResult::NothingYet;
        case PipeEnd::Tried::Ended:
            break;
        }
        // The try tells an end but not its cause, so the end is asked afterwards whether it was a
        // cancel.
        return end.Ending(true) == PipeEnding::Cancelled ? TryReadResult::Cancelled : TryReadResult::Ended;
    }

    // Exactly the library's classes: a caller's class derived from one may
    // read differently.
    bool ReadsThroughLibraryProtocol() const override {
        if (!protocol)
            return false;
        const IByteDataInputProtocol& chosen = *protocol;
        // Applied to a reference, typeid names the object's real class. A dynamic_cast would let
        // derived classes pass too.
        const std::type_info& type = typeid(chosen);
        return type == typeid(ByteDataInputDefaultProtocol) || type == typeid(ByteDataInputRawProtocol);
    }
};

} // namespace

// Makes the reading side of a DuplexPipe. MakePipe takes the protocol first, then the arguments of
// the InputPipe constructor that is wanted.
boost::intrusive_ptr<IByteDataInputEx> MakeInputPipe(std::unique_ptr<Platform::PipeChannel> channel,
                                                     std::unique_ptr<IByteDataInputProtocol> protocol) {
    return MakePipe<InputPipe>(std::move(protocol), std::move(channel));
}

DataInputPipe::DataInputPipe() = default;
DataInputPipe::~DataInputPipe() = default;

boost::intrusive_ptr<IByteDataInputEx> DataInputPipe::Create(const std::string& name,
                                                             std::unique_ptr<IByteDataInputProtocol> protocol,
                                                             bool isServer) {
    return MakePipe<InputPipe>(std::move(protocol), name, isServer, NoTimeout);
}

boost::intrusive_ptr<IByteDataInputEx> DataInputPipe::Create(const std::string& name,
                                                             std::unique_ptr<IByteDataInputProtocol> protocol,
                                                             bool isServer, std::chrono::milliseconds wait) {
    return MakePipe<InputPipe>(std::move(protocol), name, isServer, wait);
}

bool DataInputPipe::SetTimeout(IByteDataInput& pipe, std::chrono::milliseconds timeout) {
    return SetReadTimeoutOf(pipe, timeout);
}

boost::intrusive_ptr<IByteDataInputEx> DataInputPipe::Create(const std::string& name, bool isServer) {
    return Create(name, std::make_unique<ByteDataInputDefaultProtocol>(), isServer);
}

PipeEnding DataInputPipe::EndingOf(const IByteDataInput& pipe) {
    // The qualifier is needed: inside this class the plain name finds the one-argument member and
    // hides the namespace's function.
    return Core::EndingOf(pipe, true);
}

// An input without a wait handle gets kNoNativeHandle here, while TryRead throws for the same
// input, so a caller unsure of its input can ask this first.
NativeHandle DataInputPipe::WaitHandleOf(IByteDataInput& pipe) {
    auto* const ready = dynamic_cast<ReadyInput*>(&pipe);
    return ready ? ready->ReadWaitHandle() : kNoNativeHandle;
}

TryReadResult DataInputPipe::TryRead(IByteDataInput& pipe, std::uint8_t* buffer, std::uint64_t size,
                                     std::uint64_t& count) {
    auto* const ready = dynamic_cast<ReadyInput*>(&pipe);
    if (!ready)
        ORVANE_THROW_INVALID_ARGUMENT("TryRead needs an input pipe or a duplex pipe");
    return ready->TryReadNow(buffer, size, count);
}

// Has no parameter for ownership of the handle; CreateFromNative is the one that takes it.
boost::intrusive_ptr<IByteDataInputEx> DataInputPipe::Create(void* handle,
                                                             std::unique_ptr<IByteDataInputProtocol> protocol) {
    return MakePipe<InputPipe>(std::move(protocol), static_cast<HANDLE>(handle));
}

boost::intrusive_ptr<IByteDataInputEx> DataInputPipe::Create(const PipeName& name,
                                                             std::unique_ptr<IByteDataInputProtocol> protocol,
                                                             bool isServer, std::chrono::milliseconds wait) {
    return MakePipe<InputPipe>(std::move(protocol), name.text, isServer, wait, name.encoding);
}

boost::intrusive_ptr<IByteDataInputEx> DataInputPipe::Create(const PipeName& name, bool isServer) {
    return Create(name, std::make_unique<ByteDataInputDefaultProtocol>(), isServer);
}

boost::intrusive_ptr<IByteDataInputEx> DataInputPipe::CreateFromNative(
    NativeHandle handle, HandleOwnership ownership, std::unique_ptr<IByteDataInputProtocol> protocol) {
    // The pipeWords of the record above make messages name this pipe as they do one opened by
    // name.
    return MakePipe<InputPipe>(std::move(protocol),
                               PipeEnd::AroundNative(BOOST_CURRENT_LOCATION, handle, ownership, input.pipeWords));
}

boost::intrusive_ptr<IByteDataInputEx> DataInputPipe::CreateFromNative(NativeHandle handle, HandleOwnership ownership) {
    return CreateFromNative(handle, ownership, std::make_unique<ByteDataInputDefaultProtocol>());
}

} // namespace Core
} // namespace Orvane
