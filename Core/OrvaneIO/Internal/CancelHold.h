#pragma once

// Offered by the library's pipes: a Cancel that holds until it is released.
// A plain Cancel made between two transfers is forgotten by the next one, as
// the pipes promise; a stop (the channel's destructor) must end a reader or a
// writer wherever it is, between two transfers of a protocol's loop too.

namespace Orvane {
namespace Core {

class CancelHold {
public:
    // Held: every transfer that would wait ends as cancelled, as one does
    // under a Cancel made while it waits. Released: a Cancel left over is
    // forgotten by the next transfer, as any other.
    virtual void HoldCancelled(bool held) = 0;

protected:
    ~CancelHold() = default;
};

// Holds or releases the Cancel of `stream` where it has one that holds;
// elsewhere a hold is a plain Cancel.
template <class Stream>
void HoldCancelled(Stream& stream, bool held) {
    if (auto* const hold = dynamic_cast<CancelHold*>(&stream))
        hold->HoldCancelled(held);
    else if (held)
        stream.Cancel();
}

} // namespace Core
} // namespace Orvane
