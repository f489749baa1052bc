#include <OrvaneIO/CommunicationChannel.h>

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
#include <cstring>
#include <exception>
#include <memory>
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

// Reads until `size` bytes have arrived or the input ends (a Read of 0), so
// that inputs which return short counts still deliver whole frames. Returns
// the count that arrived.
std::uint64_t ReadFully(IByteDataInput& input, std::uint8_t* buffer, std::uint64_t size) {
    std::uint64_t done = 0;
    while (done < size) {
        const std::uint64_t count = input.Read(buffer + done, size - done);
        if (count == 0)
            break;
        done += std::min(count, size - done);
    }
    return done;
}

// Reads the 8 bytes of a frame's length. False when the input ends first:
// a length cut short is no length at all.
bool ReadLength(IByteDataInput& input, std::uint64_t& length) {
    std::uint8_t bytes[kLengthBytes] = {};
    if (ReadFully(input, bytes, kLengthBytes) != kLengthBytes)
        return false;
    length = DecodeLength(bytes);
    return true;
}

// Reads a payload of `length` bytes into `buffer`. The buffer grows
// geometrically, and only once what it holds is full, so a lying length
// costs at most twice the bytes that arrived (and one pipe buffer); the
// capacity of earlier messages is kept, so similar messages cost no
// allocation and are read in one call. False when the input ends inside the
// payload.
bool ReadPayload(IByteDataInput& input, Bytes& buffer, std::uint64_t length) {
    std::uint64_t done = 0;
    buffer.clear();
    while (done < length) {
        if (buffer.capacity() == done)
            buffer.reserve(static_cast<std::size_t>(std::max<std::uint64_t>(kFirstChunk, 2 * done)));
        const std::uint64_t chunk = std::min<std::uint64_t>(length - done, buffer.capacity() - done);
        buffer.resize(static_cast<std::size_t>(done + chunk));
        const std::uint64_t count = ReadFully(input, buffer.data() + done, chunk);
        done += count;
        if (count < chunk) {
            buffer.clear();
            return false;
        }
    }
    return true;
}

// Writes until all of `size` is taken or the output takes nothing (it has
// ended or failed): outputs that move one chunk a call must not cut a frame.
// Returns the count taken.
std::uint64_t WriteFully(IByteDataOutput& output, const std::uint8_t* data, std::uint64_t size) {
    std::uint64_t done = 0;
    while (done < size) {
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
            readerThread = std::make_shared<boost::thread>(boost::bind(&Channel::ReceiveLoop, this));
    }

    ~Channel() override {
        if (readerThread) {
            {
                // Under the lock, so that a waiter cannot miss it between its
                // check and its wait.
                boost::lock_guard<boost::mutex> guard(lock);
                stopping.store(true, std::memory_order_release);
            }
            readerThread->interrupt();
            input->Cancel();
            ready.notify_all();
            taken.notify_one();
            // A pipe forgets a Cancel that lands between two of its reads, so
            // one Cancel can miss a reader that is just starting its next read
            // from a peer that sends nothing more: repeat it until the reader
            // has ended, but only once a cancelled read has had time to come
            // back, so that a slow wake-up costs no second Cancel.
            constexpr int kTicksBeforeRetry = 50;
            for (int tick = 1; !readerEnded.load(std::memory_order_acquire); ++tick) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                if (tick % kTicksBeforeRetry == 0 && !readerEnded.load(std::memory_order_acquire))
                    input->Cancel();
            }
            readerThread->join();
            readerThread.reset();
        }
        output.reset();
        input.reset();
    }

    std::uint64_t Read(std::uint8_t* buffer, std::uint64_t size) override {
        if (!useReaderThread)
            return input->Read(buffer, size);

        if (!pending.load(std::memory_order_acquire))
            SpinUntil([this] { return pending.load(std::memory_order_acquire) || Finished(); });

        bool messageDone = false;
        std::uint64_t count = 0;
        {
            boost::unique_lock<boost::mutex> guard(lock);
            while (!pending.load(std::memory_order_relaxed) && !Finished())
                ready.wait(guard);
            // No message will come: the reader has ended or is being stopped.
            if (!pending.load(std::memory_order_relaxed))
                return 0;

            // Never past the message: a larger request gets what is left.
            count = std::min<std::uint64_t>(size, message.size() - readPosition);
            if (count != 0)
                std::memcpy(buffer, message.data() + readPosition, static_cast<std::size_t>(count));
            readPosition += count;
            if (readPosition == message.size()) {
                pending.store(false, std::memory_order_release);
                readPosition = 0;
                messageDone = true;
            }
        }
        if (messageDone)
            taken.notify_one();
        return count;
    }

    void Cancel() override { input->Cancel(); }

    void SetListener(IByteDataInputListener* newListener) override {
        boost::lock_guard<boost::mutex> guard(lock);
        listener = newListener;
    }

    bool IsDataAvailable() override {
        boost::lock_guard<boost::mutex> guard(lock);
        return pending.load(std::memory_order_relaxed);
    }

    std::uint64_t ReadDataSize() override {
        std::uint64_t length = 0;
        return ReadLength(*input, length) ? length : 0;
    }

    std::uint64_t Write(const std::uint8_t* data, std::uint64_t size) override {
        std::uint8_t header[kLengthBytes];
        EncodeLength(size, header);
        // Without its whole length the frame is lost; its payload would only
        // be read as the next length.
        if (WriteFully(*output, header, kLengthBytes) != kLengthBytes || size == 0)
            return 0;
        return WriteFully(*output, data, size);
    }

