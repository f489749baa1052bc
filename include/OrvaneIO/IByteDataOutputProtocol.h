#pragma once

#include <OrvaneIO/Export.h>

#include <cstdint>

namespace Orvane {
namespace Core {

class IByteDataOutputEx;

// A policy that turns one Write into raw transfers of the bound stream. Not
// reference counted: a stream owns its protocol through std::unique_ptr, and
// the protocol keeps a plain pointer back to the stream.
class ORVANEIO_API IByteDataOutputProtocol {
public:
    virtual ~IByteDataOutputProtocol();
    // Sends `data` to the bound stream; returns the bytes accepted.
    virtual std::uint64_t Write(const std::uint8_t* data, std::uint64_t size) = 0;
    // Binds to `output` (null unbinds), replacing any earlier binding.
    virtual void SetByteDataOutput(IByteDataOutputEx* output) = 0;
};

} // namespace Core
} // namespace Orvane
