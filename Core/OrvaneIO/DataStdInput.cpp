#include <OrvaneIO/DataStdInput.h>

#include <OrvaneIO/ByteDataInputRawProtocol.h>
#include <OrvaneIO/DataInputPipe.h>

#include "Internal/ObjectModel.h"
#include "Internal/PipeIo.h"
#include "Internal/Throw.h"

#include <OrvanePlatform/StdHandles.h>

#include <Basalt/CallStack.h>
#include <Basalt/Exception.h>

#include <boost/throw_exception.hpp>
#include <glog/logging.h>

#include <memory>

namespace Orvane {
namespace Core {
namespace {

class StdInput final : public RefCountedObject<DataStdInput> {
public:
    StdInput() : handle(GetStdHandle(STD_INPUT_HANDLE)) {}

    // The inner pipe never closes the handle it was given, so the handle is
    // closed once, here, and the standard slot is left on the null device
    // rather than on a value the next open may reuse.
    ~StdInput() override {
        input.reset();
        if (handle && handle != INVALID_HANDLE_VALUE)
            Platform::ReleaseStdHandle(STD_INPUT_HANDLE, handle);
    }

    bool HasHandle() const { return handle != nullptr; }

    std::uint64_t Attach() {
        // A disk file is read through the handle's own file pointer, which
        // the parent and this process's C runtime share.
        if (Platform::HasSharedFilePointer(handle)) {
            plainFile = true;
            return PipeIo::BufferSize;
        }
        boost::intrusive_ptr<IByteDataInputEx> pipe = DataInputPipe::Create(handle, std::make_unique<ByteDataInputRawProtocol>());
        const std::uint64_t bufferSize = pipe->GetBufferSize();
        input = pipe;
        return bufferSize;
    }

    std::uint64_t Read(std::uint8_t* buffer, std::uint64_t size) override {
        if (plainFile)
            return ReadFromFile(buffer, size);
        if (!input) {
            LOG(ERROR) << "Implementation IByteDataInputEx not defined";
            return 0;
        }
        return input->Read(buffer, size);
    }

private:
    // Ends as the inner pipe would: the end of the file gives 0 once, then
    // the stream is invalid.
    std::uint64_t ReadFromFile(std::uint8_t* buffer, std::uint64_t size) {
        if (fileEnded)
            ORVANE_THROW_INVALID_ARGUMENT("Pipe is invalid");
        DWORD count = 0;
        const DWORD request = PipeIo::ChunkOf(size);
        if (!ReadFile(handle, buffer, request, &count, nullptr)) {
            const DWORD error = GetLastError();
            if (error != ERROR_HANDLE_EOF && error != ERROR_BROKEN_PIPE) {
                LOG(ERROR) << "Error " << error << " while reading from the pipe.";
                BOOST_THROW_EXCEPTION(IOException() << TagCallStack(GetCallStack()));
            }
            count = 0;
        }
        if (count == 0 && request != 0) {
            LOG(WARNING) << "The pipe has been closed from the other side.";
            fileEnded = true;
        }
        return count;
    }

    boost::intrusive_ptr<IByteDataInput> input;
    HANDLE handle;
    bool plainFile = false;
    bool fileEnded = false;
};

} // namespace

DataStdInput::DataStdInput() = default;
DataStdInput::~DataStdInput() = default;

boost::intrusive_ptr<IByteDataInput> DataStdInput::Create(std::uint64_t& bufferSize) {
    boost::intrusive_ptr<StdInput> stream(new StdInput());
    if (!stream->HasHandle())
        return nullptr;
    bufferSize = stream->Attach();
    return stream;
}

} // namespace Core
} // namespace Orvane