protected:
    void ReceiveLoop() override {
        StackDebugInfo::Descr marker("Core/OrvaneIO/CommunicationChannel", "Thread");
        Bytes incoming;
        try {
            for (;;) {
                boost::this_thread::interruption_point();
                std::uint64_t length = 0;
                if (!ReadLength(*input, length) || length == 0)
                    break;
                // A frame cut short by the end of the input is dropped.
                if (!ReadPayload(*input, incoming, length))
                    break;
                boost::this_thread::interruption_point();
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
    bool Finished() const {
        return readerEnded.load(std::memory_order_acquire) || stopping.load(std::memory_order_acquire);
    }

    // Makes `incoming` the pending message. The buffers are swapped rather
    // than copied: both keep their capacity, so a steady stream costs no
    // allocation and no second copy.
    void Publish(Bytes& incoming) {
        {
            boost::lock_guard<boost::mutex> guard(lock);
            message.swap(incoming);
            readPosition = 0;
            pending.store(true, std::memory_order_release);
            if (listener)
                listener->OnDataAvailable(message.size());
        }
        ready.notify_one();
    }

    void WaitUntilTaken() {
        if (pending.load(std::memory_order_acquire))
            SpinUntil([this] {
                return !pending.load(std::memory_order_acquire) || stopping.load(std::memory_order_acquire);
            });
        boost::unique_lock<boost::mutex> guard(lock);
        while (pending.load(std::memory_order_relaxed) && !stopping.load(std::memory_order_relaxed) &&
               !boost::this_thread::interruption_requested())
            taken.wait(guard);
    }

    // Recorded so that consumers stop waiting for a message that cannot come.
    void MarkEnded() {
        {
            boost::lock_guard<boost::mutex> guard(lock);
            readerEnded.store(true, std::memory_order_release);
        }
        ready.notify_all();
    }

    const bool useReaderThread;
    std::shared_ptr<boost::thread> readerThread;
    Bytes message;
    std::uint64_t readPosition = 0;
    boost::intrusive_ptr<IByteDataInput> input;
    boost::intrusive_ptr<IByteDataOutput> output;
    IByteDataInputListener* listener = nullptr;
    // The flags change only under the lock; they are atomic so that a
    // waiter can watch them while it spins, without the lock.
    std::atomic<bool> pending{false};
    std::atomic<bool> readerEnded{false};
    std::atomic<bool> stopping{false};
    boost::mutex lock;
    boost::condition_variable taken;
    boost::condition_variable ready;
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
