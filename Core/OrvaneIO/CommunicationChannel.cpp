#include <OrvaneIO/CommunicationChannel.h>
#include <OrvaneIO/IByteDataInputEx.h>

#include "Internal/ObjectModel.h"
#include "Internal/SpinWait.h"

#include <Basalt/CallStack.h>

#include <boost/bind/bind.hpp>
#include <boost/thread/condition_variable.hpp>
#include <boost/thread/lock_guard.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/thread/thread.hpp>

#include <glog/logging.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace Orvane {
namespace Core {
namespace {

constexpr std::uint64_t kLengthBytes = 8;

// The payload buffer starts at one pipe buffer and doubles as bytes arrive,
// so that memory follows the bytes that actually came, not the length a
// frame announces.
constexpr std::uint64_t kFirstChunk = 4096;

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

void EncodeLength(std::uint64_t length, std::uint8_t (&bytes)[kLengthBytes]) {
    for (std::uint64_t i = 0; i < kLengthBytes; ++i)
        bytes[i] = static_cast<std::uint8_t>(length >> (8 * i));
}

std::uint64_t DecodeLength(const std::uint8_t (&bytes)[kLengthBytes]) {
    std::uint64_t length = 0;
    for (std::uint64_t i = 0; i < kLengthBytes; ++i)
        length |= static_cast<std::uint64_t>(bytes[i]) << (8 * i);
    return length;
}

// What a gather of bytes from the input came to.
struct Arrival {
    std::uint64_t count = 0;
    // The input has closed itself: a transfer failed, or a Read was refused
    // after a short count.
    bool closed = false;
};

// Reads until `size` bytes have arrived, the input ends (a Read of 0) or
// `stop` holds, so that inputs which return short counts still deliver
// whole frames. A pipe with a Default protocol reports its end as a short
// count and throws std::invalid_argument on the next Read; with `stop`
// given (the reader thread), that is taken for the end of the input.
// Without it (a caller's ReadDataSize) the exception reaches the caller.
template <class Stop>
Arrival Gather(IByteDataInput& input, std::uint8_t* buffer, std::uint64_t size, const Stop* stop) {
    Arrival arrival;
    bool lastWasShort = false;
    while (arrival.count < size && !(stop && (*stop)())) {
        std::uint64_t count = 0;
        try {
            count = input.Read(buffer + arrival.count, size - arrival.count);
        } catch (const std::invalid_argument&) {
            if (!stop || !lastWasShort)
                throw;
            arrival.closed = true;
            break;
        }
        if (count == 0)
            break;
        lastWasShort = count < size - arrival.count;
        arrival.count += std::min(count, size - arrival.count);
    }
    return arrival;
}

// Reads the 8 bytes of a frame's length into `length` through `gather`
// (bytes, size -> Arrival); a length cut short is no length at all (the
// arrival's count tells).
template <class GatherBytes>
Arrival ReadLength(const GatherBytes& gather, std::uint64_t& length) {
    std::uint8_t bytes[kLengthBytes] = {};
    const Arrival arrival = gather(bytes, kLengthBytes);
    if (arrival.count == kLengthBytes)
        length = DecodeLength(bytes);
    return arrival;
}

// The reader thread's side of the input. Where the input offers single
// chunked transfers (a pipe), each read takes what has arrived, up to one
// buffer, so that small frames that came together cost one read; the bytes
// past the frame wait here for the next one. A payload of a buffer or more
// is read straight into its place. Other inputs are read for exactly the
// bytes a frame needs, through their Read.
template <class Stop>
class FrameSource {
public:
    FrameSource(IByteDataInput& input, const Stop& stop)
        : input(input), raw(dynamic_cast<IByteDataInputEx*>(&input)), stop(stop) {}
    FrameSource(const FrameSource&) = delete;
    FrameSource& operator=(const FrameSource&) = delete;

