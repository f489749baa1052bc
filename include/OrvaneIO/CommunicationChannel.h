#pragma once

#include <OrvaneIO/EventLoop.h>
#include <OrvaneIO/IByteDataInput.h>
#include <OrvaneIO/IByteDataOutput.h>
#include <OrvaneIO/IDataChannel.h>
#include <OrvaneIO/Timeout.h>

#include <boost/intrusive_ptr.hpp>

#include <chrono>

namespace Orvane {
namespace Core {

// Sends and receives length-prefixed messages over a byte input and a byte
// output. A frame is the payload length as 8 little-endian bytes, then the
// payload; a length of 0 ends the stream. There is no bound on the length.
//
// Write(data, size) writes one frame at once, with no lock and no buffering,
// and returns the count of payload bytes the output took. It calls the
// output's Write until each part is whole, so outputs that move one chunk a
// call (Raw protocols) still carry whole frames; if the output stops taking
// bytes inside the length, the payload is not sent and Write returns 0.
// The length and the first bytes of the payload go out in one output Write
// of at most 4096 bytes, so a small message is one transfer on a pipe.
// Write(data, 0) sends the end of the stream (the 8 zero bytes only). Write
// is not serialized: callers writing from several threads keep each Write
// whole themselves.
//
// With a reader thread, the channel reads frames in the background and keeps
// one message pending until it has been read to its end. The reader gathers
// each length and payload with as many input Reads as it takes, so inputs
// that return short counts deliver whole messages; a Read of 0 is the end of
// the input. From one of the library's pipes made with one of the library's
// own protocols (ByteDataInputDefaultProtocol, ByteDataInputRawProtocol),
// whose Read is its ReadRaw in a loop, the reader takes what has arrived, up
// to 4096 bytes, in one ReadRaw and parses the frames that came together
// from its own buffer, publishing them one at a time; it may so hold up to
// 4096 bytes of the frames after the pending one. Every other input, a pipe
// made with the caller's own protocol among them, is read through its Read. The payload buffer grows as bytes arrive,
// never by the announced length alone, and keeps its capacity, so similar
// messages cost no allocation. Where a consumer already waits in Read with a
// buffer that holds the whole next message (the first such one, when
// several wait; a buffer of 4096 bytes or less only once its short spin,
// where the process has CPUs to spare, has run out), the reader reads the
// payload straight into that buffer; the message, once whole, is pending
// there for the listener's call and until that consumer wakes and takes it,
// and that Read returns its length without a copy. A fill that does not end
// with the whole message (Cancel, destruction, a frame cut short) makes that
// Read return 0.
//
// Read is an interruption point while it waits (boost::thread::interrupt).
// An interruption seen there makes it throw boost::thread_interrupted, and
// nothing meant for it is lost: a message being read into that consumer's
// buffer, or already there and not yet taken, is published whole for the
// next Read, before any later message, and its listener is not told again
// (a consumer interrupted during the fill leaves once the reader is done
// with its buffer); a consumer woken for a published message and
// interrupted passes the wake-up on. An interruption that comes once Read
// has its message is seen at the next interruption point, and that Read
// returns the message. A Read that leaves part of the message unread wakes
// the next consumer waiting, which gets the rest.
//
// The listener hears of each message once, on the reader thread, with the
// channel's lock held, before a waiting consumer wakes; a listener set while
// a message is pending hears only the next one. It may call Write, Cancel
// and ReadDataSize there. Read, IsDataAvailable and SetListener would wait
// for the lock its thread holds: called from the listener, each writes an
// ERROR line and ends the process with std::abort, as releasing the last
// reference there does. The size it is told is the length of the message
// being announced; the next message can be announced as soon as this one
// has been read to its end (its last byte handed out, or, read in place,
// taken by its consumer), before the Read that ended it has returned. A
// consumer that keeps the size heard in the listener therefore takes it
// before the Read that gets the message's last byte, or keeps one size per
// message, in order; what ReadDataSize tells is alike.
//
// Cases the channel decides itself:
//  - Read asking for more than is left of the message hands out what is
//    left, returns that count and completes the message.
//  - Read with no message pending returns 0 at once (and a waiting Read wakes
//    and returns 0) once the reader has ended (end of stream, end of input,
//    an error), the channel was cancelled or it is being destroyed; it never
//    copies from an empty message.
//  - An exception inside the reader thread (from the input, the listener, or
//    a failed allocation) ends the reader with one ERROR line carrying its
//    text; a message already pending stays readable.
//  - A frame cut short by the end of the input (inside its length or its
//    payload) is dropped, never published, and the reader ends as on the
//    end-of-stream frame. An input that closes itself there and then throws
//    std::invalid_argument on the next Read (a pipe with a Default protocol
//    whose peer went away) counts as ended: one WARNING names how many bytes
//    of the frame arrived, and no ERROR is logged.
//  - The listener has one operation, OnDataAvailable; nothing else is called.
//
// ReadDataSize with a reader thread never touches the input, which the reader
// owns: it returns the length of the pending message, or 0 when none is
// pending, at once and without the lock (so the listener may call it).
// Without a reader thread, Read goes straight to the input and a caller reads
// a message as ReadDataSize() and then Read calls; ReadDataSize gathers the
// 8 bytes the same way and returns 0 when the input ends before them.
//
// Cancel, on the channel or through either face, cancels the input (not the
// output). With a reader thread it also sticks, since an input such as a
// pipe forgets a Cancel that comes between two of its reads: the reader ends
// at its next step (before its next read of the input, or when the read in
// progress gives up), a message already pending can still be read, and
// every later Read with no message pending returns 0.
//
// Destroying the channel cancels the input and the output first, without the
// channel's lock, so that a listener blocked in Write toward a peer that does
// not read gets its Write back (short); it then stops and joins the reader
// thread. The library's pipes keep that Cancel until the reader has gone, so
// it ends every transfer of theirs that would wait meanwhile; any other input
// or output is cancelled once. An unread message is dropped and the listener
// is not called. A Read, IsDataAvailable or SetListener in progress when the
// destructor starts (consumers that do not hold a reference) returns, a Read
// waiting for a message with 0, and the destructor waits until each has left
// the channel; a call begun after that is a use of a destroyed object. The
// destructor must not run on the reader thread: a listener that releases the
// last reference gets an ERROR line and the process is ended with std::abort,
// since the reader can neither join itself nor leave the lock it holds.
// Exceptions of the input (without a reader thread) and of the output reach
// the caller unchanged.
class ORVANEIO_API CommunicationChannel : public virtual IDataChannel {
public:
    static boost::intrusive_ptr<IDataChannel> Create(boost::intrusive_ptr<IByteDataInput> input,
                                                     boost::intrusive_ptr<IByteDataOutput> output,
                                                     bool useReaderThread);

