#pragma once

// Time-outs of the waits of pipes, standard streams and the channel. None is
// set unless asked for: without one every wait lasts as long as it takes, as
// it always has, and what the calls return is unchanged.

#include <OrvaneIO/Export.h>

#include <Basalt/Exception.h>

#include <boost/exception/error_info.hpp>

#include <chrono>
#include <cstdint>

namespace Orvane {
namespace Core {

// No time-out: a wait lasts until it is over (the default). Any negative
// value means the same.
constexpr std::chrono::milliseconds NoTimeout{-1};

// What a wait that ran out of its time throws: an IOException of its own
// type, so that a caller tells it from the end of the data and a Cancel
// (which return a short count, 0 or false) and from a failure (a plain
// IOException). The stream is left as it was before the call, and may be
// used again, except where its header says otherwise. The bytes the call
// had moved before the time ran out (into the caller's buffer, or to the
// peer) are in TagTransferred.
class ORVANEIO_API TimeoutException : public virtual IOException {
public:
    struct TagTransferredTag;
    using TagTransferred = boost::error_info<TagTransferredTag, std::uint64_t>;

    TimeoutException();
    TimeoutException(const TimeoutException& other);
    ~TimeoutException() noexcept override;

protected:
    const char* ClassName() const noexcept override;
    // Adds the bytes moved before the time ran out.
    void AppendItems(std::string& text) const override;
};

// The bytes a TimeoutException says were moved; 0 when it does not say.
ORVANEIO_API std::uint64_t TransferredBefore(const TimeoutException& timeout);

} // namespace Core
} // namespace Orvane