    Arrival operator()(std::uint8_t* buffer, std::uint64_t size) const {
        if (!raw)
            return Gather(input, buffer, size, &stop);
        Arrival arrival;
        while (arrival.count < size) {
            if (begin < end) {
                const std::uint64_t count = std::min<std::uint64_t>(end - begin, size - arrival.count);
                std::memcpy(buffer + arrival.count, ahead + begin, static_cast<std::size_t>(count));
                begin += count;
                arrival.count += count;
                continue;
            }
            if (stop())
                break;
            const std::uint64_t left = size - arrival.count;
            const bool direct = left >= kAhead;
            std::uint64_t count = 0;
            // A failed transfer has closed the input.
            if (!raw->ReadRaw(direct ? buffer + arrival.count : ahead, direct ? left : kAhead, &count)) {
                arrival.closed = true;
                break;
            }
            if (direct) {
                arrival.count += std::min(count, left);
            } else {
                begin = 0;
                end = std::min(count, kAhead);
            }
        }
        return arrival;
    }

private:
    static constexpr std::uint64_t kAhead = 4096;

    IByteDataInput& input;
    IByteDataInputEx* const raw;
    const Stop& stop;
    mutable std::uint8_t ahead[kAhead];
    mutable std::uint64_t begin = 0;
    mutable std::uint64_t end = 0;
};

// Writes until all of `size` is taken, the output takes nothing (it has
// ended or failed) or `stop` holds: outputs that move one chunk a call must
// not cut a frame, and a cancelled output is not written again. Returns the
// count taken.
template <class Stop>
std::uint64_t WriteFully(IByteDataOutput& output, const std::uint8_t* data, std::uint64_t size, const Stop& stop) {
    std::uint64_t done = 0;
    while (done < size && !stop()) {
        const std::uint64_t count = output.Write(data + done, size - done);
        if (count == 0)
            break;
        done += std::min(count, size - done);
    }
    return done;
}

class Channel final : public RefCounted<CommunicationChannel> {
public:
    Channel(boost::intrusive_ptr<IByteDataInput> input, boost::intrusive_ptr<IByteDataOutput> output,
            bool useReaderThread)
        : useReaderThread(useReaderThread), input(std::move(input)), output(std::move(output)) {
        // Last, once every field has its value: the thread uses them at once.
        if (useReaderThread)
            readerThread = boost::thread(boost::bind(&Channel::ReceiveLoop, this));
    }

    ~Channel() override {
        // Without the lock: a listener blocked in Write holds it until the
        // output's Cancel below ends that Write.
        stopping.store(true);
        if (readerThread.joinable()) {
            // The reader cannot join itself, and the listener it is in holds
            // the lock that the members below would be destroyed under.
            if (readerThread.get_id() == boost::this_thread::get_id()) {
                LOG(ERROR) << "The channel was destroyed on its own reader thread (its listener released the last "
                              "reference); the process is ended.";
                google::FlushLogFiles(google::GLOG_WARNING);
                std::abort();
            }
            readerThread.interrupt();
            input->Cancel();
            output->Cancel();
            WakeReader();
            // A pipe forgets a Cancel that lands between two of its transfers,
            // as inside a Default protocol's loop while bytes flow: one Cancel
            // can miss a reader that then waits on a stalled peer. The reader
            // checks the stop before each of its own transfers, so repeating
            // the Cancel while it still runs reaches it.
            {
                std::unique_lock<std::mutex> guard(endLock);
                while (!endSignal.wait_for(guard, kCancelRetry, [this] { return readerDone; })) {
                    input->Cancel();
                    output->Cancel();
                }
            }
            readerThread.join();
        }
        {
            // Consumers that were woken (or are on their way in) leave before
            // the lock and the conditions they use are destroyed.
            boost::unique_lock<boost::mutex> guard(lock);
            ready.notify_all();
            while (visitors.load() != 0)
                left.wait(guard);
        }
        output.reset();
        input.reset();
    }

