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
    // The input refused a Read after a short count: it has closed itself.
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

// Reads a payload of `length` bytes into `buffer` through `gather`. The
// buffer grows geometrically, and only once what it holds is full, so a
// lying length costs at most twice the bytes that arrived (and one pipe
// buffer); the capacity of earlier messages is kept, so similar messages
// cost no allocation and are read in one call. On an input that ends inside
// the payload the buffer is left empty and the arrival's count is short.
template <class GatherBytes>
Arrival ReadPayload(const GatherBytes& gather, Bytes& buffer, std::uint64_t length) {
    Arrival arrival;
    buffer.clear();
    while (arrival.count < length) {
        const std::uint64_t done = arrival.count;
        if (buffer.capacity() == done)
            buffer.reserve(static_cast<std::size_t>(std::max<std::uint64_t>(kFirstChunk, 2 * done)));
        const std::uint64_t chunk = std::min<std::uint64_t>(length - done, buffer.capacity() - done);
        buffer.resize(static_cast<std::size_t>(done + chunk));
        const Arrival part = gather(buffer.data() + done, chunk);
        arrival.count += part.count;
        arrival.closed = part.closed;
        if (part.count < chunk) {
            buffer.clear();
            break;
        }
    }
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
            // A failed transfer has closed the input; only bytes of this
            // frame that came before it make that a frame cut short.
            if (!raw->ReadRaw(direct ? buffer + arrival.count : ahead, direct ? left : kAhead, &count)) {
                arrival.closed = arrival.count > 0;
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

class Channel final : public RefCountedObject<CommunicationChannel> {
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
            taken.notify_one();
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

        Visit visit(*this);
        if (!pending.load(std::memory_order_acquire))
            SpinUntil([this] { return pending.load(std::memory_order_acquire) || Finished(); });

        boost::unique_lock<boost::mutex>& guard = visit.Lock();
        while (!Unread() && !Finished())
            ready.wait(guard);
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
            pendingLength.store(0, std::memory_order_release);
            pending.store(false, std::memory_order_release);
            readPosition = 0;
            // Under the lock, while this consumer still counts as inside:
            // the destructor cannot have destroyed the condition yet.
            taken.notify_one();
        }
        return count;
    }

    void Cancel() override {
        if (useReaderThread) {
            // Kept, since the input forgets a Cancel that comes between two
            // of its reads: the reader looks at it before each read and
            // after each message. Waiters are woken without the lock, which a
            // listener calling here holds; one that misses it wakes when the
            // reader ends.
            cancelled.store(true);
            taken.notify_one();
        }
        input->Cancel();
        if (useReaderThread)
            ready.notify_all();
    }

    void SetListener(IByteDataInputListener* newListener) override {
        Visit visit(*this);
        visit.Lock();
        listener = newListener;
    }

    bool IsDataAvailable() override {
        Visit visit(*this);
        visit.Lock();
        return pending.load(std::memory_order_relaxed);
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
        Bytes incoming;
        const auto stop = [this] { return StopAsked(); };
        try {
            const FrameSource<decltype(stop)> source(*input, stop);
            for (;;) {
                boost::this_thread::interruption_point();
                std::uint64_t length = 0;
                const Arrival head = ReadLength(source, length);
                if (head.count != kLengthBytes) {
                    WarnIfClosedInside(head, kLengthBytes, "a frame's length");
                    break;
                }
                if (length == 0)
                    break;
                // A frame cut short by the end of the input is dropped.
                const Arrival body = ReadPayload(source, incoming, length);
                if (body.count != length) {
                    WarnIfClosedInside(body, length, "a frame's payload");
                    break;
                }
                boost::this_thread::interruption_point();
                if (StopAsked())
                    break;
                Publish(incoming);
                boost::this_thread::interruption_point();
                WaitUntilTaken();
                boost::this_thread::interruption_point();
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

    bool StopAsked() const {
        return cancelled.load(std::memory_order_acquire) || stopping.load(std::memory_order_acquire);
    }

    // Bytes of the pending message that no consumer has taken yet; under the
    // lock. A message whose last piece is still being copied has none.
    bool Unread() const { return pending.load(std::memory_order_relaxed) && readPosition < message.size(); }

    bool Finished() const { return readerEnded.load(std::memory_order_acquire) || StopAsked(); }

    // An input that closed itself inside a frame (a peer that died or
    // closed mid-frame) ends the reader as the end of the input does; one
    // WARNING names what was lost. A Cancel is no loss worth a line.
    void WarnIfClosedInside(const Arrival& arrival, std::uint64_t expected, const char* what) const {
        if (arrival.closed && !StopAsked())
            LOG(WARNING) << "The channel's input closed inside " << what << ": " << arrival.count << " of " << expected
                         << " bytes arrived; the frame is dropped.";
    }

    // Makes `incoming` the pending message. The buffers are swapped rather
    // than copied: both keep their capacity, so a steady stream costs no
    // allocation and no second copy.
    void Publish(Bytes& incoming) {
        {
            boost::lock_guard<boost::mutex> guard(lock);
            message.swap(incoming);
            readPosition = 0;
            pendingLength.store(message.size(), std::memory_order_release);
            pending.store(true, std::memory_order_release);
            if (listener)
                listener->OnDataAvailable(message.size());
        }
        ready.notify_one();
    }

    void WaitUntilTaken() {
        if (pending.load(std::memory_order_acquire))
            SpinUntil([this] { return !pending.load(std::memory_order_acquire) || StopAsked(); });
        boost::unique_lock<boost::mutex> guard(lock);
        while (pending.load(std::memory_order_relaxed) && !StopAsked() && !boost::this_thread::interruption_requested())
            taken.wait(guard);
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
    Bytes message;
    std::uint64_t readPosition = 0;
    // Consumers copying a piece of the pending message without the lock.
    int copying = 0;
    boost::intrusive_ptr<IByteDataInput> input;
    boost::intrusive_ptr<IByteDataOutput> output;
    IByteDataInputListener* listener = nullptr;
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
    boost::condition_variable taken;
    boost::condition_variable ready;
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
