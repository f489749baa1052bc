#include <OrvaneIO/DataOutputFF.h>

#include "Internal/NullStream.h"

namespace Orvane {
namespace Core {
namespace {

// Write returns 0, not the size: nothing was written.
class NullOutput final : public NullStream<DataOutputFF> {
public:
    using NullStream::NullStream;

    std::uint64_t Write(const std::uint8_t*, std::uint64_t) override { return 0; }
    void SetSize(std::uint64_t) override {}
};

} // namespace

DataOutputFF::DataOutputFF() = default;
DataOutputFF::~DataOutputFF() = default;

boost::intrusive_ptr<IDataOutput> DataOutputFF::Create(const ioPath& path) {
    return new NullOutput(path);
}

} // namespace Core
} // namespace Orvane
