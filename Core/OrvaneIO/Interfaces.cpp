// Out-of-line members of the stream interfaces, so that their vtables and
// type information live in the library once.
#include <OrvaneIO/IByteDataInput.h>
#include <OrvaneIO/IByteDataInputEx.h>
#include <OrvaneIO/IByteDataInputOutput.h>
#include <OrvaneIO/IByteDataInputProtocol.h>
#include <OrvaneIO/IByteDataOutput.h>
#include <OrvaneIO/IByteDataOutputEx.h>
#include <OrvaneIO/IByteDataOutputProtocol.h>
#include <OrvaneIO/IDataInput.h>
#include <OrvaneIO/IDataOutput.h>
#include <OrvaneIO/IDataChannel.h>
#include <OrvaneIO/INotifyingByteDataInput.h>

namespace Orvane {
namespace Core {

IByteDataInput::~IByteDataInput() = default;
// Default for an input with nothing to interrupt: the call changes nothing. PipeStream overrides
// Cancel to wake a waiting transfer.
void IByteDataInput::Cancel() {}

IByteDataOutput::IByteDataOutput() = default;
IByteDataOutput::~IByteDataOutput() = default;
// It returns nothing, so a caller cannot tell from the call whether an output reacted.
void IByteDataOutput::Cancel() {}

IDataInput::IDataInput() = default;
IDataInput::~IDataInput() = default;

IDataOutput::IDataOutput() = default;
IDataOutput::~IDataOutput() = default;

IByteDataInputEx::~IByteDataInputEx() = default;
IByteDataOutputEx::~IByteDataOutputEx() = default;
IByteDataInputOutput::~IByteDataInputOutput() = default;

// PipeStream keeps its protocol in a unique_ptr, and Create hands over a default protocol the same
// way, so a concrete protocol is deleted through its interface and this destructor must stay
// virtual.
IByteDataInputProtocol::~IByteDataInputProtocol() = default;
IByteDataOutputProtocol::~IByteDataOutputProtocol() = default;

IByteDataInputListener::~IByteDataInputListener() = default;
INotifyingByteDataInput::~INotifyingByteDataInput() = default;

void IDataChannel::Cancel() {}
IDataChannel::IDataChannel() = default;
IDataChannel::~IDataChannel() = default;

} // namespace Core
} // namespace Orvane
