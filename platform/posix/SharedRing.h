// One direction of a connection's bytes through memory the two processes
// share: a single-producer, single-consumer byte ring on a sealed memfd.
//
// The writer copies into the ring and publishes how far it has written
// (release); the reader copies out and publishes how far it has read. Each
// side keeps its own count and only reads the other's, and every value read
// from the block is checked before it is used: the writer's count never
// goes back, never past what the ring holds beyond what was read; the
// reader's never goes back, never past what was written. A value that
// breaks either rule breaks the ring for good (ERROR_INVALID_DATA), so no
// byte is ever read twice, out of order or from outside the block. Only a
// memfd sealed against growing and shrinking (and against new seals), on
// plain shared memory, of a size the layout allows, is mapped: a peer can
// then neither truncate it under the mapping (SIGBUS) nor hand over huge
// pages that may not be there when touched.
//
// A side with nothing to do spins briefly by the library's rule, then marks
// itself asleep in the block and waits; the other side rings its bell only
// when it finds that mark. Why a bell and not a futex: a futex wait cannot
// be waited for together with anything else, while every wait of this
// backend is one poll on the end's Cancel descriptor, its close descriptor
// and the descriptor the transfer needs. The bell is one end of a Unix
// socket pair per ring, each side holding its own end (so no file status
// flag is shared with the peer), read and written with MSG_DONTWAIT; a side
// waits on its bell and on the connection's socket together, so the peer's
// death (a hang-up of either) ends the wait as a Cancel does. A
// peer that never rings, or rings for ever, can only stall or busy its own
// connection.
#pragma once

#include <poll.h>

#include <atomic>
#include <cstdint>
#include <memory>

#include "IoResult.h"
#include "OrvaneIO/Internal/SpinWait.h"
#include "UniqueFd.h"

namespace Orvane::Platform {

class SharedRing {
public:
    enum class Side { Writer, Reader };

    // The ring's size is the block's, less its first page: a power of two
    // between these. By default about the room a socket has, as a pipe
    // gets when it fills: a writer whose reader was killed fills that much
    // before it notices.
    static constexpr std::uint32_t kMinCapacity = 4096;
    static constexpr std::uint32_t kMaxCapacity = 1u << 26;
    static constexpr std::uint32_t kDefaultCapacity = 256 * 1024;
    static constexpr std::uint32_t kHeaderBytes = 4096;

    // A new ring of `capacity` bytes for this `side`: *memory and *peerBell
    // are what the peer needs (Adopt), to be sent and then closed here.
    // `socket` (or -1) is the connection, watched for the peer's hang-up.
    // Null, with errno set, when the system refuses.
    static std::unique_ptr<SharedRing> Create(Side side, std::uint32_t capacity, int socket, UniqueFd* memory,
                                              UniqueFd* peerBell);
    // The peer's ring, for this `side`: null when the block or the bell is
    // not what it must be. `memory` is only looked at and mapped.
    static std::unique_ptr<SharedRing> Adopt(Side side, int memory, UniqueFd bell, int socket);

    ~SharedRing();
    SharedRing(const SharedRing&) = delete;
    SharedRing& operator=(const SharedRing&) = delete;

    // The reader's transfer, nonblocking: at most `size` bytes, what is
    // there. WouldBlock when the ring is empty (wait on WaitTarget); the
    // end of the data (ERROR_BROKEN_PIPE) once every byte written has been
    // read and the writer has closed or gone. A read of 0 bytes completes
    // once data is there, and leaves it.
    IoResult Receive(std::uint8_t* buffer, DWORD size);
    // The writer's, nonblocking: as much of `data` as there is room for.
    // ERROR_NO_DATA once the reader has closed or gone.
    IoResult Send(const std::uint8_t* data, DWORD size);
    // What to poll while a transfer would block: the bell, and the
    // connection for its hang-up alone (a client that has shut down its
    // sending side has not gone).
    PollTarget WaitTarget() const { return PollTarget{bell_.Get(), POLLIN, socket_}; }
    // The reader's, before an event loop waits on WaitTarget with no
    // Receive under way: marks this side asleep, so that the next write
    // rings, unless a Receive would not wait now (data, its end, a broken
    // ring), which it then returns true for.
    bool ArmReader();

    // This side is done: a writer's data ends after what it wrote, a
    // reader's peer fails its writes. Safe beside a transfer of the ring on
    // another thread.
    void Close();

    std::uint32_t Capacity() const { return capacity_; }

private:
    struct Control;

    SharedRing(Side side, void* block, std::uint32_t capacity, UniqueFd bell, int socket);
    static std::unique_ptr<SharedRing> Map(Side side, int memory, std::uint64_t size, UniqueFd bell, int socket);
    // How much the writer has published past what was read, checked.
    bool Readable(std::uint64_t* count);
    // How much room the reader has left, checked.
    bool Writable(std::uint64_t* room);
    void Ring();
    // After a wait: takes the bell's rings off, and notes a hang-up.
    void Woken();
    IoResult Broken();

    const Side side_;
    Control* const control_;
    std::uint8_t* const data_;
    const std::uint32_t capacity_;
    UniqueFd bell_;
    const int socket_;
    Core::SpinGate gate_;
    std::uint64_t own_ = 0;  // what this side has read or written
    std::uint64_t seen_ = 0; // the other side's count, last checked
    bool slept_ = false;
    bool broken_ = false;
    bool peerGone_ = false;
    std::atomic<bool> closed_{false};
};

} // namespace Orvane::Platform
