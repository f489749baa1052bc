#include <OrvaneIO/DataBitOutput.h>

#include "Internal/Throw.h"

#include <boost/config.hpp>

#include <algorithm>
#include <string>

namespace Orvane {
namespace Core {

DataBitOutput::DataBitOutput(const boost::intrusive_ptr<IDataOutput>& output) : output(output) {}

DataBitOutput::~DataBitOutput() = default;

namespace {

// The packing loop, shared by the three operations. Not a call of the
// exported WriteBits, which the compiler could not inline into WriteData.
inline void AppendBits(IDataOutput& output, std::uint8_t& currentByte, std::uint64_t& freeBits, std::uint8_t value,
                       std::uint64_t count) {
    // With freeBits 0 (a byte whose Write threw) the first pass takes no
    // bits and writes that byte again.
    while (count != 0) {
        const std::uint64_t n = std::min(count, freeBits);
        const std::uint64_t shift = count - n;
        // The value is a number: the positions above its 8 bits are zeros.
        const unsigned piece = shift >= 8 ? 0u : (static_cast<unsigned>(value) >> shift) & ((1u << n) - 1u);
        count -= n;
        freeBits -= n;
        currentByte = static_cast<std::uint8_t>((static_cast<unsigned>(currentByte) << n) | piece);
        if (freeBits == 0) {
            output.Write(&currentByte, 1);
            freeBits = 8;
            currentByte = 0;
        }
    }
}

BOOST_NOINLINE BOOST_NORETURN void RefuseCountAbove64(std::uint64_t count) {
    ORVANE_THROW_INVALID_ARGUMENT("DataBitOutput::WriteBits: count " + std::to_string(count) + " is above 64");
}

} // namespace

// Called once a field, its short path a few dozen bytes: it starts a cache
// line, since the same code placed 16 bytes into one ran at less than half
// the speed (BM_WriteBits3, after a change elsewhere in the library moved
// it).
#if defined(__GNUC__)
__attribute__((aligned(64)))
#endif
void DataBitOutput::WriteBits(std::uint8_t value, std::uint64_t count) {
    if (count > 64)
        RefuseCountAbove64(count);
    AppendBits(*output, currentByte, freeBits, value, count);
}

void DataBitOutput::WriteData(const std::uint8_t* data, std::uint64_t size) {
    for (std::uint64_t i = 0; i < size; ++i)
        AppendBits(*output, currentByte, freeBits, data[i], 8);
}

void DataBitOutput::Flush() {
    // A full byte whose Write threw goes out first; nothing is pending after it.
    if (freeBits == 0) {
        output->Write(&currentByte, 1);
        freeBits = 8;
        currentByte = 0;
    } else if (freeBits != 8) {
        AppendBits(*output, currentByte, freeBits, 0, freeBits);
    }
}

} // namespace Core
} // namespace Orvane
