#pragma once

#include <OrvaneIO/IByteDataInputEx.h>
#include <OrvaneIO/IByteDataInputOutput.h>
#include <OrvaneIO/IByteDataInputProtocol.h>
#include <OrvaneIO/IByteDataOutputEx.h>
#include <OrvaneIO/IByteDataOutputProtocol.h>
#include <OrvaneIO/NativeHandle.h>
#include <OrvaneIO/PipeName.h>
#include <OrvaneIO/Timeout.h>

#include <boost/intrusive_ptr.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace Orvane {
namespace Core {

// The server of one duplex pipe name for several clients at once. Each
// client opens the name with the client calls it always had
// (DataInputOutputPipe::Create(name, false, ...) or, for one direction,
// DataInputPipe or DataOutputPipe with isServer false) and waits, already
// connected, until Accept takes it; each one taken is a pipe of its own,
// independent of the others and of the acceptor: its transfers, its Cancel,
// its end (a client that goes, even killed, ends only its own pipe), and it
// may outlive the acceptor. A CommunicationChannel runs over each as over any
// pipe. Security is that of a one-client server end: only this user's
// processes reach the name, and no other server can take it while the
// acceptor lives (a second acceptor or server end of the name fails with
// IOException, error 231 ERROR_PIPE_BUSY or on Windows 5 ERROR_ACCESS_DENIED).
//
// Up to `backlog` clients may wait to be accepted at once, whether or not an
// Accept is under way: on Windows as that many instances of the named pipe,
// made ahead and made anew as clients are taken, so that a client never meets
// ERROR_PIPE_BUSY while there is room; elsewhere as the listening socket's
// queue. One more finds the pipe busy (error 231), as the client of a busy
// one-client server does; a client made with a wait tries again.
//
// Accept forms: Accept hands out one duplex pipe (as DataInputOutputPipe
// gives, Raw protocols unless given), AcceptPipes an input and an output pipe
// on the same client (as DataInputPipe and DataOutputPipe give, Default
// protocols unless given), each with its own Cancel; the client's end closes
// when both have gone. Every chunk is at most 4096 bytes.
//
// Waits: Accept and AcceptPipes wait for a client, as long as it takes, or
// up to `timeout` and then throw TimeoutException (the acceptor goes on, and
// a client that comes later is there for the next Accept). Cancel, from any
// thread, ends the Accept that waits, or else the next one that would wait:
// it returns null (an empty Pipes), and the one after it waits again. A
// client that is already waiting is taken without a wait, whatever Cancel
// said. TryAccept and TryAcceptPipes never wait: null when no client waits.
// A client that came and went before it was accepted is accepted too; its
// pipe gives the end of its data. A system failure is logged at ERROR and
// thrown as IOException (GetLastPipeError has its code).
//
// Event loops: GetWaitHandle gives the system's object to watch, signalled
// while a client waits to be accepted (see there); on its signal, TryAccept
// until it gives null.
//
// Threads: one thread at a time accepts; Cancel and GetWaitHandle may be
// called from any thread. Dropping the last reference stops serving the
// name: clients waiting then see their pipe end, accepted ones go on.
class ORVANEIO_API PipeAcceptor : public virtual IRefCountable {
public:
    // What AcceptPipes gives for one client.
    struct Pipes {
        boost::intrusive_ptr<IByteDataInputEx> input;
        boost::intrusive_ptr<IByteDataOutputEx> output;
        explicit operator bool() const { return input != nullptr; }
    };

    static constexpr std::uint32_t DefaultBacklog = 16;

    // Serves the pipe `name`, with room for `backlog` waiting clients (0
    // counts as 1). Throws IOException, logged as "Error <code> while
    // creating the pipe <name>.", when the name cannot be served: another
    // server has it, the name is not a pipe's, the pipe folder is unsafe.
    static boost::intrusive_ptr<PipeAcceptor> Create(const std::string& name, std::uint32_t backlog = DefaultBacklog);
    // The same, the name read as `name` says (PipeName.h); the std::string
    // form reads it as PipeNameEncoding::Ansi does.
    static boost::intrusive_ptr<PipeAcceptor> Create(const PipeName& name, std::uint32_t backlog = DefaultBacklog);

    // The next client as one duplex pipe, reading through `inputProtocol`
    // and writing through `outputProtocol`; null after a Cancel. A negative
    // `timeout` (NoTimeout) waits as long as it takes.
    virtual boost::intrusive_ptr<IByteDataInputOutput> Accept(std::unique_ptr<IByteDataInputProtocol> inputProtocol,
                                                              std::unique_ptr<IByteDataOutputProtocol> outputProtocol,
                                                              std::chrono::milliseconds timeout = NoTimeout) = 0;
    // The same with Raw protocols: each Read or Write moves one chunk.
    boost::intrusive_ptr<IByteDataInputOutput> Accept(std::chrono::milliseconds timeout = NoTimeout);

    // A client that waits now, or null.
    virtual boost::intrusive_ptr<IByteDataInputOutput> TryAccept(
        std::unique_ptr<IByteDataInputProtocol> inputProtocol,
        std::unique_ptr<IByteDataOutputProtocol> outputProtocol) = 0;
    boost::intrusive_ptr<IByteDataInputOutput> TryAccept();

    // The next client as an input and an output pipe; empty after a Cancel.
    virtual Pipes AcceptPipes(std::unique_ptr<IByteDataInputProtocol> inputProtocol,
                              std::unique_ptr<IByteDataOutputProtocol> outputProtocol,
                              std::chrono::milliseconds timeout = NoTimeout) = 0;
    // The same with Default protocols: each Read or Write moves all it asks.
    Pipes AcceptPipes(std::chrono::milliseconds timeout = NoTimeout);

    virtual Pipes TryAcceptPipes(std::unique_ptr<IByteDataInputProtocol> inputProtocol,
                                 std::unique_ptr<IByteDataOutputProtocol> outputProtocol) = 0;
    Pipes TryAcceptPipes();

    // Ends the Accept that waits, or else the next one that would wait.
    virtual void Cancel() = 0;

    // An event HANDLE on Windows, a descriptor elsewhere (poll it for
    // reading; it is an epoll descriptor, which may also go into an epoll
    // set of its own), signalled or readable while a client waits to be
    // accepted, and not once every waiting client has been taken. It may
    // also be so for a moment with no client, and the TryAccept that follows
    // gives null and clears it: on POSIX for a client of another user, which
    // that TryAccept turns away, on Windows once a thread that accepted has
    // ended (the system then drops what it had started). It stays the
    // acceptor's: only wait on it, never close, read or reset it, and not
    // after the acceptor has gone. The same value on every call.
    virtual NativeHandle GetWaitHandle() const = 0;

protected:
    PipeAcceptor();
    ~PipeAcceptor() override;
};

} // namespace Core
} // namespace Orvane
