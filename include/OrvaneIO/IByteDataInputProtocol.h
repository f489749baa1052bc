#pragma once

#include <OrvaneIO/Export.h>

#include <cstdint>

namespace Orvane {
namespace Core {

class IByteDataInputEx;

// A policy that turns one Read into raw transfers of the bound stream. Not
// reference counted: a stream owns its protocol through std::unique_ptr, and
// the protocol keeps a plain pointer back to the stream.
class ORVANEIO_API IByteDataInputProtocol {
public:
    virtual ~IByteDataInputProtocol();
    // Fills `buffer` from the bound stream; returns the bytes placed there.
    virtual std::uint64_t Read(std::uint8_t* buffer, std::uint64_t size) = 0;
    // Binds to `input` (null unbinds), replacing any earlier binding.
    virtual void SetByteDataInput(IByteDataInputEx* input) = 0;
};

} // namespace Core
} // namespace Orvane
