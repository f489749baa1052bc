// How the bytes of a connected named pipe travel.
//
// The Unix socket finds the peer by name and tells who it is; the data goes
// through pipe(2) pairs, which move a chunk at a fraction of a socket's
// cost. Right after connecting, the client makes one pipe for each
// direction it opened and hands the server its ends with SCM_RIGHTS, in a
// one-byte offer that is the first thing on the socket. A direction without
// a pipe (no descriptors left, or an end that does not use it) goes over
// the socket as before.
//
// Other programs may be at either end of the socket (socat, a script), and
// they get a plain byte stream: a client offers only to a server whose lock
// file says that it takes offers, and a server waits for an offer only from
// a client whose socket is bound to an abstract name that says it makes one.
//
// The writer of each pipe keeps a read end of its own, so a write never
// meets a pipe without readers: no EPIPE and no SIGPIPE, whatever the
// process does with that signal, and no system call to guard against it.
// A reader that goes is told apart instead by
// - a flag in a small block of memory the two ends share, raised when the
//   reader's handle is closed: the next write fails at once;
// - the socket, which the system closes when the reader's process ends:
//   a write that cannot go in looks at it, and a write waiting for room
//   waits on it too. Until then the writes of a killed reader's peer fill
//   the pipe's buffer, as they would a socket's.
// A writer that goes closes its pipe's only write end: the reader sees the
// end of the data once it has read what was sent.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <memory>

#include "IoResult.h"
#include "UniqueFd.h"

namespace Orvane::Platform {

class PipeTransport {
public:
    // What a server's lock file holds: it takes offers.
    static constexpr char kServerMark[] = "orvane pipe offers 1\n";
    // The start of the abstract name a client that makes offers binds to.
    static constexpr char kClientMark[] = "orvane-pipe-offer-";

    // Server side, on the lock file it holds.
    static bool MarkServer(int lockFd);
    // Client side, on the socket before it connects: false when it could not
    // be marked (it must then not offer).
    static bool MarkClient(int socket);
    // Client side: whether the server whose lock file this is takes offers.
    static bool ServerTakesOffers(int lockFd);
    // Server side: whether the accepted client will make an offer.
    static bool ClientMakesOffer(int socket);

    // The socket alone, for a peer that is not the library's.
    static std::unique_ptr<PipeTransport> Plain(int socket, bool isServer);

    // Client side, right after the connect: makes the pipes for the
    // directions asked and offers the server its ends over `socket`, which
    // the caller keeps open for the pipe's life. Without pipes the offer
    // says so, and the data goes over the socket.
    static std::unique_ptr<PipeTransport> Offer(int socket, bool canRead, bool canWrite);

    // Server side, after the accept of a client that makes an offer: Done
    // with *transport set once the offer is in (a client that left without
    // one gets the socket alone); WouldBlock while it is on its way (poll
    // `socket` for POLLIN).
    static IoResult Take(int socket, std::unique_ptr<PipeTransport>* transport);

    ~PipeTransport();
    PipeTransport(const PipeTransport&) = delete;
    PipeTransport& operator=(const PipeTransport&) = delete;

    // One nonblocking transfer, with the codes of SocketIo.h: end of data is
    // ERROR_BROKEN_PIPE, a gone reader ERROR_NO_DATA.
    IoResult Receive(std::uint8_t* buffer, DWORD size);
    IoResult Send(const std::uint8_t* data, DWORD size);
    PollTarget PollTargetFor(OpKind kind) const;

    // This end's handle is closed: a peer writing to it fails from now on.
    // Only the process that made the end says so; a forked child closing
    // its copy leaves the pipe alone.
    void OnHandleClosed();

    bool UsesPipes() const { return input_.Valid() || output_.Valid(); }

private:
    // Which reader has closed, by direction.
    struct Shared {
        std::atomic<std::uint32_t> readerGone[2];
    };
    enum Direction { kToServer = 0, kToClient = 1 };

    PipeTransport(int socket, bool isServer);
    bool MapShared(int memory);
    bool WatchOutput();
    bool PeerClosedSocket() const;

    const int socket_;
    int heldByte_ = -1; // a first byte that came without an offer: data
    const bool isServer_;
    const pid_t creator_;
    UniqueFd input_;      // read end of the pipe towards this end
    UniqueFd output_;     // write end of the pipe away from it
    UniqueFd outputKeep_; // a read end of that pipe, so it never has none
    UniqueFd outputWait_; // epoll: room in the output, or the socket closed
    Shared* shared_ = nullptr;
    bool outputGrown_ = false;
};

} // namespace Orvane::Platform
