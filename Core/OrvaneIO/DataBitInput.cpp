#include <OrvaneIO/DataBitInput.h>

#include "Internal/Throw.h"

#include <Basalt/Exception.h>

#include <boost/config.hpp>
#include <boost/throw_exception.hpp>

#include <algorithm>
#include <string>

namespace Orvane {
namespace Core {

DataBitInput::DataBitInput(const boost::intrusive_ptr<IDataInput>& input) : input(input) {}

DataBitInput::~DataBitInput() = default;

std::uint64_t DataBitInput::BitsLeft() const {
    const std::uint64_t size = input->GetSize();
    const std::uint64_t position = input->GetPosition();
    // A position beyond the size (a file input moved past its end, a string
    // shortened under its input) leaves no whole bytes, not a wrapped count.
    const std::uint64_t wholeBytes = position < size ? size - position : 0;
    return wholeBytes * 8 + bitsLeft;
}

// Inline and used in this file only: an exported function could be
// interposed, so the compiler would keep a call per field.
inline std::uint8_t DataBitInput::ReadBitsInt(std::uint64_t count) {
    if (count > 8)
        BOOST_THROW_EXCEPTION(IOException());
    if (bitsLeft == 0) {
        if (input->Read(&currentByte, 1) != 1)
            BOOST_THROW_EXCEPTION(IOException());
        bitsLeft = 8;
    }
    bitsLeft -= count;
    const unsigned mask = (1u << count) - 1u;
    return static_cast<std::uint8_t>((static_cast<unsigned>(currentByte) >> bitsLeft) & mask);
}

namespace {

// Out of line, so that building the text costs the hot path nothing.
BOOST_NOINLINE BOOST_NORETURN void RefuseCountAbove64(std::uint64_t count) {
    ORVANE_THROW_INVALID_ARGUMENT("DataBitInput::ReadBits: count " + std::to_string(count) +
                                  " is above 64, the width of the result");
}

} // namespace

std::uint64_t DataBitInput::ReadBits(std::uint64_t count) {
    if (count > 64)
        RefuseCountAbove64(count);
    if (count == 0)
        return 0;
    // The common short field that lies within the current byte.
    if (count <= bitsLeft)
        return ReadBitsInt(count);
    // The rest of the current byte, then whole bytes, then the head of the
    // last one, each placed below the pieces before it (big-endian). A step
    // with no bits left fetches its byte first, so each byte is fetched only
    // when one of its bits is taken.
    std::uint64_t remaining = count;
    std::uint64_t result = 0;
    if (bitsLeft != 0) {
        remaining -= bitsLeft;
        result = static_cast<std::uint64_t>(ReadBitsInt(bitsLeft)) << remaining;
    }
    while (remaining >= 8) {
        remaining -= 8;
        result |= static_cast<std::uint64_t>(ReadBitsInt(8)) << remaining;
    }
    if (remaining != 0)
        result |= ReadBitsInt(remaining);
    return result;
}

void DataBitInput::SkipBitsToNextByte() {
    bitsLeft = 0;
}

} // namespace Core
} // namespace Orvane