    std::uint64_t Read(std::uint8_t* buffer, std::uint64_t size) override {
        if (!useReaderThread)
            return input->Read(buffer, size);
        EndIfCalledFromListener("Read");

        Visit visit(*this);
        // A small buffer spins before it is listed: a published message
        // costs it less than the locking of a hand-over in place.
        const bool small = size <= kCopyUnderLock;
        if (small && !pending.load(std::memory_order_acquire))
            SpinUntil([this] { return pending.load(std::memory_order_acquire) || Finished(); });

        boost::unique_lock<boost::mutex>& guard = visit.Lock();
        if (!Unread() && !Finished()) {
            // Listed as waiting, so that the reader can put the next message
            // straight into `buffer` when it fits there.
            Waiter self(buffer, size);
            Listing listing(*this, self, guard);
            if (!small) {
                guard.unlock();
                SpinUntil([this, &self] {
                    return self.done.load(std::memory_order_acquire) || pending.load(std::memory_order_acquire) ||
                           Finished();
                });
                guard.lock();
            }
            try {
                // A buffer the reader is filling stays ours until it lets
                // go of it, whatever else happens meanwhile.
                while (!self.done.load(std::memory_order_relaxed) && (self.claimed || (!Unread() && !Finished())))
                    ready.wait(guard);
            } catch (const boost::thread_interrupted&) {
                LeaveInterrupted(self);
                throw;
            }
            if (self.done.load(std::memory_order_relaxed)) {
                // The message in our buffer is ours now, and the reader may
                // go on to the next frame.
                if (self.count != 0 && MarkTaken()) {
                    guard.unlock();
                    WakeReader();
                }
                return self.count;
            }
        }
        // No message will come: the reader has ended, was cancelled or is
        // being stopped.
        if (!Unread())
            return 0;

        // Never past the message: a larger request gets what is left.
        const std::uint64_t count = std::min<std::uint64_t>(size, message.size() - readPosition);
        const std::uint64_t from = readPosition;
        readPosition += count;
        if (count <= kCopyUnderLock) {
            if (count != 0)
                std::memcpy(buffer, message.data() + from, static_cast<std::size_t>(count));
        } else {
            // A large piece is copied without the lock, which the reader
            // and other callers may want meanwhile; the message stays
            // pending, so the reader leaves it alone until every copy of it
            // is done.
            ++copying;
            guard.unlock();
            std::memcpy(buffer, message.data() + from, static_cast<std::size_t>(count));
            guard.lock();
            --copying;
        }
        if (readPosition == message.size() && copying == 0 && pending.load(std::memory_order_relaxed)) {
            if (MarkTaken()) {
                // After the lock, which the woken reader wants at once, and
                // while this consumer still counts as inside, so that the
                // destructor cannot have destroyed the condition yet.
                guard.unlock();
                WakeReader();
            }
        } else if (Unread() && waiters) {
            // The rest of the message is for the next consumer waiting.
            ready.notify_one();
        }
        return count;
    }

    void Cancel() override {
        if (useReaderThread) {
            // Kept, since the input forgets a Cancel that comes between two
            // of its reads: the reader looks at it before each read and
            // after each message. Consumers are woken without the lock, which
            // a listener calling here holds; one that misses it wakes when
            // the reader ends.
            cancelled.store(true);
            WakeReader();
        }
        input->Cancel();
        if (useReaderThread)
            ready.notify_all();
    }

    void SetListener(IByteDataInputListener* newListener) override {
        EndIfCalledFromListener("SetListener");
        Visit visit(*this);
        visit.Lock();
        listener = newListener;
    }

    bool IsDataAvailable() override {
        EndIfCalledFromListener("IsDataAvailable");
        Visit visit(*this);
        visit.Lock();
        // A message already in a consumer's buffer waits for nobody else.
        return pending.load(std::memory_order_relaxed) && !inPlace;
    }

    std::uint64_t ReadDataSize() override {
        // The reader owns the input: tell the pending message's length
        // instead, without the lock, which a listener calling here holds.
        if (useReaderThread)
            return pendingLength.load(std::memory_order_acquire);
        std::uint64_t length = 0;
        const NoStop* noStop = nullptr;
        const auto gather = [this, noStop](std::uint8_t* bytes, std::uint64_t size) {
            return Gather(*input, bytes, size, noStop);
        };
        return ReadLength(gather, length).count == kLengthBytes ? length : 0;
    }