    // How long each Read of `channel` (made with a reader thread) may wait
    // for a message; NoTimeout (any negative value), the default, waits as
    // long as it takes. Past it, Read throws TimeoutException, having taken
    // nothing, and the channel goes on: a message that comes later is there
    // for the next Read. A message the reader has begun to read straight
    // into that Read's buffer is waited for to its end. Any thread may set
    // it; it holds from the next Read on. False, and nothing set, for a
    // channel without a reader thread (its Read is its input's: set the
    // input's time-out) or any other object. With a reader thread, leave the
    // input without a time-out of its own: the reader would meet it as an
    // exception of the input, which ends the reader.
    static bool SetReadTimeout(IDataChannel& channel, std::chrono::milliseconds timeout);

    // For event loops (EventLoop.h), on a channel made with a reader thread.
    // WaitHandleOf gives kNoNativeHandle for a channel without one or any
    // other object, and throws IOException when the handle cannot be made
    // (no descriptor or event left). The handle is exact, level-triggered:
    // signalled while a message is pending and not yet read to its end, or
    // once no message will come (the reader has ended: the peer's end of
    // stream, the end of the input, an error; a Cancel; the destruction),
    // and clear otherwise. A message that the reader puts straight into the
    // buffer of a Read waiting on another thread is that Read's, and does
    // not signal the handle.
    static NativeHandle WaitHandleOf(IDataChannel& channel);
    // Hands out up to `size` bytes of the pending message, as Read does (the
    // rest stays pending for the next TryRead or Read), without waiting:
    // NothingYet when no message is pending; Ended once no message will
    // come; Cancelled once the channel has been cancelled. Any thread may
    // call it, beside other TryReads and Reads: each message is handed out
    // once. Not from inside the listener (it ends the process, as Read
    // does). Throws std::invalid_argument for a channel without a reader
    // thread or any other object.
    static TryReadResult TryRead(IDataChannel& channel, std::uint8_t* buffer, std::uint64_t size, std::uint64_t& count);

protected:
    CommunicationChannel();
    ~CommunicationChannel() override;

    // The reader thread's body.
    virtual void ReceiveLoop() = 0;
};

} // namespace Core
} // namespace Orvane
