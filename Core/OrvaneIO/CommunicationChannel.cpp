#include <OrvaneIO/CommunicationChannel.h>

#include "Channel/FrameReader.h"
#include "Channel/Mailbox.h"
#include "Channel/ReaderThread.h"
#include "Internal/CancelHold.h"
#include "Internal/Deadline.h"
#include "Internal/LargeTransfers.h"
#include "Internal/ObjectModel.h"
#include "Internal/PipeErrorRecord.h"
#include "Internal/Throw.h"

#include <OrvanePlatform/ReadyEvent.h>

#include <Basalt/CallStack.h>

#include <boost/bind/bind.hpp>
#include <boost/throw_exception.hpp>
#include <boost/thread/thread.hpp>

#include <glog/logging.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <type_traits>

namespace Orvane {
namespace Core {
namespace {

using namespace ChannelParts;

// The chunk the outputs move at most in one call, and the size of the pages
// a sender's buffer is cut along.
constexpr std::uint64_t kChunk = 4096;

// How many payload bytes go out with the length, in the frame's first output
// Write. A frame that fits in one chunk goes out whole. A longer one goes up
// to the first chunk boundary of the sender's buffer, so that every later
// chunk starts on one: a chunk that straddles two of the sender's pages
// costs the system's copy up to half its speed.
std::uint64_t HeadOfPayload(const std::uint8_t* data, std::uint64_t size) {
    if (kLengthBytes + size <= kChunk)
        return size;
    const auto offset = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(data) % kChunk);
    return std::min<std::uint64_t>(size, (kChunk - offset) % kChunk);
}

// The output's large transfers, where its Write is the library's Default
// protocol over them; null otherwise.
LargeOutput* LargeTransfersOf(IByteDataOutput& output) {
    auto* const large = dynamic_cast<LargeOutput*>(&output);
    return large && large->WritesThroughDefaultProtocol() ? large : nullptr;
}

// Writes until all of `size` is taken, the output takes nothing (it has
// ended or failed) or `stop` holds: outputs that move one chunk a call must
// not cut a frame, and a cancelled output is not written again. Returns the
// count taken.
template <class Stop>
std::uint64_t WriteFully(IByteDataOutput& output, LargeOutput* large, const std::uint8_t* data, std::uint64_t size,
                         const Stop& stop) {
    std::uint64_t done = 0;
    while (done < size && !stop()) {
        const std::uint64_t count =
            large ? large->WriteLarge(data + done, size - done) : output.Write(data + done, size - done);
        if (count == 0)
            break;
        done += std::min(count, size - done);
    }
    return done;
}

static_assert(std::is_same<NativeHandle, Platform::Waitable>::value, "the waitable is a NativeHandle");

// The event loop's waitable: set while a TryRead finds something at once.
// Told by the mailbox under its lock, which also guards `set`, so that the
// system is called only when the state changes.
class ReadySignal final : public Mailbox::ReadyHook {
public:
    explicit ReadySignal(std::unique_ptr<Platform::ReadyEvent> event) : event(std::move(event)) {}
    void Ready(bool ready) override {
        if (ready == set)
            return;
        set = ready;
        if (ready)
            event->Set();
        else
            event->Clear();
    }
    NativeHandle Handle() const { return event->Handle(); }

private:
    const std::unique_ptr<Platform::ReadyEvent> event;
    bool set = false;
};

// The channel: the frame reader on the input (Channel/FrameReader.h), the
// mailbox that holds the pending message for the consumers
// (Channel/Mailbox.h) and the reader thread's lifecycle
// (Channel/ReaderThread.h). Without a reader thread only the input and the
// output are used.
class Channel final : public RefCounted<CommunicationChannel> {
public:
    Channel(boost::intrusive_ptr<IByteDataInput> input, boost::intrusive_ptr<IByteDataOutput> output,
            bool useReaderThread)
        : useReaderThread(useReaderThread),
          input(std::move(input)),
          output(std::move(output)),
          largeOutput(LargeTransfersOf(*this->output)) {
        // Last, once every field has its value: the thread uses them at once.
        if (useReaderThread)
            reader.Start(boost::bind(&Channel::ReceiveLoop, this));
    }

    ~Channel() override {
        // Without the lock: a listener blocked in Write holds it until the
        // output's Cancel below ends that Write.
        mailbox.MarkStopping();
        // The reader cannot join itself, and the listener it is in holds
        // the lock that the members below would be destroyed under.
        if (reader.IsCurrentThread()) {
            LOG(ERROR) << "The channel was destroyed on its own reader thread (its listener released the last "
                          "reference); the process is ended.";
            google::FlushLogFiles(google::GLOG_WARNING);
            std::abort();
        }
        // Held until the reader has gone, so that it cannot slip between two
        // transfers past the Cancel; the pipes are the caller's again after.
        reader.Stop(
            [this] {
                HoldCancelled(*input, true);
                HoldCancelled(*output, true);
            },
            [this] { mailbox.WakeReader(); });
        HoldCancelled(*input, false);
        HoldCancelled(*output, false);
        mailbox.WaitForVisitors();
        output.reset();
        input.reset();
    }

