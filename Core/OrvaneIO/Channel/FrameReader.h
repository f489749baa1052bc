#pragma once

// The reader thread's side of the input: gathers a frame's length and
// payload from it. Only the reader thread uses a FrameSource; ReadDataSize
// (without a reader thread) uses Gather on the caller's thread.
//
//   reader's state  gathers              whole                  short or closed
//   Length          8 bytes              Payload; Ended on 0    Ended (WARNING when closed
//                                                               after some bytes came)
//   Payload         the length's bytes   Pending (the mailbox)  Ended, the frame dropped
//                                                               (WARNING when closed)
//
// A gather is whole once the bytes asked for have arrived, short when the
// input ends (a Read of 0) or the stop holds first, and closed when the
// input closed itself inside them.
//
// Where the input is one of the library's pipes reading through one of the
// library's own protocols, each read is one ReadRaw of what has arrived, up
// to one buffer, so that small frames that came together cost one read; the
// bytes past the frame wait in the Lookahead for the next one. A payload of
// a buffer or more is read straight into its place, in large transfers where
// the pipe offers them (LargeTransfers.h). Every other input is read for
// exactly the bytes a frame needs, through its Read: a caller's protocol, or
// a caller's own input, is used as the interface promises.

#include "../Internal/LargeTransfers.h"
#include "../Internal/LibraryProtocolInput.h"

#include <OrvaneIO/IByteDataInputEx.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace Orvane {
namespace Core {
namespace ChannelParts {

constexpr std::uint64_t kLengthBytes = 8;

inline void EncodeLength(std::uint64_t length, std::uint8_t (&bytes)[kLengthBytes]) {
    for (std::uint64_t i = 0; i < kLengthBytes; ++i)
        bytes[i] = static_cast<std::uint8_t>(length >> (8 * i));
}

inline std::uint64_t DecodeLength(const std::uint8_t (&bytes)[kLengthBytes]) {
    std::uint64_t length = 0;
    for (std::uint64_t i = 0; i < kLengthBytes; ++i)
        length |= static_cast<std::uint64_t>(bytes[i]) << (8 * i);
    return length;
}

// What a gather of bytes from the input came to.
struct Arrival {
    std::uint64_t count = 0;
    // The input has closed itself: a transfer failed, or a Read was refused
    // after a short count.
    bool closed = false;
};

// Reads until `size` bytes have arrived, the input ends (a Read of 0) or
// `stop` holds, so that inputs which return short counts still deliver
// whole frames. A pipe with a Default protocol reports its end as a short
// count and throws std::invalid_argument on the next Read; with `stop`
// given (the reader thread), that is taken for the end of the input.
// Without it (a caller's ReadDataSize) the exception reaches the caller.
template <class Stop>
Arrival Gather(IByteDataInput& input, std::uint8_t* buffer, std::uint64_t size, const Stop* stop) {
    Arrival arrival;
    bool lastWasShort = false;
    while (arrival.count < size && !(stop && (*stop)())) {
        std::uint64_t count = 0;
        try {
            count = input.Read(buffer + arrival.count, size - arrival.count);
        } catch (const std::invalid_argument&) {
            if (!stop || !lastWasShort)
                throw;
            arrival.closed = true;
            break;
        }
        if (count == 0)
            break;
        lastWasShort = count < size - arrival.count;
        arrival.count += std::min(count, size - arrival.count);
    }
    return arrival;
}

// Reads the 8 bytes of a frame's length into `length` through `gather`
// (bytes, size -> Arrival); a length cut short is no length at all (the
// arrival's count tells).
template <class GatherBytes>
Arrival ReadLength(const GatherBytes& gather, std::uint64_t& length) {
    std::uint8_t bytes[kLengthBytes] = {};
    const Arrival arrival = gather(bytes, kLengthBytes);
    if (arrival.count == kLengthBytes)
        length = DecodeLength(bytes);
    return arrival;
}

// The input's single transfers, where taking them instead of Read changes
// nothing but the count of calls; null otherwise.
inline IByteDataInputEx* RawTransfers(IByteDataInput& input) {
    const auto* library = dynamic_cast<const LibraryProtocolInput*>(&input);
    if (!library || !library->ReadsThroughLibraryProtocol())
        return nullptr;
    return dynamic_cast<IByteDataInputEx*>(&input);
}

// The bytes a raw read brought past the frame being read, from `begin` to
// `end`, on the reader thread's stack. The reader's while it reads a frame;
// lent to the mailbox, whose consumer that takes a pending message may take
// the next whole frame from here under its lock (Mailbox::PublishAhead).
struct Lookahead {
    static constexpr std::uint64_t kSize = 4096;

    // Whether a whole frame with a payload lies here; its length then goes
    // to `length`.
    bool HoldsWholeFrame(std::uint64_t& length) const {
        if (end - begin < kLengthBytes)
            return false;
        std::uint8_t bytes[kLengthBytes];
        std::memcpy(bytes, this->bytes + begin, kLengthBytes);
        length = DecodeLength(bytes);
        return length != 0 && length <= end - begin - kLengthBytes;
    }

    std::uint8_t bytes[kSize];
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
};

// Called as a gather (bytes, size -> Arrival); `stop` is looked at before
// each read of the input.
template <class Stop>
class FrameSource {
public:
    FrameSource(IByteDataInput& input, const Stop& stop)
        : input(input),
          raw(RawTransfers(input)),
          large(raw ? dynamic_cast<LargeInput*>(&input) : nullptr),
          stop(stop) {}
    FrameSource(const FrameSource&) = delete;
    FrameSource& operator=(const FrameSource&) = delete;

    Arrival operator()(std::uint8_t* buffer, std::uint64_t size) const {
        if (!raw)
            return Gather(input, buffer, size, &stop);
        Arrival arrival;
        while (arrival.count < size) {
            if (ahead.begin < ahead.end) {
                const std::uint64_t count = std::min<std::uint64_t>(ahead.end - ahead.begin, size - arrival.count);
                std::memcpy(buffer + arrival.count, ahead.bytes + ahead.begin, static_cast<std::size_t>(count));
                ahead.begin += count;
                arrival.count += count;
                continue;
            }
            if (stop())
                break;
            const std::uint64_t left = size - arrival.count;
            const bool direct = left >= Lookahead::kSize;
            std::uint64_t count = 0;
            // A failed transfer has closed the input.
            const bool read = direct ? (large ? large->ReadLarge(buffer + arrival.count, left, &count)
                                              : raw->ReadRaw(buffer + arrival.count, left, &count))
                                     : raw->ReadRaw(ahead.bytes, Lookahead::kSize, &count);
            if (!read) {
                arrival.closed = true;
                break;
            }
            if (direct) {
                arrival.count += std::min(count, left);
            } else {
                ahead.begin = 0;
                ahead.end = std::min(count, Lookahead::kSize);
            }
        }
        return arrival;
    }

    Lookahead& Ahead() const { return ahead; }

private:
    IByteDataInput& input;
    IByteDataInputEx* const raw;
    LargeInput* const large;
    const Stop& stop;
    mutable Lookahead ahead;
};

} // namespace ChannelParts
} // namespace Core
} // namespace Orvane
