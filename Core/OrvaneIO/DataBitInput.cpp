#include <OrvaneIO/DataBitInput.h>

#include "Internal/Throw.h"

#include <Basalt/Exception.h>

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

std::uint64_t DataBitInput::ReadBits(std::uint64_t count) {
    if (count > 64)
        ORVANE_THROW_INVALID_ARGUMENT("DataBitInput::ReadBits: count " + std::to_string(count) +
                                      " is above 64, the width of the result");
    std::uint64_t result = 0;
    std::uint64_t remaining = count;
    while (remaining != 0) {
        const std::uint64_t take = std::min(bitsLeft, remaining);
        remaining -= take;
        const std::uint64_t piece = ReadBitsInt(take);
        // take == 0 only fetches the next byte; remaining may be 64 then,
        // a shift the type has no room for.
        if (take != 0)
            result += piece << remaining;
    }
    return result;
}

void DataBitInput::SkipBitsToNextByte() {
    bitsLeft = 0;
}

std::uint8_t DataBitInput::ReadBitsInt(std::uint64_t count) {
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

} // namespace Core
} // namespace Orvane
