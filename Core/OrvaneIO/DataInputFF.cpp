/*
 * Provides an input that holds no data: Read returns 0 and leaves the buffer untouched, so a
 * caller finds the end on its first read.
 */
#include <OrvaneIO/DataInputFF.h>

#include "Internal/NullStream.h"

namespace Orvane {
namespace Core {
namespace {

class NullInput final : public NullStream<DataInputFF> {
public:
    using NullStream::NullStream;

    std::uint64_t Read(std::uint8_t*, std::uint64_t) override { return 0; }
};

} // namespace

DataInputFF::DataInputFF() = default;
DataInputFF::~DataInputFF() = default;

boost::intrusive_ptr<IDataInput> DataInputFF::Create(const ioPath& path) {
    return new NullInput(path);
}

} // namespace Core
} // namespace Orvane