    std::uint64_t Write(const std::uint8_t* data, std::uint64_t size) override {
        const auto stop = [this] { return stopping.load(std::memory_order_acquire); };
        // The length and as much of the payload as fits go out as one
        // chunk: a small message is one transfer, and a large one costs
        // none for its length.
        std::uint8_t header[kLengthBytes];
        EncodeLength(size, header);
        std::uint8_t first[kFirstChunk];
        std::memcpy(first, header, kLengthBytes);
        const std::uint64_t head = std::min<std::uint64_t>(size, kFirstChunk - kLengthBytes);
        if (head != 0)
            std::memcpy(first + kLengthBytes, data, static_cast<std::size_t>(head));
        const std::uint64_t sent = WriteFully(*output, first, kLengthBytes + head, stop);
        // Without its whole length the frame is lost; its payload would only
        // be read as the next length.
        if (sent < kLengthBytes || size == 0)
            return 0;
        if (sent < kLengthBytes + head || head == size)
            return sent - kLengthBytes;
        return head + WriteFully(*output, data + head, size - head, stop);
    }

protected:
    void ReceiveLoop() override {
        StackDebugInfo::Descr marker("Core/OrvaneIO/CommunicationChannel", "Thread");
        const auto stop = [this] { return StopAsked(); };
        try {
            const FrameSource<decltype(stop)> source(*input, stop);
            for (;;) {
                boost::this_thread::interruption_point();
                std::uint64_t length = 0;
                const Arrival head = ReadLength(source, length);
                if (head.count != kLengthBytes) {
                    // Closed before a frame began: the input's plain end.
                    if (head.count != 0)
                        WarnIfClosedInside(head, kLengthBytes, "a frame's length");
                    break;
                }
                if (length == 0)
                    break;
                // A consumer's buffer being filled is let go of on every way
                // out, with nothing in it on any but a hand-over.
                Claim claim(*this);
                // A frame cut short by the end of the input is dropped.
                const Arrival body = ReceivePayload(source, length, claim);
                if (body.count != length) {
                    WarnIfClosedInside(body, length, "a frame's payload");
                    break;
                }
                boost::this_thread::interruption_point();
                if (StopAsked())
                    break;
                if (claim.waiter)
                    HandOver(claim, length);
                else
                    Publish();
                boost::this_thread::interruption_point();
                WaitUntilTaken();
                boost::this_thread::interruption_point();
                // Still pending only when asked to stop: the message buffer
                // stays the consumers' until the message has been read.
                if (pending.load(std::memory_order_acquire))
                    break;
            }
        } catch (const boost::thread_interrupted&) {
            // Being stopped by the destructor.
        } catch (const std::exception& error) {
            LOG(ERROR) << "The channel's reader thread ended on an exception: " << error.what();
        } catch (...) {
            LOG(ERROR) << "The channel's reader thread ended on an unknown exception.";
        }
        MarkEnded();
    }

private:
    using NoStop = bool (*)();

    // How long the destructor waits for the reader before it repeats its
    // Cancel: far longer than a cancelled transfer takes to come back, so
    // that a reader that is only slow to wake gets one Cancel.
    static constexpr std::chrono::milliseconds kCancelRetry{50};

    // Pieces up to one chunk are copied under the lock, which costs less
    // than taking it twice.
    static constexpr std::uint64_t kCopyUnderLock = 4096;

    // How much of a payload the reader reads into its own buffer before it
    // looks again for a consumer to read the rest for.
    static constexpr std::uint64_t kPieceBeforeLookingAgain = 8192;

    // A caller inside an operation that takes the lock. Counted from before
    // it takes the lock until it lets go of it, so that the destructor waits
    // for every one it woke; the count falls under the lock.
    class Visit {
    public:
        explicit Visit(Channel& channel) : channel(channel), guard(channel.lock, boost::defer_lock) {
            channel.visitors.fetch_add(1);
        }
        ~Visit() {
            if (!guard.owns_lock())
                guard.lock();
            if (channel.visitors.fetch_sub(1) == 1 && channel.stopping.load())
                channel.left.notify_all();
        }
        Visit(const Visit&) = delete;
        Visit& operator=(const Visit&) = delete;

