#pragma once

#include <OrvaneIO/IByteDataOutput.h>
#include <OrvaneIO/INotifyingByteDataInput.h>

namespace Orvane {
namespace Core {

// A notifying input and an output in one object: a two-way message channel.
class ORVANEIO_API IDataChannel : public virtual INotifyingByteDataInput,
                                  public virtual IByteDataOutput,
                                  public virtual IRefCountable {
public:
    // Both faces have a Cancel; this one overrides the two, so that
    // channel->Cancel() needs no cast. A channel's Cancel cancels its input.
    void Cancel() override;

protected:
    IDataChannel();
    ~IDataChannel() override;
};

} // namespace Core
} // namespace Orvane
