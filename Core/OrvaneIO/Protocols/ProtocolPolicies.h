#pragma once

// The two policies of the protocols, written once for both directions. Each
// protocol class's own source file defines its transfer over one of them,
// so that the ERROR line of an unbound protocol names that file.

#include <cstdint>

namespace Orvane {
namespace Core {
namespace Protocols {

template <class Stream, class Data>
using RawCall = bool (Stream::*)(Data, std::uint64_t, std::uint64_t*);

// Default: repeats raw transfers until the request is whole or one fails,
// and returns the bytes moved. One raw call even for a size of 0; a raw call
// that moves 0 bytes does not end the loop, only a failure or a complete
// request does.
template <class Stream, class Data>
std::uint64_t RepeatUntilWhole(Stream& stream, RawCall<Stream, Data> raw, Data data, std::uint64_t size) {
    std::uint64_t total = 0;
    do {
        std::uint64_t count = 0; // a failed raw call leaves it untouched
        if (!(stream.*raw)(data + total, size - total, &count))
            break;
        total += count;
    } while (total < size);
    return total;
}

// Raw: exactly one raw transfer. Its result is not needed: a failed raw call
// leaves the count at 0.
template <class Stream, class Data>
std::uint64_t ExactlyOnce(Stream& stream, RawCall<Stream, Data> raw, Data data, std::uint64_t size) {
    std::uint64_t count = 0;
    (stream.*raw)(data, size, &count);
    return count;
}

} // namespace Protocols
} // namespace Core
} // namespace Orvane
