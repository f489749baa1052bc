#pragma once

// The channel's mailbox: the one pending message, the consumers waiting in
// Read for it, and the hand-over of a message read straight into a waiting
// consumer's buffer. The reader thread fills it; consumers empty it.
//
//   state       pending  where the message lies         next
//   Empty       clear    nowhere (the reader may fill    Pending (Publish), Filling (a claim)
//                        the message buffer meanwhile)
//   Filling     clear    a claimed consumer's buffer     Handed over; Pending when that consumer
//                                                        left meanwhile; Empty, its Read 0, when
//                                                        the frame is not whole
//   Pending     set      the message buffer, from the    Empty once its last byte is handed out;
//                        read position on                Pending again when the next frame lies
//                                                        whole in the reader's look-ahead
//   Handed over set      the claimed consumer's buffer   Empty once that consumer takes it;
//                                                        Pending when it is interrupted first
//
// Closed (Cancel, the destructor's stop, the reader's end) lies across all
// of them: a message already pending can still be read, and a Read with
// nothing unread returns 0 instead of waiting.
//
// Threads: one reader thread (Publish, HandOver, ReceivePayload,
// WaitUntilTaken, Claim, Lending); any number of consumers (Take,
// SetListener, IsDataAvailable, PendingLength), of which the one that takes
// a message may make the next pending from the look-ahead the reader lent.
// The lock guards the message, the read position, the waiters, the listener
// and the lent look-ahead; the flags are atomic so that spinning waiters and
// PendingLength can look without it.
//
// Two kinds of condition variable, for two kinds of waiter. Consumers (and
// the destructor waiting for them to leave) wait under the channel's
// boost::mutex on boost condition variables, since a consumer's Read must
// be an interruption point of boost::thread::interrupt, which a
// std::condition_variable would not wake for. Each waiting consumer has a
// condition of its own, lent from the mailbox's pool for its wait, so that
// a message wakes the one consumer it is for, not every one waiting; the
// mailbox owns them, so a wake-up may come after the lock and after its
// consumer has gone (it then reaches the next borrower, which looks and
// waits again). The reader's wait for its message to be taken has a std
// lock of its own, because a consumer wakes it without the channel's lock;
// the destructor stops it by a flag and a wake-up (the wait looks at the
// thread's interruption state itself), so it needs no interruptible wait
// and saves its cost.

#include "FrameReader.h"

#include "../Internal/SpinWait.h"

#include <OrvaneIO/INotifyingByteDataInput.h>

#include <boost/thread/condition_variable.hpp>
#include <boost/thread/lock_guard.hpp>
#include <boost/thread/mutex.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace Orvane {
namespace Core {
namespace ChannelParts {

// Leaves new elements uninitialised: every byte of a message buffer is
// written by a Read before it is handed out, so zero-filling on resize
// would only cost bandwidth.
template <class T>
struct UninitialisedAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = UninitialisedAllocator<U>;
    };
    UninitialisedAllocator() = default;
    template <class U>
    UninitialisedAllocator(const UninitialisedAllocator<U>&) noexcept {}

    template <class U>
    void construct(U* place) noexcept {
        ::new (static_cast<void*>(place)) U;
    }
    template <class U, class... Args>
    void construct(U* place, Args&&... args) {
        ::new (static_cast<void*>(place)) U(std::forward<Args>(args)...);
    }
};

using Bytes = std::vector<std::uint8_t, UninitialisedAllocator<std::uint8_t>>;

class Mailbox {
    struct Waiter;

public:
    Mailbox();
    Mailbox(const Mailbox&) = delete;
    Mailbox& operator=(const Mailbox&) = delete;

    // The consumers' side.

    using Clock = std::chrono::steady_clock;

    // A consumer's Read: waits for a message and hands out up to `size`
    // bytes of it. Take, SetListener and IsDataAvailable take the lock: the
    // channel first makes sure that the listener is not calling. Past
    // `deadline` with no message, it returns 0 and sets `*timedOut`; a
    // message the reader has begun to read into `buffer` is waited for to
    // its end, as it is on an interruption.
    std::uint64_t Take(std::uint8_t* buffer, std::uint64_t size, Clock::time_point deadline = Clock::time_point::max(),
                       bool* timedOut = nullptr);
    void SetListener(IByteDataInputListener* newListener);
    bool IsDataAvailable();

