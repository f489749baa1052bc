#include <OrvaneIO/DataInputString.h>

#include "Internal/DirectBytes.h"
#include "Internal/ObjectModel.h"

#include <Basalt/Exception.h>

#include <boost/throw_exception.hpp>

#include <algorithm>
#include <cstring>

namespace Orvane {
namespace Core {
namespace {

class StringInput final : public LockableObject<DataInputString>, public DirectInput {
public:
    explicit StringInput(const std::string* data) : data(data) {}

    std::uint64_t Read(std::uint8_t* buffer, std::uint64_t size) override {
        // The caller may have shortened the string below the position: then
        // there is nothing to read, and nothing outside the string is touched.
        const std::uint64_t length = data->size();
        if (position >= length)
            return 0;
        const std::uint64_t count = std::min(size, length - position);
        // A read of nothing may come without a buffer.
        if (count != 0)
            std::memcpy(buffer, data->data() + position, static_cast<std::size_t>(count));
        position += count;
        return count;
    }

    const ioPath& GetPath() override { return path; }
    std::uint64_t GetSize() override { return data->size(); }
    std::uint64_t GetPosition() override { return position; }

    void SetPosition(std::uint64_t requested) override {
        // The size itself is a valid position. A Read from there gives 0 until the string grows.
        if (requested > data->size())
            BOOST_THROW_EXCEPTION(IOException() << IOException::TagSeek(requested));
        position = requested;
    }

    const DirectBytes* GetDirectBytes() override { return &direct; }

private:
    const std::string* const data;
    std::uint64_t position = 0;
    const ioPath path;
    const DirectBytes direct{nullptr, 0, data, &position};
};

} // namespace

DataInputString::DataInputString() = default;
DataInputString::~DataInputString() = default;

boost::intrusive_ptr<IDataInput> DataInputString::Create(const std::string* data) {
    return new StringInput(data);
}

} // namespace Core
} // namespace Orvane
