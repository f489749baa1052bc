#pragma once

// The two policies of the protocols, written once for both directions, and
// the transfer every protocol class declares (the binding is its base's).
// The transfer is defined by a macro in each class's own source file, so
// that the ERROR line of an unbound protocol names that file.

#include <glog/logging.h>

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

#define ORVANE_DEFINE_PROTOCOL(Class, Transfer, Data, Stream, Raw, field, Policy) \
    std::uint64_t Class::Transfer(Data data, std::uint64_t size) {                \
        if (!field) {                                                             \
            LOG(ERROR) << "Implementation " #Stream " not defined";               \
            return 0;                                                             \
        }                                                                         \
        return Protocols::Policy(*field, &Stream::Raw, data, size);               \
    }

// A protocol class reading by `Policy` (RepeatUntilWhole or ExactlyOnce).
#define ORVANE_DEFINE_INPUT_PROTOCOL(Class, Policy) \
    ORVANE_DEFINE_PROTOCOL(Class, Read, std::uint8_t*, IByteDataInputEx, ReadRaw, stream, Policy)

// A protocol class writing by `Policy`.
#define ORVANE_DEFINE_OUTPUT_PROTOCOL(Class, Policy) \
    ORVANE_DEFINE_PROTOCOL(Class, Write, const std::uint8_t*, IByteDataOutputEx, WriteRaw, stream, Policy)