    std::uint64_t Read(std::uint8_t* buffer, std::uint64_t size) override {
        if (!useReaderThread)
            return input->Read(buffer, size);
        EndIfCalledFromListener("Read");
        const std::int64_t timeout = readTimeoutMs.load(std::memory_order_relaxed);
        if (timeout < 0)
            return mailbox.Take(buffer, size);
        bool timedOut = false;
        const std::uint64_t count =
            mailbox.Take(buffer, size, DeadlineAfter(std::chrono::milliseconds(timeout)), &timedOut);
        if (timedOut)
            BOOST_THROW_EXCEPTION(TimeoutException()
                                  << TagCallStack(GetCallStack()) << TimeoutException::TagTransferred(0));
        return count;
    }

    // False without a reader thread, whose Read is the input's.
    bool SetReadTimeout(std::chrono::milliseconds timeout) {
        readTimeoutMs.store(timeout.count() < 0 ? NoTimeout.count() : timeout.count());
        return useReaderThread;
    }

    TryReadResult TryRead(std::uint8_t* buffer, std::uint64_t size, std::uint64_t& count) {
        count = 0;
        if (!useReaderThread)
            ORVANE_THROW_INVALID_ARGUMENT("TryRead needs a channel with a reader thread");
        EndIfCalledFromListener("TryRead");
        switch (mailbox.TryTake(buffer, size, &count)) {
        case Mailbox::Tried::Taken:
            return TryReadResult::Read;
        case Mailbox::Tried::Nothing:
            return TryReadResult::NothingYet;
        case Mailbox::Tried::Finished:
            break;
        }
        return mailbox.StopAsked() ? TryReadResult::Cancelled : TryReadResult::Ended;
    }

    // Made on the first asking, so that a channel no loop watches costs
    // nothing.
    NativeHandle WaitHandle() {
        if (!useReaderThread)
            return kNoNativeHandle;
        std::call_once(readyMade, [this] {
            std::uint32_t error = 0;
            std::unique_ptr<Platform::ReadyEvent> event = Platform::ReadyEvent::Create(&error);
            if (!event) {
                RecordPipeError(error);
                LOG(ERROR) << "Error " << error << " while creating the wait handle of the channel.";
                BOOST_THROW_EXCEPTION(IOException() << TagCallStack(GetCallStack()));
            }
            ready = std::make_unique<ReadySignal>(std::move(event));
            mailbox.SetReadyHook(ready.get());
        });
        return ready->Handle();
    }

    void Cancel() override {
        if (useReaderThread)
            mailbox.MarkCancelled();
        input->Cancel();
        if (useReaderThread)
            mailbox.WakeConsumers();
    }

    void SetListener(IByteDataInputListener* newListener) override {
        EndIfCalledFromListener("SetListener");
        mailbox.SetListener(newListener);
    }

    bool IsDataAvailable() override {
        EndIfCalledFromListener("IsDataAvailable");
        return mailbox.IsDataAvailable();
    }

    std::uint64_t ReadDataSize() override {
        // The reader owns the input: tell the pending message's length
        // instead, without the lock, which a listener calling here holds.
        if (useReaderThread)
            return mailbox.PendingLength();
        std::uint64_t length = 0;
        const NoStop* noStop = nullptr;
        const auto gather = [this, noStop](std::uint8_t* bytes, std::uint64_t size) {
            return Gather(*input, bytes, size, noStop);
        };
        return ReadLength(gather, length).count == kLengthBytes ? length : 0;
    }

