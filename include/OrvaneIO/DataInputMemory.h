#pragma once

#include <OrvaneIO/IDataInput.h>

#include <boost/intrusive_ptr.hpp>

#include <cstdint>

namespace Orvane {
namespace Core {

// Reads a block of memory that the caller keeps alive and unchanged for the
// stream's life; nothing is copied. Read returns fewer bytes than asked at
// the end and then 0; SetPosition past the size throws IOException with
// IOException::TagSeek and leaves the position.
class ORVANEIO_API DataInputMemory : public IDataInput {
public:
    // `data` may be null when `size` is 0. Neither is checked.
    static boost::intrusive_ptr<IDataInput> Create(const std::uint8_t* data, std::uint64_t size);

protected:
    DataInputMemory();
    ~DataInputMemory() override;
};

} // namespace Core
} // namespace Orvane