        boost::unique_lock<boost::mutex>& Lock() {
            guard.lock();
            return guard;
        }

    private:
        Channel& channel;
        boost::unique_lock<boost::mutex> guard;
    };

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
        std::uint64_t count = 0;
        std::atomic<bool> done{false};
    };

    // A consumer's place on the list of waiters, for its Read. It leaves
    // the list on every way out; a consumer whose buffer the reader fills
    // does not leave before the reader has let go of it, even when it is
    // interrupted, as the reader writes into that buffer meanwhile.
    class Listing {
    public:
        Listing(Channel& channel, Waiter& waiter, boost::unique_lock<boost::mutex>& guard)
            : channel(channel), waiter(waiter), guard(guard) {
            channel.Enlist(waiter);
        }
        ~Listing() {
            if (!guard.owns_lock())
                guard.lock();
            if (waiter.claimed) {
                boost::this_thread::disable_interruption uninterruptible;
                while (!waiter.done.load(std::memory_order_relaxed))
                    channel.ready.wait(guard);
            }
            channel.Delist(waiter);
        }
        Listing(const Listing&) = delete;
        Listing& operator=(const Listing&) = delete;

    private:
        Channel& channel;
        Waiter& waiter;
        boost::unique_lock<boost::mutex>& guard;
    };

    // The reader's hold on a waiter whose buffer it fills; on leaving it
    // lets go of one that was not handed its message, with nothing in it.
    struct Claim {
        explicit Claim(Channel& channel) : channel(channel) {}
        ~Claim() {
            if (waiter)
                channel.LetGo(*waiter, 0);
        }
        Claim(const Claim&) = delete;
        Claim& operator=(const Claim&) = delete;

        Channel& channel;
        Waiter* waiter = nullptr;
    };

    // Under the lock.
    void Enlist(Waiter& waiter) {
        Waiter** link = &waiters;
        while (*link)
            link = &(*link)->next;
        *link = &waiter;
        waiter.listed = true;
        if (waiter.size > largestWaiting.load(std::memory_order_relaxed))
            largestWaiting.store(waiter.size, std::memory_order_relaxed);
    }

    // Under the lock.
    void Delist(Waiter& waiter) {
        if (waiter.listed) {
            for (Waiter** link = &waiters; *link; link = &(*link)->next) {
                if (*link == &waiter) {
                    *link = waiter.next;
                    break;
                }
            }
            waiter.listed = false;
        }
        std::uint64_t largest = 0;
        for (const Waiter* other = waiters; other; other = other->next)
            largest = std::max(largest, other->size);
        largestWaiting.store(largest, std::memory_order_relaxed);
    }

    // Takes the first waiter whose buffer holds `length` bytes off the
    // list; null when none does or the reader is being stopped.
    Waiter* ClaimWaiter(std::uint64_t length) {
        boost::lock_guard<boost::mutex> guard(lock);
        if (StopAsked())
            return nullptr;
        for (Waiter* waiter = waiters; waiter; waiter = waiter->next) {
            if (waiter->size >= length) {
                Delist(*waiter);
                waiter->claimed = true;
                return waiter;
            }
        }
        return nullptr;
    }

