#pragma once

#include <OrvaneIO/IByteDataInput.h>
#include <OrvaneIO/IByteDataOutput.h>

namespace Orvane {
namespace Core {

// Both sequential directions in one reference-counted object.
class ORVANEIO_API IByteDataInputOutput : public virtual IRefCountable,
                                          public virtual IByteDataInput,
                                          public virtual IByteDataOutput {
protected:
    ~IByteDataInputOutput() override;
};

} // namespace Core
} // namespace Orvane
