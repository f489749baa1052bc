#include <OrvaneIO/DataStdInput.h>

#include <OrvaneIO/ByteDataInputRawProtocol.h>
#include <OrvaneIO/DataInputPipe.h>

#include "Internal/PipeErrorRecord.h"
#include "Internal/StdHandleStream.h"
#include "Internal/TimeoutSetting.h"
#include "Internal/Throw.h"

#include <Basalt/CallStack.h>
#include <Basalt/Exception.h>

#include <boost/throw_exception.hpp>
#include <glog/logging.h>

namespace Orvane {
namespace Core {
namespace {

class StdInput final
    : public StdHandleStream<DataStdInput, IByteDataInput, DataInputPipe, ByteDataInputRawProtocol, STD_INPUT_HANDLE>,
      public ReadTimeoutSetting {
public:
    // A disk file never waits.
    void SetReadTimeout(std::chrono::milliseconds timeout) override {
        if (inner)
            DataInputPipe::SetTimeout(*inner, timeout);
    }

    std::uint64_t Read(std::uint8_t* buffer, std::uint64_t size) override {
        if (plainFile)
            return ReadFromFile(buffer, size);
        return inner->Read(buffer, size);
    }

private:
    // Ends as the inner pipe would: the end of the file gives 0 once, then
    // the stream is invalid.
    std::uint64_t ReadFromFile(std::uint8_t* buffer, std::uint64_t size) {
        if (fileEnded)
            BOOST_THROW_EXCEPTION(PipeClosedError());
        DWORD count = 0;
        const DWORD request = PipeIo::ChunkOf(size);
        if (!Platform::ReadSharedFile(handle, buffer, request, &count)) {
            const DWORD error = GetLastError();
            if (error != ERROR_HANDLE_EOF && error != ERROR_BROKEN_PIPE) {
                RecordPipeError(error);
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

    bool fileEnded = false;
};

} // namespace

DataStdInput::DataStdInput() = default;
DataStdInput::~DataStdInput() = default;

boost::intrusive_ptr<IByteDataInput> DataStdInput::Create(std::uint64_t& bufferSize) {
    return StdInput::Make<StdInput>(bufferSize);
}

bool DataStdInput::SetTimeout(IByteDataInput& stream, std::chrono::milliseconds timeout) {
    return SetReadTimeoutOf(stream, timeout);
}

} // namespace Core
} // namespace Orvane
