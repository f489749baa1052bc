#include <OrvaneIO/DataInputPipe.h>

#include <OrvaneIO/ByteDataInputDefaultProtocol.h>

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

class InputPipe final : public RefCountedObject<DataInputPipe> {
public:
    InputPipe(const std::string& name, bool isServer) : connectPending(isServer), ownsHandle(true) {
        SetLastError(0);
        pipe = isServer ? PipeIo::CreateServer(name, PIPE_ACCESS_INBOUND) : PipeIo::OpenClient(name, GENERIC_READ);
        if (pipe == INVALID_HANDLE_VALUE) {
            const DWORD error = GetLastError();
            if (isServer)
                LOG(ERROR) << "Error " << error << " while creating the pipe " << name << ".";
            else
                LOG(ERROR) << "Error " << error << " while opening the pipe " << name << ".";
            BOOST_THROW_EXCEPTION(IOException() << TagCallStack(GetCallStack()));
        }
        if (const DWORD error = GetLastError())
            LOG(ERROR) << "Non fatal error " << error << " while creating the data input pipe " << name << ".";

        SetLastError(0);
        interruptEvent = PipeIo::CreateManualResetEvent();
        if (!interruptEvent)
            LOG(ERROR) << "Error " << GetLastError() << " while creating the interrupt event " << name << ".";
        if (const DWORD error = GetLastError())
            LOG(ERROR) << "Non fatal error " << error
                       << " while creating the the interrupt event when creating the data input pipe " << name << ".";

        SetLastError(0);
        overlapped.hEvent = PipeIo::CreateManualResetEvent();
        if (!overlapped.hEvent)
            LOG(ERROR) << "Error " << GetLastError() << " while creating the overlapped event " << name << ".";
        if (const DWORD error = GetLastError())
            LOG(ERROR) << "Non fatal error " << error
                       << " while creating the the overlapped event when creating the data input pipe " << name << ".";
        isPipe = true;
    }

    explicit InputPipe(HANDLE handle) : connectPending(false), pipe(handle), ownsHandle(false) {
        SetLastError(0);
        interruptEvent = PipeIo::CreateManualResetEvent();
        if (!interruptEvent)
            LOG(ERROR) << "Error " << GetLastError()
                       << " while creating the interrupt event when creating the data input pipe from handle.";
        if (const DWORD error = GetLastError())
            LOG(ERROR) << "Non fatal error " << error
                       << " while creating the the interrupt event when creating the data input pipe from handle.";

        SetLastError(0);
        overlapped.hEvent = PipeIo::CreateManualResetEvent();
        if (!overlapped.hEvent)
            LOG(ERROR) << "Error " << GetLastError()
                       << " while creating the overlapped event  when creating the data input pipe from handle.";
        if (const DWORD error = GetLastError())
            LOG(ERROR) << "Non fatal error " << error
                       << " while creating the the overlapped event when creating the data input pipe from handle.";
        isPipe = PipeIo::IsPipe(handle);
        if (PipeIo::IsDiskFile(handle)) {
            isDiskFile = true;
            fileOffset = PipeIo::CurrentOffset(handle);
        }
    }

    ~InputPipe() override {
        if (interruptEvent)
            SetEvent(interruptEvent);
        if (ownsHandle && pipe != INVALID_HANDLE_VALUE)
            CloseHandle(pipe);
        protocol.reset();
        PipeIo::CloseEvent(interruptEvent);
        PipeIo::CloseEvent(overlapped.hEvent);
    }

    void Bind(std::unique_ptr<IByteDataInputProtocol> chosen) {
        if (!chosen)
            return;
        chosen->SetByteDataInput(this);
        protocol = std::move(chosen);
    }

    std::uint64_t Read(std::uint8_t* buffer, std::uint64_t size) override {
        if (!protocol) {
            LOG(ERROR) << "Protocol not defined.";
            return 0;
        }
        return protocol->Read(buffer, size);
    }

    void Cancel() override { SetEvent(interruptEvent); }

    std::uint64_t GetBufferSize() override { return PipeIo::BufferSize; }

