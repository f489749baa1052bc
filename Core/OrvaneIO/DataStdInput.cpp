#include <OrvaneIO/DataStdInput.h>

#include <OrvaneIO/ByteDataInputRawProtocol.h>
#include <OrvaneIO/DataInputPipe.h>

#include "Internal/ObjectModel.h"
#include "Internal/PipeIo.h"

#include <glog/logging.h>

#include <memory>

namespace Orvane {
namespace Core {
namespace {

class StdInput final : public RefCountedObject<DataStdInput> {
public:
    StdInput() : handle(GetStdHandle(STD_INPUT_HANDLE)) {}

    // The inner pipe never closes the handle it was given, so the handle is
    // closed once, here.
    ~StdInput() override {
        input.reset();
        if (handle && handle != INVALID_HANDLE_VALUE)
            CloseHandle(handle);
    }

    bool HasHandle() const { return handle != nullptr; }

    std::uint64_t Attach() {
        boost::intrusive_ptr<IByteDataInputEx> pipe = DataInputPipe::Create(handle, std::make_unique<ByteDataInputRawProtocol>());
        const std::uint64_t bufferSize = pipe->GetBufferSize();
        input = pipe;
        return bufferSize;
    }

    std::uint64_t Read(std::uint8_t* buffer, std::uint64_t size) override {
        if (!input) {
            LOG(ERROR) << "Implementation IByteDataInputEx not defined";
            return 0;
        }
        return input->Read(buffer, size);
    }

private:
    boost::intrusive_ptr<IByteDataInput> input;
    HANDLE handle;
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
