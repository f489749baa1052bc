// How the bytes of a connected named pipe travel.
//
// The Unix socket finds the peer by name and tells who it is; the data goes
// through pipe(2) pairs, which move a chunk at a fraction of a socket's
// cost. Right after connecting, the client makes one pipe for each
// direction it opened and hands the server its ends with SCM_RIGHTS, in a
// one-byte offer that is the first thing on the socket. The server answers
// every offer with one byte, the first thing it sends: the pipes it took,
// or none. It takes all that were offered or none (too few descriptors
// left, ends it cannot make its own); then the data goes over the socket.
// The client reads through a pipe only once the answer says the server
// writes there. It writes over the socket until the answer has come, as a
// server reads the socket first: a server that took the pipe to it goes on
// with the pipe once the socket's data ends, which the client says by
// shutting down its sending side before its first write to the pipe. So no
// byte is ever written where the other end does not read, and a client may
// write before the server has accepted it, as on Windows.
//
// Other programs may be at either end of the socket (socat, a script), and
// they get a plain byte stream: a client offers only to a server whose lock
// file says that it takes offers, and a server waits for an offer only from
// a client whose socket is bound to an abstract name that says it makes one.
// The client reads the lock file before it binds that name, so a marked
// client always makes an offer (of no pipes, when it has none). Both marks
// name this form of the offer; ends of an earlier form meet a plain socket.
//
// A pipe end that came from the peer shares its open file description, and
// so its file status flags, with the peer: each end this process transfers
// through is opened again through /proc/self/fd, privately and nonblocking,
// so nothing the peer does to its copy can make a transfer block. Ends that
// cannot be made private are not used.
//
// The writer of each pipe keeps a read end of its own, so a write never
// meets a pipe without readers: no EPIPE and no SIGPIPE, whatever the
// process does with that signal, and no system call to guard against it.
// A reader that goes is told apart instead by
// - a flag in a small block of memory the two ends share, raised when the
//   reader's handle is closed: the next write fails at once;
// - the socket, which the system closes when the reader's process ends
//   (a hang-up, not the shut-down sending side of a client): a write that
//   cannot go in looks at it, and a write waiting for room waits on it
//   too. Until then the writes of a killed reader's peer fill the pipe's
//   buffer, as they would a socket's.
// A writer that goes closes its pipe's only write end: the reader sees the
// end of the data once it has read what was sent.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "IoResult.h"
#include "SharedRing.h"
#include "UniqueFd.h"

namespace Orvane::Platform {

class PipeTransport {
public:
    // A server that takes offers, and answers them, says so by its lock
    // file: as long as this text, with nothing written (a hole reads as
    // zeros), so that the file has no block for the file system to write
    // back and discard at close. Servers of this form that wrote the text
    // are recognised alike, those of earlier forms (whose text differs) are
    // not; clients that know only the text read zeros and speak the plain
    // socket.
    static constexpr char kServerMark[] = "orvane pipe offers 2\n";
    // The start of the abstract name a client that makes offers binds to;
    // the rest is random, so the name tells nothing about the process.
    static constexpr char kClientMark[] = "orvane-pipe-offer2-";

    // Server side, on the lock file it holds.
    static bool MarkServer(int lockFd);
    // Client side, on the socket before it connects, once the server's lock
    // file has said that it takes offers: false when it could not be marked
    // (it must then not offer).
    static bool MarkClient(int socket);
    // Client side: whether the server whose lock file this is takes offers,
    // and (in *rings) whether it takes rings in shared memory
    // (SharedRing.h) for them.
    static bool ServerTakesOffers(int lockFd, bool* rings);
    // Server side: whether the accepted client will make an offer.
    static bool ClientMakesOffer(int socket);

    // The socket alone, for a peer that is not the library's.
    static std::unique_ptr<PipeTransport> Plain(int socket, bool isServer);

