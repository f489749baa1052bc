#include <OrvaneIO/DataOutputPipe.h>

#include <OrvaneIO/ByteDataOutputDefaultProtocol.h>

#include "Internal/ObjectModel.h"
#include "Internal/PipeIo.h"
#include "Internal/Throw.h"

#include <Basalt/CallStack.h>
#include <Basalt/Exception.h>

#include <boost/throw_exception.hpp>
#include <glog/logging.h>

namespace Orvane {
namespace Core {
namespace {

class OutputPipe final : public RefCountedObject<DataOutputPipe> {
public:
    OutputPipe(const std::string& name, bool isServer) : ownsHandle(true), connectPending(isServer) {
        pipe = isServer ? PipeIo::CreateServer(name, PIPE_ACCESS_OUTBOUND)
                        : PipeIo::OpenClient(name, GENERIC_WRITE);
        if (pipe == INVALID_HANDLE_VALUE) {
            const DWORD error = GetLastError();
            if (isServer)
                LOG(ERROR) << "Error " << error << " while creating the pipe " << name << ".";
            else
                LOG(ERROR) << "Error " << error << " while opening the pipe " << name << ".";
            BOOST_THROW_EXCEPTION(IOException() << TagCallStack(GetCallStack()));
        }
        CreateEvents();
    }

    explicit OutputPipe(HANDLE handle) : pipe(handle), ownsHandle(false), connectPending(false) {
        CreateEvents();
        if (PipeIo::IsDiskFile(handle)) {
            isDiskFile = true;
            fileOffset = PipeIo::CurrentOffset(handle);
        }
    }

    ~OutputPipe() override {
        if (interruptEvent)
            SetEvent(interruptEvent);
        if (ownsHandle && pipe != INVALID_HANDLE_VALUE)
            CloseHandle(pipe);
        protocol.reset();
        PipeIo::CloseEvent(interruptEvent);
        PipeIo::CloseEvent(overlapped.hEvent);
    }

    void Bind(std::unique_ptr<IByteDataOutputProtocol> chosen) {
        if (!chosen)
            return;
        chosen->SetByteDataOutput(this);
        protocol = std::move(chosen);
    }

    std::uint64_t Write(const std::uint8_t* data, std::uint64_t size) override {
        if (!protocol) {
            LOG(ERROR) << "Protocol not defined.";
            return 0;
        }
        return protocol->Write(data, size);
    }

    void Cancel() override { SetEvent(interruptEvent); }

    std::uint64_t GetBufferSize() override { return PipeIo::BufferSize; }

    bool WriteRaw(const std::uint8_t* data, std::uint64_t size, std::uint64_t* bytesWritten) override {
        if (pipe == INVALID_HANDLE_VALUE)
            ORVANE_THROW_INVALID_ARGUMENT("Pipe is invalid");
        DWORD count = 0;
        // A Cancel made before this point is forgotten.
        ResetEvent(interruptEvent);
        if (connectPending) {
            connectPending = false;
            const DWORD error = PipeIo::Connect(pipe, overlapped, interruptEvent);
            // A client that came and went (ERROR_NO_DATA) is the ordinary
            // end, which the write then meets as a gone reader.
            if (error == ERROR_NO_DATA)
                LOG(WARNING) << "Cannot connect the pipe, error " << error << ".";
            else if (error)
                LOG(ERROR) << "Cannot connect the pipe, error " << error << ".";
            // Cancelled while waiting for the client: the write is cancelled.
            // Going on would meet a pipe without a client, throw, and leave a
            // server end that could never accept one.
            if (error == ERROR_IO_INCOMPLETE) {
                LOG(WARNING) << "io was canceled";
                return Close();
            }
        }

        SetLastError(0);
        PipeIo::Prepare(overlapped, fileOffset);
        if (!WriteFile(pipe, data, PipeIo::ChunkOf(size), &count, &overlapped)) {
            const DWORD error = GetLastError();
            if (error != ERROR_IO_PENDING) {
                CancelIo(pipe);
                return Fail(error, Stage::Start);
            }
        }
        PipeIo::WaitForEither(interruptEvent, overlapped);
        if (!GetOverlappedResult(pipe, &overlapped, &count, FALSE))
            return Fail(GetLastError(), Stage::Completion);
        if (isDiskFile)
            fileOffset += count;
        *bytesWritten = count;
        return true;
    }

private:
    void CreateEvents() {
        interruptEvent = PipeIo::CreateManualResetEvent();
        overlapped.hEvent = PipeIo::CreateManualResetEvent();
    }