    bool ReadRaw(std::uint8_t* buffer, std::uint64_t size, std::uint64_t* bytesRead) override {
        if (pipe == INVALID_HANDLE_VALUE)
            ORVANE_THROW_INVALID_ARGUMENT("Pipe is invalid");
        DWORD count = 0;
        // A Cancel made before this point is forgotten.
        ResetEvent(interruptEvent);
        if (connectPending) {
            // A failure is only logged: the read that follows then ends by
            // the failure rules below.
            // A client that came and went before the connect (ERROR_NO_DATA)
            // is the ordinary end of the data, which the read then meets.
            const DWORD error = PipeIo::Connect(pipe, overlapped, interruptEvent);
            if (error == ERROR_NO_DATA)
                LOG(WARNING) << "Cannot connect the pipe, error " << error << ".";
            else if (error)
                LOG(ERROR) << "Cannot connect the pipe, error " << error << ".";
            connectPending = false;
        }

        SetLastError(0);
        PipeIo::Prepare(overlapped, fileOffset);
        const DWORD request = PipeIo::ChunkOf(size);
        if (!ReadFile(pipe, buffer, request, &count, &overlapped)) {
            const DWORD error = GetLastError();
            if (error != ERROR_IO_PENDING) {
                CancelIo(pipe);
                return Fail(error, Stage::Start);
            }
        }
        PipeIo::WaitForEither(interruptEvent, overlapped);
        SetLastError(0);
        if (!GetOverlappedResult(pipe, &overlapped, &count, FALSE))
            return Fail(GetLastError(), Stage::Completion);
        // A file or terminal given as a pipe ends with an empty read, not
        // with a broken pipe; without this a Default Read would spin on it.
        if (count == 0 && request != 0 && !isPipe)
            return Fail(ERROR_BROKEN_PIPE, Stage::Completion);
        if (isDiskFile)
            fileOffset += count;
        *bytesRead = count;
        return true;
    }

private:
    enum class Stage { Start, Completion };

    // Ends a failed transfer by its code: the expected ends close the pipe
    // and give false, anything else is thrown and leaves the pipe open. An
    // abort or an interrupted wait can only be met on completion.
    bool Fail(DWORD error, Stage stage) {
        const bool completion = stage == Stage::Completion;
        // A file, or a device or shell pipe under Wine, reports its end as
        // ERROR_HANDLE_EOF when read with an OVERLAPPED; a server whose
        // client left before the connect may see ERROR_NO_DATA.
        if (error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED || error == ERROR_HANDLE_EOF ||
            error == ERROR_NO_DATA) {
            LOG(WARNING) << "The pipe has been closed from the other side.";
            return Close();
        }
        if (error == ERROR_MORE_DATA) {
            LOG(WARNING) << "Message is longer than the size";
            return Close();
        }
        if (error == ERROR_PIPE_LISTENING) {
            LOG(WARNING) << "Other end of pipe is closed";
            return Close();
        }
        if (completion && error == ERROR_OPERATION_ABORTED) {
            LOG(WARNING) << "Operation aborted";
            return Close();
        }
        if (completion && error == ERROR_IO_INCOMPLETE) {
            // The wait ended on the interrupt event with the read in flight.
            LOG(WARNING) << "io was canceled";
            PipeIo::CancelAndReap(pipe, overlapped);
            return Close();
        }
        LOG(ERROR) << "Error " << error << " while reading from the pipe.";
        BOOST_THROW_EXCEPTION(IOException() << TagCallStack(GetCallStack()));
    }

    // Enters the invalid state. Only a handle this pipe owns is closed: a
    // shared one (duplex pipe, standard input) is closed by its owner.
    bool Close() {
        if (ownsHandle && !CloseHandle(pipe))
            LOG(ERROR) << "Cannot close the pipe, error " << GetLastError() << ".";
        pipe = INVALID_HANDLE_VALUE;
        return false;
    }

    std::unique_ptr<IByteDataInputProtocol> protocol;
    bool connectPending;
    HANDLE pipe;
    bool ownsHandle;
    OVERLAPPED overlapped{};
    HANDLE interruptEvent = nullptr;
    bool isPipe = true;
    // A disk file (a standard input redirected from one) is read at an
    // offset that this pipe carries forward.
    bool isDiskFile = false;
    std::uint64_t fileOffset = 0;
};

} // namespace

DataInputPipe::DataInputPipe() = default;
DataInputPipe::~DataInputPipe() = default;

boost::intrusive_ptr<IByteDataInputEx> DataInputPipe::Create(const std::string& name,
                                                             std::unique_ptr<IByteDataInputProtocol> protocol,
                                                             bool isServer) {
    boost::intrusive_ptr<InputPipe> pipe(new InputPipe(name, isServer));
    pipe->Bind(std::move(protocol));
    return pipe;
}

boost::intrusive_ptr<IByteDataInputEx> DataInputPipe::Create(const std::string& name, bool isServer) {
    return Create(name, std::make_unique<ByteDataInputDefaultProtocol>(), isServer);
}

boost::intrusive_ptr<IByteDataInputEx> DataInputPipe::Create(void* handle,
                                                             std::unique_ptr<IByteDataInputProtocol> protocol) {
    boost::intrusive_ptr<InputPipe> pipe(new InputPipe(static_cast<HANDLE>(handle)));
    pipe->Bind(std::move(protocol));
    return pipe;
}

} // namespace Core
} // namespace Orvane
