#include <OrvaneIO/DataOutputString.h>

#include "Internal/ObjectModel.h"

#include <Basalt/Exception.h>

#include <boost/throw_exception.hpp>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace Orvane {
namespace Core {
namespace {

class StringOutput final : public LockableObject<DataOutputString> {
public:
    explicit StringOutput(std::string* data) : data(data) {}

    std::uint64_t Write(const std::uint8_t* bytes, std::uint64_t size) override {
        if (size > data->max_size() - std::min<std::uint64_t>(position, data->max_size()))
            throw std::length_error("DataOutputString: size beyond what a std::string can hold");
        const std::uint64_t end = position + size;
        // resize zero-fills; it also pads a gap the caller made by shortening
        // the string below the position. If it throws, nothing has changed.
        if (end > data->size())
            data->resize(CheckedLength(end));
        if (size != 0)
            std::memcpy(&(*data)[static_cast<std::size_t>(position)], bytes, static_cast<std::size_t>(size));
        position = end;
        return size;
    }

    const ioPath& GetPath() override { return path; }
    std::uint64_t GetSize() override { return data->size(); }

    void SetSize(std::uint64_t size) override {
        data->resize(CheckedLength(size));
        if (position > size)
            position = size;
    }

    std::uint64_t GetPosition() override { return position; }

    void SetPosition(std::uint64_t requested) override {
        if (requested > data->size())
            BOOST_THROW_EXCEPTION(IOException() << IOException::TagSeek(requested));
        position = requested;
    }

private:
    // A length the string cannot hold must fail as the string's own
    // length_error, not wrap around in the conversion to size_t.
    std::size_t CheckedLength(std::uint64_t length) const {
        if (length > data->max_size())
            throw std::length_error("DataOutputString: size beyond what a std::string can hold");
        return static_cast<std::size_t>(length);
    }

    std::string* const data;
    std::uint64_t position = 0;
    const ioPath path;
};

} // namespace

DataOutputString::DataOutputString() = default;
DataOutputString::~DataOutputString() = default;

boost::intrusive_ptr<IDataOutput> DataOutputString::Create(std::string* data) {
    return new StringOutput(data);
}

} // namespace Core
} // namespace Orvane
