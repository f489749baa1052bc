#pragma once

// Offered by the library's input and output pipes: transfers of up to
// PipeIo::LargeRead and LargeWrite bytes, where ReadRaw and WriteRaw move
// one buffer.
// The channel takes them for its own frames, so that a large message costs
// a few system calls instead of one a buffer; the bytes on the wire are the
// same. ReadRaw, WriteRaw and the protocols keep their chunk for their own
// callers.

#include <cstdint>

namespace Orvane {
namespace Core {

class LargeInput {
public:
    // ReadRaw with the larger chunk: one transfer, the same results.
    virtual bool ReadLarge(std::uint8_t* buffer, std::uint64_t size, std::uint64_t* moved) = 0;

protected:
    ~LargeInput() = default;
};

class LargeOutput {
public:
    // Whether Write is the library's Default protocol, which WriteLarge
    // stands for.
    virtual bool WritesThroughDefaultProtocol() const = 0;
    // Write through the Default protocol with the larger chunk: the same
    // count, the same deadline for the whole request, the same errors.
    virtual std::uint64_t WriteLarge(const std::uint8_t* data, std::uint64_t size) = 0;

protected:
    ~LargeOutput() = default;
};

} // namespace Core
} // namespace Orvane
