#pragma once

#include <OrvaneIO/Export.h>
#include <OrvaneIO/IDataInput.h>

#include <boost/intrusive_ptr.hpp>

#include <cstdint>

namespace Orvane {
namespace Core {

// Reads bit fields of 1 to 64 bits from a random-access input, most
// significant bit first, big-endian across bytes. It fetches one byte at a
// time with a Read of 1, only when a bit of it is needed, so the input's
// position is always just past the byte being read. Construct it directly
// over an input; it holds a reference to the input for its whole life.
//
// ReadBits throws IOException (no items besides the location) when the
// input gives no byte; the bits the failing call had taken are lost. A
// count above 64 throws std::invalid_argument and reads nothing.
class ORVANEIO_API DataBitInput {
public:
    explicit DataBitInput(const boost::intrusive_ptr<IDataInput>& input);
    ~DataBitInput();

    DataBitInput(const DataBitInput&) = delete;
    DataBitInput& operator=(const DataBitInput&) = delete;

    // The bits still readable: the unread bits of the current byte and every
    // byte from the input's position to its size.
    std::uint64_t BitsLeft() const;

    // The next `count` bits as a number, the first bit read the most
    // significant. ReadBits(0) returns 0 and touches nothing.
    std::uint64_t ReadBits(std::uint64_t count);

    // Drops the unread bits of the current byte; the input is not touched.
    void SkipBitsToNextByte();

private:
    std::uint8_t ReadBitsInt(std::uint64_t count);

    boost::intrusive_ptr<IDataInput> input;
    std::uint8_t currentByte = 0;
    // Unread bits of currentByte, 0 to 8; 0 means the next bit needs a fetch.
    std::uint64_t bitsLeft = 0;
};

} // namespace Core
} // namespace Orvane
