#include <OrvaneIO/DataStdOutput.h>

#include <OrvaneIO/ByteDataOutputRawProtocol.h>
#include <OrvaneIO/DataOutputPipe.h>

#include "Internal/ObjectModel.h"
#include "Internal/PipeIo.h"

#include <OrvanePlatform/StdHandles.h>

#include <Basalt/CallStack.h>
#include <Basalt/Exception.h>

#include <boost/throw_exception.hpp>
#include <glog/logging.h>

#include <memory>

namespace Orvane {
namespace Core {
namespace {

class StdOutput final : public RefCountedObject<DataStdOutput> {
public:
    StdOutput() : handle(GetStdHandle(STD_OUTPUT_HANDLE)) {}

    // The inner pipe never closes the handle it was given, so the handle is
    // closed once, here, and the standard slot is left on the null device
    // rather than on a value the next open may reuse.
    ~StdOutput() override {
        output.reset();
        if (handle && handle != INVALID_HANDLE_VALUE)
            Platform::ReleaseStdHandle(STD_OUTPUT_HANDLE, handle);
    }

    bool HasHandle() const { return handle != nullptr; }

    std::uint64_t Attach() {
        // A disk file is written through the handle's own file pointer, as a
        // printf or the parent's writes through the same handle are, so that
        // none of them overwrites another.
        if (Platform::HasSharedFilePointer(handle)) {
            plainFile = true;
            return PipeIo::BufferSize;
        }
        boost::intrusive_ptr<IByteDataOutputEx> pipe = DataOutputPipe::Create(handle, std::make_unique<ByteDataOutputRawProtocol>());
        const std::uint64_t bufferSize = pipe->GetBufferSize();
        output = pipe;
        return bufferSize;
    }

    std::uint64_t Write(const std::uint8_t* data, std::uint64_t size) override {
        if (plainFile) {
            DWORD count = 0;
            if (!WriteFile(handle, data, PipeIo::ChunkOf(size), &count, nullptr)) {
                LOG(ERROR) << "Error " << GetLastError() << " while writing to the pipe.";
                BOOST_THROW_EXCEPTION(IOException() << TagCallStack(GetCallStack()));
            }
            return count;
        }
        if (!output) {
            LOG(ERROR) << "Implementation IByteDataOutputEx not defined";
            return 0;
        }
        return output->Write(data, size);
    }

private:
    boost::intrusive_ptr<IByteDataOutput> output;
    HANDLE handle;
    bool plainFile = false;
};

} // namespace

DataStdOutput::DataStdOutput() = default;
DataStdOutput::~DataStdOutput() = default;

boost::intrusive_ptr<IByteDataOutput> DataStdOutput::Create(std::uint64_t& bufferSize) {
    boost::intrusive_ptr<StdOutput> stream(new StdOutput());
    if (!stream->HasHandle())
        return nullptr;
    bufferSize = stream->Attach();
    return stream;
}

} // namespace Core
} // namespace Orvane