    // Ends the reader's hold on `waiter`, whose Read returns `count`.
    void LetGo(Waiter& waiter, std::uint64_t count) {
        {
            boost::lock_guard<boost::mutex> guard(lock);
            waiter.count = count;
            waiter.done.store(true, std::memory_order_release);
        }
        // Every waiter wakes, since the one let go may not be the one a
        // single wake-up reaches; usually it is the only one.
        ready.notify_all();
    }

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
        while (arrival.count < length) {
            const std::uint64_t done = arrival.count;
            if (largestWaiting.load(std::memory_order_relaxed) >= length &&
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

    // Hands a message the reader put into a waiting consumer's buffer to
    // that consumer. It is pending there, for the listener's call and then
    // until the consumer wakes and takes it (the reader waits for that as
    // for any pending message), so that a consumer interrupted before it
    // has taken it can still leave it to the next Read. When the consumer
    // left while its buffer was filled, the message is published from a
    // copy instead.
    void HandOver(Claim& claim, std::uint64_t length) {
        Waiter& waiter = *claim.waiter;
        {
            boost::unique_lock<boost::mutex> guard(lock);
            if (waiter.abandoned) {
                message.assign(waiter.buffer, waiter.buffer + length);
                guard.unlock();
                claim.waiter = nullptr;
                LetGo(waiter, 0);
                Publish();
                return;
            }
            readPosition = 0;
            inPlace = true;
            pendingLength.store(length, std::memory_order_release);
            pending.store(true, std::memory_order_release);
            // The consumer has its message on leaving, even when the
            // listener throws: its buffer holds it already.
            struct Handed {
                Channel& channel;
                Claim& claim;
                std::uint64_t length;
                ~Handed() {
                    channel.pendingLength.store(0, std::memory_order_release);
                    claim.waiter->count = length;
                    claim.waiter->done.store(true, std::memory_order_release);
                    claim.waiter = nullptr;
                }
            } handed{*this, claim, length};
            Tell(length);
        }
        ready.notify_all();
    }

    // Under the lock: a consumer leaves Read on an interruption. Nothing
    // meant for it is lost: a buffer the reader is filling is published
    // from once the reader is done (the listing waits for that); a message
    // already handed over in it goes back to the message buffer, which
    // nobody touches while a message is pending, for the next Read; and a
    // wake-up it took for a published message goes to the next waiter.
    void LeaveInterrupted(Waiter& self) {
        if (self.claimed && !self.done.load(std::memory_order_relaxed)) {
            self.abandoned = true;
            return;
        }
        if (self.done.load(std::memory_order_relaxed) && self.count != 0) {
            try {
                message.assign(self.buffer, self.buffer + self.count);
            } catch (...) {
                // Without room for it the message is lost, but the reader
                // must not wait for it for ever.
                if (MarkTaken())
                    WakeReader();
                throw;
            }
            readPosition = 0;
            inPlace = false;
            pendingLength.store(message.size(), std::memory_order_release);
        }
        if (Unread())
            ready.notify_one();
    }

    // Under the lock: the pending message has been taken. Tells whether the
    // reader waits for that and must be woken.
    bool MarkTaken() {
        pendingLength.store(0, std::memory_order_release);
        // Against the reader's mark that it blocks: one of the two sees
        // the other, so a reader that has not marked it yet sees the flag
        // clear and does not block.
        pending.store(false);
        readPosition = 0;
        inPlace = false;
        return readerBlocked.load();
    }

    // Under the lock, on the reader thread. The thread is marked as inside
    // the listener meanwhile, so that a call back into what takes the lock
    // is caught instead of deadlocking.
    void Tell(std::uint64_t length) {
        if (!listener)
            return;
        struct Inside {
            std::atomic<std::thread::id>& notifying;
            explicit Inside(std::atomic<std::thread::id>& notifying) : notifying(notifying) {
                notifying.store(std::this_thread::get_id(), std::memory_order_relaxed);
            }
            ~Inside() { notifying.store(std::thread::id(), std::memory_order_relaxed); }
        } inside(notifying);
        listener->OnDataAvailable(length);
    }

    // The listener runs with the lock held: a call of its thread that waits
    // for the lock would wait for ever. Only the reader thread ever stores
    // its own id, so no other thread can match.
    void EndIfCalledFromListener(const char* what) const {
        if (notifying.load(std::memory_order_relaxed) != std::this_thread::get_id())
            return;
        LOG(ERROR) << "The channel's " << what
                   << " was called from inside its own listener, which runs with the channel's lock held; the "
                      "process is ended.";
        google::FlushLogFiles(google::GLOG_WARNING);
        std::abort();
    }

    bool StopAsked() const {
        return cancelled.load(std::memory_order_acquire) || stopping.load(std::memory_order_acquire);
    }

    // Bytes of the pending message that no consumer has taken yet; under the
    // lock. A message whose last piece is still being copied has none.
    bool Unread() const { return pending.load(std::memory_order_relaxed) && !inPlace && readPosition < message.size(); }

    bool Finished() const { return readerEnded.load(std::memory_order_acquire) || StopAsked(); }

    // An input that closed itself inside a frame (a peer that died or
    // closed mid-frame) ends the reader as the end of the input does; one
    // WARNING names what was lost. A Cancel is no loss worth a line.
    void WarnIfClosedInside(const Arrival& arrival, std::uint64_t expected, const char* what) const {
        if (arrival.closed && !StopAsked())
            LOG(WARNING) << "The channel's input closed inside " << what << ": " << arrival.count << " of " << expected
                         << " bytes arrived; the frame is dropped.";
    }

    // Makes what the reader read into the message buffer the pending
    // message.
    void Publish() {
        {
            boost::lock_guard<boost::mutex> guard(lock);
            readPosition = 0;
            pendingLength.store(message.size(), std::memory_order_release);
            pending.store(true, std::memory_order_release);
            Tell(message.size());
        }
        ready.notify_one();
    }

    void WaitUntilTaken() {
        if (pending.load(std::memory_order_acquire))
            SpinUntil([this] { return !pending.load(std::memory_order_acquire) || StopAsked(); });
        std::unique_lock<std::mutex> guard(takenLock);
        readerBlocked.store(true);
        while (pending.load() && !StopAsked() && !boost::this_thread::interruption_requested())
            taken.wait(guard);
        readerBlocked.store(false);
    }

    // Wakes the reader where it waits for the pending message to be taken.
    // Taking its lock first orders this after the reader's last look at
    // the flags, so the wake-up cannot fall between that look and its wait.
    void WakeReader() {
        { std::lock_guard<std::mutex> guard(takenLock); }
        taken.notify_one();
    }

    // Recorded so that consumers stop waiting for a message that cannot come.
    void MarkEnded() {
        {
            boost::lock_guard<boost::mutex> guard(lock);
            readerEnded.store(true, std::memory_order_release);
        }
        ready.notify_all();
        // For the destructor, which must not need the channel's lock.
        std::lock_guard<std::mutex> guard(endLock);
        readerDone = true;
        endSignal.notify_all();
    }

    const bool useReaderThread;
    boost::thread readerThread;
    // The pending message. While none is pending only the reader touches
    // it, reading the next one into it, so it keeps its capacity and a
    // steady stream costs no allocation.
    Bytes message;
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
    boost::intrusive_ptr<IByteDataInput> input;
    boost::intrusive_ptr<IByteDataOutput> output;
    IByteDataInputListener* listener = nullptr;
    // The reader thread while it is inside the listener.
    std::atomic<std::thread::id> notifying{std::thread::id()};
    // The flags change only under the lock, except the stop requests; they
    // are atomic so that a waiter can watch them while it spins, without the
    // lock, and ReadDataSize can answer without it.
    std::atomic<bool> pending{false};
    std::atomic<std::uint64_t> pendingLength{0};
    std::atomic<bool> readerEnded{false};
    std::atomic<bool> stopping{false};
    std::atomic<bool> cancelled{false};
    std::atomic<int> visitors{0};
    boost::mutex lock;
    boost::condition_variable ready;
    // The reader's wait for its message to be taken has a lock of its own:
    // the consumer wakes it without holding the channel's lock, which the
    // reader then does not have to wait for, and the threading library's
    // interruptible wait, with its own inner lock, is not needed there (the
    // destructor sets the stop and wakes it).
    std::mutex takenLock;
    std::condition_variable taken;
    // The reader is at or in that wait: only then does a consumer wake it.
    std::atomic<bool> readerBlocked{false};
    boost::condition_variable left;
    std::mutex endLock;
    std::condition_variable endSignal;
    bool readerDone = false;
};

} // namespace

CommunicationChannel::CommunicationChannel() = default;
CommunicationChannel::~CommunicationChannel() = default;

boost::intrusive_ptr<IDataChannel> CommunicationChannel::Create(boost::intrusive_ptr<IByteDataInput> input,
                                                                boost::intrusive_ptr<IByteDataOutput> output,
                                                                bool useReaderThread) {
    return new Channel(std::move(input), std::move(output), useReaderThread);
}

} // namespace Core
} // namespace Orvane