    // A consumer's read that never waits: Taken, with up to `size` bytes
    // handed out as Take does, while a message is unread; Finished when none
    // will come; else Nothing.
    enum class Tried { Taken, Nothing, Finished };
    Tried TryTake(std::uint8_t* buffer, std::uint64_t size, std::uint64_t* count);
    // For an event loop's waitable: told, under the lock, whether a consumer
    // finds something at once (a message unread, or the end), whenever that
    // may have changed, and once when set. Null removes it.
    class ReadyHook {
    public:
        virtual void Ready(bool ready) = 0;

    protected:
        ~ReadyHook() = default;
    };
    void SetReadyHook(ReadyHook* hook);
    // The pending message's length, or 0; without the lock.
    std::uint64_t PendingLength() const { return pendingLength.load(std::memory_order_acquire); }
    // Whether the caller is the reader thread inside the listener, which
    // runs with the lock held: a call of its thread that waits for the lock
    // would wait for ever. Only the reader thread ever stores its own id, so
    // no other thread can match.
    bool CalledFromListener() const { return notifying.load(std::memory_order_relaxed) == std::this_thread::get_id(); }

    // Closing.

    // Kept, since the input forgets a Cancel that comes between two of its
    // reads: the reader looks at it before each read and after each
    // message.
    void MarkCancelled() {
        cancelled.store(true);
        WakeReader();
    }
    // The destructor has begun: no message will come, nothing is written.
    void MarkStopping() { stopping.store(true); }
    bool Stopping() const { return stopping.load(std::memory_order_acquire); }
    bool StopAsked() const {
        return cancelled.load(std::memory_order_acquire) || stopping.load(std::memory_order_acquire);
    }
    // Recorded so that consumers stop waiting for a message that cannot come.
    void MarkReaderEnded();
    // Wakes every consumer waiting; from inside the listener, whose thread
    // holds the lock already, without taking it again.
    void WakeConsumers();
    // For the destructor: consumers that were woken (or are on their way
    // in) leave before the lock and the conditions they use are destroyed.
    void WaitForVisitors();

    // The reader's side.

    // The reader's hold on a waiter whose buffer it fills; on leaving it
    // lets go of one that was not handed its message, with nothing in it.
    class Claim {
    public:
        explicit Claim(Mailbox& mailbox) : mailbox(mailbox) {}
        ~Claim() {
            if (waiter)
                mailbox.LetGo(*waiter, 0);
        }
        Claim(const Claim&) = delete;
        Claim& operator=(const Claim&) = delete;

    private:
        friend class Mailbox;
        Mailbox& mailbox;
        Waiter* waiter = nullptr;
    };

    // Reads a payload of `length` bytes from `source`: into the buffer of a
    // consumer that waits with room for all of it (held by `claim`, what
    // came before it was there copied over), else into the message buffer,
    // which nobody else touches while no message is pending. That buffer
    // grows geometrically, and only once what it holds is full, so a
    // lying length costs at most twice the bytes that arrived (and one pipe
    // buffer); it keeps the capacity of earlier messages, so similar
    // messages cost no allocation. It is filled a piece at a time, so that a
    // consumer who comes meanwhile still gets the rest straight into its
    // buffer. On an input that ends inside the payload the buffer is left
    // empty and the arrival's count is short.
    template <class Source>
    Arrival ReceivePayload(const Source& source, std::uint64_t length, Claim& claim) {
        Arrival arrival;
        message.clear();
        // Room from the start for a frame that a consumer takes from the
        // look-ahead, which must not allocate under the lock.
        if (message.capacity() < kFirstChunk)
            message.reserve(static_cast<std::size_t>(kFirstChunk));
        while (arrival.count < length) {
            const std::uint64_t done = arrival.count;
            if (largestWaiting.load(std::memory_order_relaxed) >= length && !SpinnerTakesIt(length) &&
                (claim.waiter = ClaimWaiter(length)) != nullptr) {
                if (done != 0)
                    std::memcpy(claim.waiter->buffer, message.data(), static_cast<std::size_t>(done));
                const Arrival rest = source(claim.waiter->buffer + done, length - done);
                arrival.count += rest.count;
                arrival.closed = rest.closed;
                break;
            }
            if (message.capacity() == done)
                message.reserve(static_cast<std::size_t>(std::max<std::uint64_t>(kFirstChunk, 2 * done)));
            const std::uint64_t chunk =
                std::min<std::uint64_t>({length - done, message.capacity() - done, kPieceBeforeLookingAgain});
            message.resize(static_cast<std::size_t>(done + chunk));
            const Arrival part = source(message.data() + done, chunk);
            arrival.count += part.count;
            arrival.closed = part.closed;
            if (part.count < chunk) {
                message.clear();
                break;
            }
        }
        return arrival;
    }