    enum class Stage { Start, Completion };

    // Ends a failed transfer by its code: a gone reader closes the pipe and
    // gives false, anything else is thrown and leaves the pipe open. A gone
    // reader shows as ERROR_NO_DATA (or ERROR_PIPE_NOT_CONNECTED after a
    // disconnect) on Windows and from the POSIX layer, as well as
    // ERROR_BROKEN_PIPE.
    bool Fail(DWORD error, Stage stage) {
        if (error == ERROR_BROKEN_PIPE || error == ERROR_NO_DATA || error == ERROR_PIPE_NOT_CONNECTED) {
            LOG(WARNING) << "The pipe has been closed from the other side.";
            return Close();
        }
        if (error == ERROR_MORE_DATA) {
            LOG(WARNING) << "Message is longer than the size";
            return Close();
        }
        if (stage == Stage::Completion && error == ERROR_IO_INCOMPLETE) {
            // The wait ended on the interrupt event with the write in flight.
            LOG(WARNING) << "io was canceled";
            PipeIo::CancelAndReap(pipe, overlapped);
            return Close();
        }
        LOG(ERROR) << "Error " << error << " while writing to the pipe.";
        BOOST_THROW_EXCEPTION(IOException() << TagCallStack(GetCallStack()));
    }

    // Enters the invalid state. Only a handle this pipe owns is closed: a
    // shared one (duplex pipe, standard output) is closed by its owner.
    bool Close() {
        if (ownsHandle && !CloseHandle(pipe))
            LOG(ERROR) << "Cannot close the pipe, error " << GetLastError() << ".";
        pipe = INVALID_HANDLE_VALUE;
        return false;
    }

    std::unique_ptr<IByteDataOutputProtocol> protocol;
    HANDLE pipe;
    bool ownsHandle;
    bool connectPending;
    HANDLE interruptEvent = nullptr;
    OVERLAPPED overlapped{};
    // A disk file (a standard output redirected to one) is written at an
    // offset that this pipe carries forward; otherwise every write would
    // land on the file's first bytes.
    bool isDiskFile = false;
    std::uint64_t fileOffset = 0;
};

} // namespace

DataOutputPipe::DataOutputPipe() = default;
DataOutputPipe::~DataOutputPipe() = default;

boost::intrusive_ptr<IByteDataOutputEx> DataOutputPipe::Create(const std::string& name,
                                                               std::unique_ptr<IByteDataOutputProtocol> protocol,
                                                               bool isServer) {
    boost::intrusive_ptr<OutputPipe> pipe(new OutputPipe(name, isServer));
    pipe->Bind(std::move(protocol));
    return pipe;
}

boost::intrusive_ptr<IByteDataOutputEx> DataOutputPipe::Create(const std::string& name, bool isServer) {
    return Create(name, std::make_unique<ByteDataOutputDefaultProtocol>(), isServer);
}

boost::intrusive_ptr<IByteDataOutputEx> DataOutputPipe::Create(void* handle,
                                                               std::unique_ptr<IByteDataOutputProtocol> protocol) {
    boost::intrusive_ptr<OutputPipe> pipe(new OutputPipe(static_cast<HANDLE>(handle)));
    pipe->Bind(std::move(protocol));
    return pipe;
}

} // namespace Core
} // namespace Orvane
