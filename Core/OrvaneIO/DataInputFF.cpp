#include <OrvaneIO/DataInputFF.h>

#include "Internal/ObjectModel.h"

namespace Orvane {
namespace Core {
namespace {

class NullInput final : public LockableObject<DataInputFF> {
public:
    explicit NullInput(const ioPath& path) : path(path) {}

    std::uint64_t Read(std::uint8_t*, std::uint64_t) override { return 0; }
    const ioPath& GetPath() override { return path; }
    std::uint64_t GetSize() override { return 0; }
    std::uint64_t GetPosition() override { return 0; }
    void SetPosition(std::uint64_t) override {}

private:
    const ioPath path;
};

} // namespace

DataInputFF::DataInputFF() = default;
DataInputFF::~DataInputFF() = default;

boost::intrusive_ptr<IDataInput> DataInputFF::Create(const ioPath& path) {
    return new NullInput(path);
}

} // namespace Core
} // namespace Orvane
