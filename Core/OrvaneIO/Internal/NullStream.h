#pragma once

// What both null streams are: a path and no data. Size and position are 0
// and moving is ignored; each direction adds its own transfer, which moves
// nothing.

#include "ObjectModel.h"

#include <Basalt/ioPath.h>

#include <cstdint>

namespace Orvane {
namespace Core {

template <class Face>
class NullStream : public LockableObject<Face> {
public:
    explicit NullStream(const ioPath& path) : path(path) {}

    const ioPath& GetPath() override { return path; }
    std::uint64_t GetSize() override { return 0; }
    std::uint64_t GetPosition() override { return 0; }
    void SetPosition(std::uint64_t) override {}

private:
    const ioPath path;
};

} // namespace Core
} // namespace Orvane