    // Makes the message the reader received pending: where `claim` holds a
    // consumer, in that consumer's buffer, else in the message buffer.
    void Deliver(Claim& claim, std::uint64_t length) {
        if (claim.waiter)
            HandOver(claim, length);
        else
            Publish();
    }

    // Waits until the pending message has been taken, or the stop is asked.
    void WaitUntilTaken();
    // Still pending after WaitUntilTaken only when asked to stop.
    bool Pending() const { return pending.load(std::memory_order_acquire); }
    // Wakes the reader where it waits for the pending message to be taken.
    void WakeReader();
    // Lends the reader's look-ahead to the consumers for as long as it
    // lives: see PublishAhead.
    class Lending {
    public:
        Lending(Mailbox& mailbox, Lookahead& ahead) : mailbox(mailbox) { mailbox.Lend(&ahead); }
        ~Lending() { mailbox.Lend(nullptr); }
        Lending(const Lending&) = delete;
        Lending& operator=(const Lending&) = delete;

    private:
        Mailbox& mailbox;
    };

    // For the tests: the consumers waiting, listed, for a message, and how
    // many times a consumer's wait has returned so far.
    std::size_t WaitingConsumers();
    std::uint64_t ConsumerWakeups();

private:
    // The payload buffer starts at one pipe buffer and doubles as bytes
    // arrive, so that memory follows the bytes that actually came, not the
    // length a frame announces.
    static constexpr std::uint64_t kFirstChunk = 4096;

    // Pieces up to one chunk are copied under the lock, which costs less
    // than taking it twice.
    static constexpr std::uint64_t kCopyUnderLock = 4096;

    // How much of a payload the reader reads into its own buffer before it
    // looks again for a consumer to read the rest for.
    static constexpr std::uint64_t kPieceBeforeLookingAgain = 8192;

    class Visit;
    class Listing;

    // A consumer waiting in Read for a message, with the buffer it gave.
    // It lives on that consumer's stack; the reader takes it off the list
    // when it fills the buffer (`claimed`) and sets `count` and then `done`
    // when it lets go of it. Under the lock but for `done`, which a spinning
    // consumer watches.
    struct Waiter {
        Waiter(std::uint8_t* buffer, std::uint64_t size) : buffer(buffer), size(size) {}
        std::uint8_t* const buffer;
        const std::uint64_t size;
        Waiter* next = nullptr;
        bool listed = false;
        bool claimed = false;
        // The consumer left while its buffer was being filled: the reader
        // publishes the message instead.
        bool abandoned = false;
        // It spins, unlocked, for its message.
        bool spinning = false;
        std::uint64_t count = 0;
        std::atomic<bool> done{false};
        // Lent for the wait, from before the waiter is listed until it has
        // left the list.
        boost::condition_variable* wake = nullptr;
    };

