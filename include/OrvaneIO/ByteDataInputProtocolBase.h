#pragma once

#include <OrvaneIO/Export.h>
#include <OrvaneIO/IByteDataInputEx.h>
#include <OrvaneIO/IByteDataInputProtocol.h>

namespace Orvane {
namespace Core {

// What the library's input protocols share: the stream they are bound to,
// which they never own. A copy is bound to the same stream as its original,
// and destroying a protocol leaves the stream alone. Unbound, every Read
// logs one ERROR line and returns 0.
class ORVANEIO_API ByteDataInputProtocolBase : public virtual IByteDataInputProtocol {
public:
    void SetByteDataInput(IByteDataInputEx* stream) override { byteDataInput = stream; }

protected:
    IByteDataInputEx* byteDataInput = nullptr;
};

} // namespace Core
} // namespace Orvane
