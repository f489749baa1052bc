#pragma once

// What the C interface's pipe calls share: the protocol argument, times,
// and the two handles of a duplex pipe.

#include "Handles.h"

#include <OrvaneIO/ByteDataInputDefaultProtocol.h>
#include <OrvaneIO/ByteDataInputRawProtocol.h>
#include <OrvaneIO/ByteDataOutputDefaultProtocol.h>
#include <OrvaneIO/ByteDataOutputRawProtocol.h>
#include <OrvaneIO/IByteDataInputOutput.h>
#include <OrvaneIO/Timeout.h>

#include <chrono>
#include <memory>

namespace Orvane {
namespace Core {
namespace CApi {

inline bool KnownProtocol(int protocol) {
    return protocol == ORVANE_PROTOCOL_DEFAULT || protocol == ORVANE_PROTOCOL_RAW;
}

inline Ends EndsOf(int protocol) {
    return protocol == ORVANE_PROTOCOL_RAW ? Ends::ZeroCount : Ends::ShortCount;
}

inline std::unique_ptr<IByteDataInputProtocol> InputProtocol(int protocol) {
    if (protocol == ORVANE_PROTOCOL_RAW)
        return std::make_unique<ByteDataInputRawProtocol>();
    return std::make_unique<ByteDataInputDefaultProtocol>();
}

inline std::unique_ptr<IByteDataOutputProtocol> OutputProtocol(int protocol) {
    if (protocol == ORVANE_PROTOCOL_RAW)
        return std::make_unique<ByteDataOutputRawProtocol>();
    return std::make_unique<ByteDataOutputDefaultProtocol>();
}

inline int BadProtocol(const char* function) {
    return Fail(ORVANE_E_INVALID_ARGUMENT, function, nullptr, "the protocol is neither Default nor Raw");
}

// A time from the C interface: negative is none.
inline std::chrono::milliseconds Milliseconds(int64_t milliseconds) {
    return milliseconds < 0 ? NoTimeout : std::chrono::milliseconds(milliseconds);
}

// The input and output handles of one duplex pipe, made with `protocol`:
// released both, they release the pipe. Nothing is stored on failure.
inline void HandOutDuplex(const boost::intrusive_ptr<IByteDataInputOutput>& pipe, int protocol, orvane_input** input,
                          orvane_output** output) {
    auto in = std::make_unique<orvane_input>();
    auto out = std::make_unique<orvane_output>();
    in->cancel = out->cancel = std::make_shared<CancelFlags>();
    out->cancelReachesReads = true;
    in->ends = out->ends = EndsOf(protocol);
    in->stream = pipe;
    out->stream = pipe;
    *input = in.release();
    *output = out.release();
}

} // namespace CApi
} // namespace Core
} // namespace Orvane
