#pragma once

#include <OrvaneIO/Export.h>
#include <OrvaneIO/IByteDataInputEx.h>
#include <OrvaneIO/IByteDataInputProtocol.h>
#include <OrvaneIO/IByteDataOutputEx.h>
#include <OrvaneIO/IByteDataOutputProtocol.h>

namespace Orvane {
namespace Core {

// What the library's protocols share: the stream they are bound to, which
// they never own. A copy is bound to the same stream as its original, and
// destroying a protocol leaves the stream alone. Unbound, every transfer
// logs one ERROR line and returns 0.
template <class Protocol, class Stream>
class ProtocolBinding : public virtual Protocol {
protected:
    Stream* stream = nullptr;
};

class ORVANEIO_API ByteDataInputProtocolBase : public ProtocolBinding<IByteDataInputProtocol, IByteDataInputEx> {
public:
    void SetByteDataInput(IByteDataInputEx* input) override { stream = input; }
};

class ORVANEIO_API ByteDataOutputProtocolBase : public ProtocolBinding<IByteDataOutputProtocol, IByteDataOutputEx> {
public:
    void SetByteDataOutput(IByteDataOutputEx* output) override { stream = output; }
};

} // namespace Core
} // namespace Orvane
