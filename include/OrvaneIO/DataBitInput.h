#pragma once

#include <OrvaneIO/Export.h>
#include <OrvaneIO/IDataInput.h>

#include <boost/intrusive_ptr.hpp>

#include <cstdint>
#include <cstring>
#include <string>

namespace Orvane {
namespace Core {

// The bytes that this library's memory and string inputs hold for their
// whole life, lent to the bit reader so that it takes them in place and
// moves the input's position as a Read of them would. Filled by those
// inputs only.
struct DirectBytes {
    // A block of fixed length, or else a string read afresh at each use,
    // since its owner may change it between reads.
    const std::uint8_t* block = nullptr;
    std::uint64_t blockLength = 0;
    const std::string* text = nullptr;
    // The input's own position.
    std::uint64_t* position = nullptr;
};

// Reads bit fields of 1 to 64 bits from a random-access input, most
// significant bit first, big-endian across bytes. It fetches a byte only
// when a bit of it is needed, the bytes of one field with one Read (from
// this library's memory and string inputs it takes them in place), so the
// input's position is always just past the byte being read. Construct it
// directly over an input; it holds a reference to the input for its whole
// life.
//
// Over a memory input it also counts the bits taken from the start of the
// memory, while the input stays where the last field left it, so that a
// field waits for the one before only through that count, not through the
// sums over the input's position and the unread bits. A move of the input
// by the caller, a field near the end or above 56 bits and a skip go
// through the current byte as ever, and the count is taken up after.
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
    std::uint64_t ReadBits(std::uint64_t count) {
        // Inline, so that a field within the current byte, or within bytes
        // lent in place, costs no call.
        if (count <= bitsLeft) {
            bitsLeft -= count;
            cursor += count;
            return (static_cast<std::uint64_t>(currentByte) >> bitsLeft) & ((1u << count) - 1u);
        }
        if (block != nullptr) {
            // The input's position, looked at only to see that nobody moved
            // it: the field is found from the cursor.
            const std::uint64_t at = cursor;
            if (count <= 56 && at < cursorEnd && (at + 7) / 8 == *blockPosition) {
                const std::uint64_t word = LoadBigEndian(block + at / 8) << (at % 8);
                const std::uint64_t next = at + count;
                cursor = next;
                *blockPosition = (next + 7) / 8;
                currentByte = block[next / 8];
                bitsLeft = (0 - next) % 8;
                return word >> (64 - count);
            }
            return ReadBitsFromBlock(count);
        }
        if (direct != nullptr && count <= 64) {
            const std::string* const text = direct->text;
            const std::uint8_t* const data = text ? reinterpret_cast<const std::uint8_t*>(text->data()) : direct->block;
            const std::uint64_t length = text ? text->size() : direct->blockLength;
            const std::uint64_t at = *direct->position;
            // Eight bytes to load at once; nearer the end, through Read.
            if (at <= length && length - at >= 8)
                return TakeInPlace(count, data + at);
        }
        return ReadBitsFetching(count);
    }

    // Drops the unread bits of the current byte; the input is not touched.
    void SkipBitsToNextByte();

private:
    std::uint8_t ReadBitsInt(std::uint64_t count);
    std::uint64_t ReadBitsFetching(std::uint64_t count);
    std::uint64_t ReadBitsFromBlock(std::uint64_t count);
    bool EnterCursor();

    // Eight bytes as one number, the first the most significant.
    static std::uint64_t LoadBigEndian(const std::uint8_t* bytes) {
#if defined(__GNUC__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        std::uint64_t word;
        std::memcpy(&word, bytes, sizeof word);
        return __builtin_bswap64(word);
#else
        std::uint64_t word = 0;
        for (int i = 0; i < 8; ++i)
            word = (word << 8) | bytes[i];
        return word;
#endif
    }

    // The rest of the current byte, then the whole bytes the field reaches
    // into, from `next`, the input's next byte, of which eight are there.
    // The input moves past those bytes and no further, so it stays just past
    // the byte being read.
    std::uint64_t TakeInPlace(std::uint64_t count, const std::uint8_t* next) {
        const std::uint64_t fromBytes = count - bitsLeft;
        const std::uint64_t needed = (fromBytes + 7) / 8;
        const std::uint64_t head = currentByte & ((1u << bitsLeft) - 1u);
        const std::uint64_t word = LoadBigEndian(next);
        *direct->position += needed;
        currentByte = next[needed - 1];
        bitsLeft = needed * 8 - fromBytes;
        return fromBytes == 64 ? word : (head << fromBytes) | (word >> (64 - fromBytes));
    }

    boost::intrusive_ptr<IDataInput> input;
    std::uint8_t currentByte = 0;
    // Unread bits of currentByte, 0 to 8; 0 means the next bit needs a fetch.
    std::uint64_t bitsLeft = 0;
    // The input's bytes in place, when it has them; null otherwise.
    const DirectBytes* direct = nullptr;
    // A memory input's bytes and position (from `direct`); null otherwise.
    const std::uint8_t* block = nullptr;
    std::uint64_t blockLength = 0;
    std::uint64_t* blockPosition = nullptr;
    // The cursors below it have eight bytes from their byte on: none in a
    // block of fewer, and never kNoCursor.
    std::uint64_t cursorEnd = 0;
    // Over a memory input, the bits taken from its start, beside
    // currentByte and bitsLeft, which stay right; kNoCursor or above while
    // not known, whose bytes never match the input's position.
    static constexpr std::uint64_t kNoCursor = std::uint64_t(1) << 63;
    std::uint64_t cursor = kNoCursor;
};

} // namespace Core
} // namespace Orvane
