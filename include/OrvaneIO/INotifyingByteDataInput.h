#pragma once

#include <OrvaneIO/IByteDataInput.h>

#include <cstdint>

namespace Orvane {
namespace Core {

// Told by a notifying input that a message has arrived. Implemented by the
// input's user, who keeps it alive while it is set; the input neither counts
// references to it nor deletes it.
class ORVANEIO_API IByteDataInputListener {
public:
    // `size` is the length in bytes of the message that has just become
    // available. Called on the input's own thread; see the input for what
    // may be called from here. Once that message has been read to its end
    // the next one may be announced at once, so a size kept from here may
    // already be the next message's after the Read that ended this one.
    virtual void OnDataAvailable(std::uint64_t size) = 0;

    virtual ~IByteDataInputListener();
};

// A byte input that can announce arriving data to a listener.
class ORVANEIO_API INotifyingByteDataInput : public virtual IByteDataInput, public virtual IRefCountable {
public:
    // Makes `listener` the one that hears of the next message; null removes
    // it. A message already pending is not announced again.
    virtual void SetListener(IByteDataInputListener* listener) = 0;

    // True while a message is waiting to be read.
    virtual bool IsDataAvailable() = 0;

    // Reads the length of the next message straight from the underlying
    // input.
    virtual std::uint64_t ReadDataSize() = 0;

protected:
    ~INotifyingByteDataInput() override;
};

} // namespace Core
} // namespace Orvane
