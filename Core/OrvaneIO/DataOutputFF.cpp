#include <OrvaneIO/DataOutputFF.h>

#include "Internal/ObjectModel.h"

namespace Orvane {
namespace Core {
namespace {

class NullOutput final : public LockableObject<DataOutputFF> {
public:
    explicit NullOutput(const ioPath& path) : path(path) {}

    std::uint64_t Write(const std::uint8_t*, std::uint64_t) override { return 0; }
    const ioPath& GetPath() override { return path; }
    std::uint64_t GetSize() override { return 0; }
    void SetSize(std::uint64_t) override {}
    std::uint64_t GetPosition() override { return 0; }
    void SetPosition(std::uint64_t) override {}

private:
    const ioPath path;
};

} // namespace

DataOutputFF::DataOutputFF() = default;
DataOutputFF::~DataOutputFF() = default;

boost::intrusive_ptr<IDataOutput> DataOutputFF::Create(const ioPath& path) {
    return new NullOutput(path);
}

} // namespace Core
} // namespace Orvane
