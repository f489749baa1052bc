#pragma once

#include <OrvaneIO/IByteDataInput.h>
#include <OrvaneIO/IByteDataOutput.h>
#include <OrvaneIO/IDataChannel.h>

#include <boost/intrusive_ptr.hpp>

namespace Orvane {
namespace Core {

// Sends and receives length-prefixed messages over a byte input and a byte
// output. A frame is the payload length as 8 little-endian bytes, then the
// payload; a length of 0 ends the stream.
//
// Write(data, size) writes one frame at once, with no lock and no buffering,
// and returns what the output reports for the payload. Write(data, 0) sends
// the end of the stream.
//
// With a reader thread, the channel reads frames in the background and keeps
// one message pending until it has been read to its end; the listener hears
// of each message on the reader thread, with the channel's lock held (it may
// call Write, Cancel and ReadDataSize there, nothing else of the channel, and
// must not drop the last reference). Read blocks until a message is pending
// and hands out at most what is left of it; it returns 0 once the reader has
// ended (end of stream, end of input, or an error that it logs) and no
// message is pending. Without a reader thread, Read goes straight to the
// input and a caller reads a message as ReadDataSize() and then Read calls.
//
// Cancel, through either face, cancels the input. Destroying the channel
// stops and joins the reader thread; an unread message is dropped.
// Exceptions of the input (without a reader thread) and of the output reach
// the caller unchanged.
class ORVANEIO_API CommunicationChannel : public virtual IDataChannel {
public:
    static boost::intrusive_ptr<IDataChannel> Create(boost::intrusive_ptr<IByteDataInput> input,
                                                     boost::intrusive_ptr<IByteDataOutput> output,
                                                     bool useReaderThread);

protected:
    CommunicationChannel();
    ~CommunicationChannel() override;

    // The reader thread's body.
    virtual void ReceiveLoop() = 0;
};

} // namespace Core
} // namespace Orvane
