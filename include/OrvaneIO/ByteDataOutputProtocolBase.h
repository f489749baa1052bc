#pragma once

#include <OrvaneIO/Export.h>
#include <OrvaneIO/IByteDataOutputEx.h>
#include <OrvaneIO/IByteDataOutputProtocol.h>

namespace Orvane {
namespace Core {

// What the library's output protocols share: the stream they are bound to,
// which they never own. A copy is bound to the same stream as its original,
// and destroying a protocol leaves the stream alone. Unbound, every Write
// logs one ERROR line and returns 0.
class ORVANEIO_API ByteDataOutputProtocolBase : public virtual IByteDataOutputProtocol {
public:
    void SetByteDataOutput(IByteDataOutputEx* stream) override { byteDataOutput = stream; }

protected:
    IByteDataOutputEx* byteDataOutput = nullptr;
};

} // namespace Core
} // namespace Orvane