    bool WaitForMessage(std::uint8_t* buffer, std::uint64_t size, bool small, boost::unique_lock<boost::mutex>& guard,
                        std::uint64_t& handed, Clock::time_point deadline, bool* timedOut);
    std::uint64_t HandOut(std::uint8_t* buffer, std::uint64_t size, boost::unique_lock<boost::mutex>& guard);
    void Enlist(Waiter& waiter);
    void Delist(Waiter& waiter);
    boost::condition_variable* LendWake();
    void ReturnWake(boost::condition_variable* wake);
    boost::condition_variable* FirstWaiting(const Waiter* except = nullptr) const;
    void WakeAllWaiting();
    void Wait(Waiter& waiter, boost::unique_lock<boost::mutex>& guard);
    // False once `deadline` has passed.
    bool WaitUntil(Waiter& waiter, boost::unique_lock<boost::mutex>& guard, Clock::time_point deadline);
    Waiter* ClaimWaiter(std::uint64_t length);
    void LetGo(Waiter& waiter, std::uint64_t count);
    void HandOver(Claim& claim, std::uint64_t length);
    void Publish();
    void WakeDeferred();
    void LeaveInterrupted(Waiter& self);
    bool MarkTaken();
    bool PublishAhead();
    void Lend(Lookahead* lent);
    void Tell(std::uint64_t length);
    void TellReady();

    // Bytes of the pending message that no consumer has taken yet; under the
    // lock. A message whose last piece is still being copied has none.
    bool Unread() const { return pending.load(std::memory_order_relaxed) && !inPlace && readPosition < message.size(); }

    bool Finished() const { return readerEnded.load(std::memory_order_acquire) || StopAsked(); }

    // One consumer at a time spins for a message: more would only take the
    // CPUs that the reader and that one need. True when the caller may.
    bool TakeSpin() { return !consumerSpinning.load(std::memory_order_relaxed) && !consumerSpinning.exchange(true); }
    // A consumer spins for the next message, or has just taken one and is
    // likely back for the next at once.
    bool ConsumerExpected() const {
        return consumerSpinning.load(std::memory_order_relaxed) || consumerReturning.load(std::memory_order_relaxed);
    }
    // A small message goes to the message buffer while a consumer is
    // expected for it, instead of waking one that sleeps.
    bool SpinnerTakesIt(std::uint64_t length) const { return length <= kCopyUnderLock && ConsumerExpected(); }

    // The pending message. While none is pending only the reader touches
    // it, reading the next one into it, so it keeps its capacity and a
    // steady stream costs no allocation.
    Bytes message;
    // The reader's look-ahead while it is lent; under the lock.
    Lookahead* ahead = nullptr;
    std::uint64_t readPosition = 0;
    // Consumers copying a piece of the pending message without the lock.
    int copying = 0;
    // The pending message lies in the buffer of the consumer it was handed
    // over to, which has not taken it yet.
    bool inPlace = false;
    // Consumers waiting for a message, first come first; the largest buffer
    // among them, for the reader to look at without the lock.
    Waiter* waiters = nullptr;
    std::atomic<std::uint64_t> largestWaiting{0};
    std::atomic<bool> consumerSpinning{false};
    std::atomic<bool> consumerReturning{false};
    // A published message woke nobody, as a consumer was expected for it;
    // the reader's alone.
    bool wakeDeferred = false;
    IByteDataInputListener* listener = nullptr;
    ReadyHook* readyHook = nullptr;
    // The reader thread while it is inside the listener.
    std::atomic<std::thread::id> notifying{std::thread::id()};
    // The flags change only under the lock, except the stop requests; they
    // are atomic so that a waiter can watch them while it spins, without the
    // lock, and PendingLength can answer without it.
    std::atomic<bool> pending{false};
    std::atomic<std::uint64_t> pendingLength{0};
    std::atomic<bool> readerEnded{false};
    std::atomic<bool> stopping{false};
    std::atomic<bool> cancelled{false};
    std::atomic<int> visitors{0};
    boost::mutex lock;
    // The conditions lent to waiting consumers (see the top of the file):
    // every one made so far, and those not lent now. The spare list has room
    // for all of them, so that returning one cannot fail.
    std::list<boost::condition_variable> wakes;
    std::vector<boost::condition_variable*> spareWakes;
    std::uint64_t consumerWakeups = 0;
    // The destructor waits here for the last visitor to leave.
    boost::condition_variable left;
    // The reader waits here, on a lock of its own, for its message to be
    // taken (see the top of the file).
    std::mutex takenLock;
    std::condition_variable taken;
    // The reader is at or in that wait: only then does a consumer wake it.
    std::atomic<bool> readerBlocked{false};
};

} // namespace ChannelParts
} // namespace Core
} // namespace Orvane
