#include <OrvaneIO/DataBitInput.h>

#include "Internal/DirectBytes.h"
#include "Internal/Throw.h"

#include <Basalt/Exception.h>

#include <boost/config.hpp>
#include <boost/throw_exception.hpp>

#include <cstring>
#include <string>

namespace Orvane {
namespace Core {

namespace {

// Out of line, so that building the text costs the hot path nothing.
BOOST_NOINLINE BOOST_NORETURN void RefuseCountAbove64(std::uint64_t count) {
    ORVANE_THROW_INVALID_ARGUMENT("DataBitInput::ReadBits: count " + std::to_string(count) +
                                  " is above 64, the width of the result");
}

} // namespace

DataBitInput::DataBitInput(const boost::intrusive_ptr<IDataInput>& input) : input(input) {
    if (DirectInput* const lender = dynamic_cast<DirectInput*>(input.get()))
        direct = lender->GetDirectBytes();
    if (direct != nullptr && direct->text == nullptr) {
        block = direct->block;
        blockLength = direct->blockLength;
        blockPosition = direct->position;
        if (blockLength >= 8)
            cursorEnd = (blockLength - 7) * 8;
    }
}

DataBitInput::~DataBitInput() = default;

std::uint64_t DataBitInput::BitsLeft() const {
    const std::uint64_t size = input->GetSize();
    const std::uint64_t position = input->GetPosition();
    // A position beyond the size (a file input moved past its end, a string
    // shortened under its input) leaves no whole bytes, not a wrapped count.
    const std::uint64_t wholeBytes = position < size ? size - position : 0;
    return wholeBytes * 8 + bitsLeft;
}

// The cursor from the input's position and bitsLeft, where the unread bits
// are those of the byte before that position; false where they are not
// (the caller moved the input inside a byte).
bool DataBitInput::EnterCursor() {
    const std::uint64_t at = *blockPosition;
    if (bitsLeft != 0 && (at == 0 || at > blockLength || block[at - 1] != currentByte))
        return false;
    cursor = at * 8 - bitsLeft;
    return true;
}

// Over a memory input, a field that the cursor does not take at once: the
// first, one near the end or above 56 bits, or one after a move of the input
// or a field read otherwise. It goes from the current byte, which always
// holds the reader's place, and the cursor is taken up again where it can.
std::uint64_t DataBitInput::ReadBitsFromBlock(std::uint64_t count) {
    if (count > 64)
        RefuseCountAbove64(count);
    cursor = kNoCursor;
    const std::uint64_t at = *blockPosition;
    const bool eightAhead = at <= blockLength && blockLength - at >= 8;
    if (count <= 56 && eightAhead && EnterCursor())
        return ReadBits(count);
    if (eightAhead)
        return TakeInPlace(count, block + at);
    return ReadBitsFetching(count);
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

// A field that needs bytes through the input's Read: the ones it reaches
// into, with one call.
std::uint64_t DataBitInput::ReadBitsFetching(std::uint64_t count) {
    if (count > 64)
        RefuseCountAbove64(count);
    const std::uint64_t fromBytes = count - bitsLeft;
    const std::uint64_t needed = (fromBytes + 7) / 8;
    const std::uint64_t head = currentByte & ((1u << bitsLeft) - 1u);
    std::uint8_t fetched[8] = {};
    const std::uint64_t got = input->Read(fetched, needed);
    if (got == needed) {
        const std::uint64_t word = LoadBigEndian(fetched);
        currentByte = fetched[needed - 1];
        bitsLeft = needed * 8 - fromBytes;
        return fromBytes == 64 ? word : (head << fromBytes) | (word >> (64 - fromBytes));
    }
    // More than asked is a broken input. Fewer: the ones that came, then a
    // byte at a time, so the end of the data shows at the byte where it is,
    // as one Read of 1 per byte would show it.
    if (got > needed) {
        bitsLeft = 0;
        BOOST_THROW_EXCEPTION(IOException());
    }
    std::uint64_t remaining = count;
    std::uint64_t result = 0;
    if (bitsLeft != 0) {
        remaining -= bitsLeft;
        result = head << remaining;
        bitsLeft = 0;
    }
    for (std::uint64_t i = 0; i < got; ++i) {
        remaining -= 8;
        result |= static_cast<std::uint64_t>(fetched[i]) << remaining;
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
    // To the next byte's start; a cursor not known stays so.
    cursor = (cursor + 7) / 8 * 8;
}

} // namespace Core
} // namespace Orvane
