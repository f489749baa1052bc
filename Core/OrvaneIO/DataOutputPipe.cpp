#include <OrvaneIO/DataOutputPipe.h>

#include <OrvaneIO/ByteDataOutputDefaultProtocol.h>

#include "Internal/LargeTransfers.h"
#include "Internal/PipeEnd.h"
#include "Internal/TimeoutSetting.h"
#include "Protocols/ProtocolPolicies.h"

#include <OrvanePlatform/StdHandles.h>

#include <typeinfo>

namespace Orvane {
namespace Core {
namespace {

// Only the ends both directions share: a write on a server end without its
// client is an error, and a write of nothing that moves nothing is no end.
const PipeEnd::Direction output = {
    "data output pipe", "writing to", Platform::PipeDirection::Outbound, nullptr, 0, false,
};

// Every location passed on is in this file, so that the pipe's log lines
// and exceptions name it.
class OutputPipe final : public PipeStream<DataOutputPipe, IByteDataOutputProtocol>,
                         public LargeOutput,
                         public WriteTimeoutSetting {
public:
    OutputPipe(const std::string& name, bool isServer, std::chrono::milliseconds wait,
               PipeNameEncoding encoding = PipeNameEncoding::Ansi)
        : PipeStream(BOOST_CURRENT_LOCATION, output, name, isServer, wait, encoding) {}
    explicit OutputPipe(HANDLE handle) : PipeStream(BOOST_CURRENT_LOCATION, output, handle) {}
    explicit OutputPipe(std::unique_ptr<Platform::PipeChannel> channel)
        : PipeStream(BOOST_CURRENT_LOCATION, output, std::move(channel)) {}

    std::uint64_t Write(const std::uint8_t* data, std::uint64_t size) override {
        if (!Served(BOOST_CURRENT_LOCATION))
            return 0;
        // A standard output's guard against SIGPIPE is raised once for all
        // the chunks of one Write, not around each.
        [[maybe_unused]] const Platform::SigpipeHold hold;
        const PipeEnd::Call call(end);
        return protocol->Write(data, size);
    }

    void SetWriteTimeout(std::chrono::milliseconds timeout) override { SetTimeout(timeout); }

    bool WriteRaw(const std::uint8_t* data, std::uint64_t size, std::uint64_t* moved) override {
        return end.Write(BOOST_CURRENT_LOCATION, data, size, moved);
    }

    // Exactly the library's class: a caller's class derived from it may
    // write differently.
    bool WritesThroughDefaultProtocol() const override {
        if (!protocol)
            return false;
        const IByteDataOutputProtocol& chosen = *protocol;
        return typeid(chosen) == typeid(ByteDataOutputDefaultProtocol);
    }

    // As Write, with the Default protocol's loop over larger transfers.
    std::uint64_t WriteLarge(const std::uint8_t* data, std::uint64_t size) override {
        [[maybe_unused]] const Platform::SigpipeHold hold;
        const PipeEnd::Call call(end);
        return Protocols::RepeatUntilWhole(*this, &OutputPipe::WriteLargeRaw, data, size);
    }

private:
    bool WriteLargeRaw(const std::uint8_t* data, std::uint64_t size, std::uint64_t* moved) {
        return end.Write(BOOST_CURRENT_LOCATION, data, size, moved, PipeIo::LargeWrite);
    }
};

} // namespace

boost::intrusive_ptr<IByteDataOutputEx> MakeOutputPipe(std::unique_ptr<Platform::PipeChannel> channel,
                                                       std::unique_ptr<IByteDataOutputProtocol> protocol) {
    return MakePipe<OutputPipe>(std::move(protocol), std::move(channel));
}

DataOutputPipe::DataOutputPipe() = default;
DataOutputPipe::~DataOutputPipe() = default;

boost::intrusive_ptr<IByteDataOutputEx> DataOutputPipe::Create(const std::string& name,
                                                               std::unique_ptr<IByteDataOutputProtocol> protocol,
                                                               bool isServer) {
    return MakePipe<OutputPipe>(std::move(protocol), name, isServer, NoTimeout);
}

boost::intrusive_ptr<IByteDataOutputEx> DataOutputPipe::Create(const std::string& name,
                                                               std::unique_ptr<IByteDataOutputProtocol> protocol,
                                                               bool isServer, std::chrono::milliseconds wait) {
    return MakePipe<OutputPipe>(std::move(protocol), name, isServer, wait);
}

bool DataOutputPipe::SetTimeout(IByteDataOutput& pipe, std::chrono::milliseconds timeout) {
    return SetWriteTimeoutOf(pipe, timeout);
}

boost::intrusive_ptr<IByteDataOutputEx> DataOutputPipe::Create(const std::string& name, bool isServer) {
    return Create(name, std::make_unique<ByteDataOutputDefaultProtocol>(), isServer);
}

PipeEnding DataOutputPipe::EndingOf(const IByteDataOutput& pipe) {
    return Core::EndingOf(pipe, false);
}

boost::intrusive_ptr<IByteDataOutputEx> DataOutputPipe::Create(void* handle,
                                                               std::unique_ptr<IByteDataOutputProtocol> protocol) {
    return MakePipe<OutputPipe>(std::move(protocol), static_cast<HANDLE>(handle));
}

boost::intrusive_ptr<IByteDataOutputEx> DataOutputPipe::Create(const PipeName& name,
                                                               std::unique_ptr<IByteDataOutputProtocol> protocol,
                                                               bool isServer, std::chrono::milliseconds wait) {
    return MakePipe<OutputPipe>(std::move(protocol), name.text, isServer, wait, name.encoding);
}

boost::intrusive_ptr<IByteDataOutputEx> DataOutputPipe::Create(const PipeName& name, bool isServer) {
    return Create(name, std::make_unique<ByteDataOutputDefaultProtocol>(), isServer);
}

boost::intrusive_ptr<IByteDataOutputEx> DataOutputPipe::CreateFromNative(
    NativeHandle handle, HandleOwnership ownership, std::unique_ptr<IByteDataOutputProtocol> protocol) {
    return MakePipe<OutputPipe>(std::move(protocol),
                                PipeEnd::AroundNative(BOOST_CURRENT_LOCATION, handle, ownership, output.pipeWords));
}

boost::intrusive_ptr<IByteDataOutputEx> DataOutputPipe::CreateFromNative(NativeHandle handle,
                                                                         HandleOwnership ownership) {
    return CreateFromNative(handle, ownership, std::make_unique<ByteDataOutputDefaultProtocol>());
}

} // namespace Core
} // namespace Orvane