    // Client side, right after the connect of a marked socket: makes the
    // pipes for the directions asked and offers the server its ends over
    // `socket`, which the caller keeps open for the pipe's life. Without
    // pipes the offer says so. Null, with errno set, when not even an offer
    // of no pipes could be sent (the server would wait for it): the caller
    // closes the socket. With `rings`, rings are offered instead of pipes
    // where they can be made.
    static std::unique_ptr<PipeTransport> Offer(int socket, bool canRead, bool canWrite, bool rings);

    // Server side, after the accept of a client that makes an offer: Done
    // with *transport set once the offer is in and answered (a client that
    // left without one gets the socket alone); WouldBlock while it is on its
    // way (poll `socket` for POLLIN).
    static IoResult Take(int socket, std::unique_ptr<PipeTransport>* transport);
    // Server side, after the accept of any client: Take for one that makes
    // an offer, else the socket alone at once.
    static IoResult Serve(int socket, std::unique_ptr<PipeTransport>* transport);

    ~PipeTransport();
    PipeTransport(const PipeTransport&) = delete;
    PipeTransport& operator=(const PipeTransport&) = delete;

    // One nonblocking transfer, with the codes of SocketIo.h: end of data is
    // ERROR_BROKEN_PIPE, a gone reader ERROR_NO_DATA. A client's read waits
    // for the server's answer first (a server gone without one shows as the
    // end); its writes go over the socket until the answer is in.
    IoResult Receive(std::uint8_t* buffer, DWORD size);
    IoResult Send(const std::uint8_t* data, DWORD size);
    // Receive or Send as `kind` says; ERROR_INVALID_FUNCTION for a connect.
    IoResult Transfer(OpKind kind, std::uint8_t* buffer, DWORD size);
    PollTarget PollTargetFor(OpKind kind) const;
    // As StreamObject::ArmReads: only reads through a ring need it.
    bool ArmReads();

    // This end's handle is closed: a peer writing to it fails from now on.
    // Only the process that made the end says so; a forked child closing
    // its copy leaves the pipe alone.
    void OnHandleClosed();

private:
    // Which reader has closed, by direction.
    struct Shared {
        std::atomic<std::uint32_t> readerGone[2];
    };
    enum Direction { kToServer = 0, kToClient = 1 };

    // Where one direction's data goes. A client knows it once the server
    // has answered; a server that took the pipe to it reads what the client
    // sent over the socket before the answer, up to its end, then the pipe.
    enum class Route : std::uint8_t { Unanswered, Socket, Pipe, SocketThenPipe };

    PipeTransport(int socket, bool isServer, Route input, Route output);
    bool MapShared(int memory);
    bool Adopt(std::uint8_t flags, UniqueFd* fds);
    bool OfferRings(bool canRead, bool canWrite);
    bool AdoptRings(std::uint8_t flags, UniqueFd* fds);
    bool PeerClosedSocket() const;
    // Client side, with answerMutex_ held: learns the answer when it is
    // there. Only the read, which waits for it on the socket, `take`s the
    // byte off; a write that took it would leave that read asleep there
    // while the server writes to the pipe. The read does so once: its route
    // is settled under the same lock.
    void TakeAnswerLocked(bool take);
    IoResult ReceiveOnPipe(std::uint8_t* buffer, DWORD size);
    IoResult SendOnPipe(const std::uint8_t* data, DWORD size);

    const int socket_;
    const bool isServer_;
    const pid_t creator_;
    UniqueFd input_;      // read end of the pipe towards this end, our own
    UniqueFd output_;     // write end of the pipe away from it, our own
    UniqueFd outputKeep_; // a read end of that pipe, so it never has none
    Shared* shared_ = nullptr;
    // In place of the pipes, between two ends that both take rings.
    std::unique_ptr<SharedRing> inRing_;
    std::unique_ptr<SharedRing> outRing_;
    bool outputGrown_ = false;
    std::atomic<Route> inputRoute_;
    std::atomic<Route> outputRoute_;
    std::mutex answerMutex_;   // guards the three below, and the switch of the output
    std::uint8_t offered_ = 0; // client side: the pipes it offered
    bool answered_ = false;
    bool piped_ = false; // the server took them
};

} // namespace Orvane::Platform
