#include <OrvaneIO/DataStdOutput.h>

#include <OrvaneIO/ByteDataOutputRawProtocol.h>
#include <OrvaneIO/DataOutputPipe.h>

#include "Internal/PipeErrorRecord.h"
#include "Internal/StdHandleStream.h"
#include "Internal/TimeoutSetting.h"

#include <Basalt/CallStack.h>
#include <Basalt/Exception.h>

#include <boost/throw_exception.hpp>
#include <glog/logging.h>

namespace Orvane {
namespace Core {
namespace {

class StdOutput final : public StdHandleStream<DataStdOutput, IByteDataOutput, DataOutputPipe,
                                               ByteDataOutputRawProtocol, STD_OUTPUT_HANDLE>,
                        public WriteTimeoutSetting {
public:
    // A disk file never waits.
    void SetWriteTimeout(std::chrono::milliseconds timeout) override {
        if (inner)
            DataOutputPipe::SetTimeout(*inner, timeout);
    }

    std::uint64_t Write(const std::uint8_t* data, std::uint64_t size) override {
        if (plainFile) {
            DWORD count = 0;
            if (!Platform::WriteSharedFile(handle, data, PipeIo::ChunkOf(size), &count)) {
                const DWORD error = GetLastError();
                RecordPipeError(error);
                LOG(ERROR) << "Error " << error << " while writing to the pipe.";
                BOOST_THROW_EXCEPTION(IOException() << TagCallStack(GetCallStack()));
            }
            return count;
        }
        return inner->Write(data, size);
    }
};

} // namespace

DataStdOutput::DataStdOutput() = default;
DataStdOutput::~DataStdOutput() = default;

boost::intrusive_ptr<IByteDataOutput> DataStdOutput::Create(std::uint64_t& bufferSize) {
    return StdOutput::Make<StdOutput>(bufferSize);
}

bool DataStdOutput::SetTimeout(IByteDataOutput& stream, std::chrono::milliseconds timeout) {
    return SetWriteTimeoutOf(stream, timeout);
}

} // namespace Core
} // namespace Orvane
