#pragma once

#include <OrvaneIO/Export.h>
#include <OrvaneIO/IDataOutput.h>

#include <boost/intrusive_ptr.hpp>

#include <cstdint>

namespace Orvane {
namespace Core {

// Packs bit fields into bytes, most significant bit first, and writes each
// byte to a random-access output with a Write of 1 the moment it is full.
// What it writes reads back with DataBitInput field by field. Construct it
// directly over an output; it holds a reference to the output for its whole
// life. The destructor does not flush: call Flush to write a partial byte.
//
// Nothing is thrown of its own except std::invalid_argument for a count
// above 64 (nothing is written). Exceptions from the output's Write pass
// through, and then a caller can rely on this: the byte that Write was given
// stays pending, and the next WriteBits, WriteData or Flush writes it first
// (so a Flush once the output has recovered writes it, and nothing else);
// every bit appended before it is in the output or in that byte; the bits
// of the failing call after that byte were not appended (for WriteData: the
// rest of the byte that completed it, and the bytes after that one). A
// Write that returns less than 1 is not noticed.
class ORVANEIO_API DataBitOutput {
public:
    explicit DataBitOutput(const boost::intrusive_ptr<IDataOutput>& output);
    ~DataBitOutput();

    DataBitOutput(const DataBitOutput&) = delete;
    DataBitOutput& operator=(const DataBitOutput&) = delete;

    // Appends the low `count` bits of `value`, the highest first. A count
    // from 9 to 64 appends (count - 8) zero bits, then the 8 bits of value.
    void WriteBits(std::uint8_t value, std::uint64_t count);

    // Appends `size` whole bytes, each as WriteBits(byte, 8).
    void WriteData(const std::uint8_t* data, std::uint64_t size);

    // Writes a byte left pending by a Write that threw; else pads an
    // unfinished byte with zero bits and writes it; on a byte boundary it
    // writes nothing.
    void Flush();

private:
    boost::intrusive_ptr<IDataOutput> output;
    // The bits of the unfinished byte at its low end, the first one highest.
    std::uint8_t currentByte = 0;
    // How many bits currentByte can still take, 8 (empty) down to 1; 0 only
    // while a full byte whose Write threw is pending.
    std::uint64_t freeBits = 8;
};

} // namespace Core
} // namespace Orvane