    std::uint64_t Write(const std::uint8_t* data, std::uint64_t size) override {
        const auto stop = [this] { return mailbox.Stopping(); };
        // The length and the head of the payload go out as one Write: a
        // small message is one transfer, and a large one costs at most one
        // for its length.
        std::uint8_t header[kLengthBytes];
        EncodeLength(size, header);
        std::uint8_t first[kLengthBytes + kChunk];
        std::memcpy(first, header, kLengthBytes);
        const std::uint64_t head = HeadOfPayload(data, size);
        if (head != 0)
            std::memcpy(first + kLengthBytes, data, static_cast<std::size_t>(head));
        const std::uint64_t sent = WriteFully(*output, largeOutput, first, kLengthBytes + head, stop);
        // Without its whole length the frame is lost; its payload would only
        // be read as the next length.
        if (sent < kLengthBytes || size == 0)
            return 0;
        if (sent < kLengthBytes + head || head == size)
            return sent - kLengthBytes;
        return head + WriteFully(*output, largeOutput, data + head, size - head, stop);
    }

protected:
    // Receiving (the length, then the payload, into a waiting consumer's
    // buffer or the message buffer), then Pending until the message is
    // taken, then Receiving again; it leaves on the end of the stream or of
    // the input, a stop, a Cancel or an exception.
    void ReceiveLoop() override {
        StackDebugInfo::Descr marker("Core/OrvaneIO/CommunicationChannel", "Thread");
        const auto stop = [this] { return mailbox.StopAsked(); };
        try {
            const FrameSource<decltype(stop)> source(*input, stop);
            const Mailbox::Lending lending(mailbox, source.Ahead());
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
                Mailbox::Claim claim(mailbox);
                // A frame cut short by the end of the input is dropped.
                const Arrival body = mailbox.ReceivePayload(source, length, claim);
                if (body.count != length) {
                    WarnIfClosedInside(body, length, "a frame's payload");
                    break;
                }
                boost::this_thread::interruption_point();
                if (mailbox.StopAsked())
                    break;
                mailbox.Deliver(claim, length);
                boost::this_thread::interruption_point();
                mailbox.WaitUntilTaken();
                boost::this_thread::interruption_point();
                // Still pending only when asked to stop: the message buffer
                // stays the consumers' until the message has been read.
                if (mailbox.Pending())
                    break;
            }
        } catch (const boost::thread_interrupted&) {
            // Being stopped by the destructor.
        } catch (const std::exception& error) {
            LOG(ERROR) << "The channel's reader thread ended on an exception: " << error.what();
        } catch (...) {
            LOG(ERROR) << "The channel's reader thread ended on an unknown exception.";
        }
        mailbox.MarkReaderEnded();
    }

private:
    using NoStop = bool (*)();

    // The listener runs with the mailbox's lock held: a call of its thread
    // that waits for the lock would wait for ever.
    void EndIfCalledFromListener(const char* what) const {
        if (!mailbox.CalledFromListener())
            return;
        LOG(ERROR) << "The channel's " << what
                   << " was called from inside its own listener, which runs with the channel's lock held; the "
                      "process is ended.";
        google::FlushLogFiles(google::GLOG_WARNING);
        std::abort();
    }

    // An input that closed itself inside a frame (a peer that died or
    // closed mid-frame) ends the reader as the end of the input does; one
    // WARNING names what was lost. A Cancel is no loss worth a line.
    void WarnIfClosedInside(const Arrival& arrival, std::uint64_t expected, const char* what) const {
        if (arrival.closed && !mailbox.StopAsked())
            LOG(WARNING) << "The channel's input closed inside " << what << ": " << arrival.count << " of " << expected
                         << " bytes arrived; the frame is dropped.";
    }

    const bool useReaderThread;
    std::atomic<std::int64_t> readTimeoutMs{NoTimeout.count()};
    boost::intrusive_ptr<IByteDataInput> input;
    boost::intrusive_ptr<IByteDataOutput> output;
    LargeOutput* const largeOutput;
    // Before the mailbox, which tells it until it goes.
    std::once_flag readyMade;
    std::unique_ptr<ReadySignal> ready;
    Mailbox mailbox;
    // Last, so that the thread is joined (in the destructor's body) while
    // everything it uses is there.
    ReaderThread reader;
};

} // namespace

CommunicationChannel::CommunicationChannel() = default;
CommunicationChannel::~CommunicationChannel() = default;

boost::intrusive_ptr<IDataChannel> CommunicationChannel::Create(boost::intrusive_ptr<IByteDataInput> input,
                                                                boost::intrusive_ptr<IByteDataOutput> output,
                                                                bool useReaderThread) {
    return new Channel(std::move(input), std::move(output), useReaderThread);
}

NativeHandle CommunicationChannel::WaitHandleOf(IDataChannel& channel) {
    auto* const ours = dynamic_cast<Channel*>(&channel);
    return ours ? ours->WaitHandle() : kNoNativeHandle;
}

TryReadResult CommunicationChannel::TryRead(IDataChannel& channel, std::uint8_t* buffer, std::uint64_t size,
                                            std::uint64_t& count) {
    auto* const ours = dynamic_cast<Channel*>(&channel);
    if (!ours)
        ORVANE_THROW_INVALID_ARGUMENT("TryRead needs a channel made by CommunicationChannel::Create");
    return ours->TryRead(buffer, size, count);
}

bool CommunicationChannel::SetReadTimeout(IDataChannel& channel, std::chrono::milliseconds timeout) {
    auto* const ours = dynamic_cast<Channel*>(&channel);
    return ours && ours->SetReadTimeout(timeout);
}

} // namespace Core
} // namespace Orvane
