/*
 * Serves reads from a block of bytes that belongs to the caller: it keeps the pointer and neither
 * copies nor frees the bytes, so the block has to outlive the input. Read and SetPosition move one
 * position, and a reader that takes the DirectBytes view gets a pointer to that same position.
 */
#include <OrvaneIO/DataInputMemory.h>

#include "Internal/DirectBytes.h"
#include "Internal/ObjectModel.h"

#include <Basalt/Exception.h>

#include <boost/throw_exception.hpp>

#include <algorithm>
#include <cstring>

namespace Orvane {
namespace Core {
namespace {

class MemoryInput final : public LockableObject<DataInputMemory>, public DirectInput {
public:
    MemoryInput(const std::uint8_t* data, std::uint64_t length) : data(data), length(length) {}

    std::uint64_t Read(std::uint8_t* buffer, std::uint64_t size) override {
        // Needs position at or below length, or the subtraction would wrap. With length 10 and
        // position 8, a request for 5 gives 2.
        const std::uint64_t count = std::min(size, length - position);
        if (count != 0)
            std::memcpy(buffer, data + position, static_cast<std::size_t>(count));
        position += count;
        return count;
    }

    const ioPath& GetPath() override { return path; }
    std::uint64_t GetSize() override { return length; }
    std::uint64_t GetPosition() override { return position; }

    void SetPosition(std::uint64_t requested) override {
        if (requested > length)
            BOOST_THROW_EXCEPTION(IOException() << IOException::TagSeek(requested));
        position = requested;
    }

    const DirectBytes* GetDirectBytes() override { return &direct; }

private:
    const std::uint8_t* const data;
    const std::uint64_t length;
    std::uint64_t position = 0;
    const ioPath path;
    // Declared after data and length, since members are initialized in that order and it copies
    // both.
    const DirectBytes direct{data, length, nullptr, &position};
};

} // namespace

DataInputMemory::DataInputMemory() = default;
DataInputMemory::~DataInputMemory() = default;

boost::intrusive_ptr<IDataInput> DataInputMemory::Create(const std::uint8_t* data, std::uint64_t size) {
    return new MemoryInput(data, size);
}

} // namespace Core
} // namespace Orvane
