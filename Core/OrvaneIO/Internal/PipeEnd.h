#pragma once

// One end of a named pipe, whichever way its data goes, over the platform's
// PipeChannel. The input and the output pipe each hold one and supply only
// what depends on the direction: the failure codes that end their data and
// the words of their own log lines. What every platform shares is here,
// once: the connect on the first transfer, which results end the data, the
// log lines, Cancel and closing.
//
// Lines are logged, and exceptions thrown, at the source location the
// direction passes in (BOOST_CURRENT_LOCATION in DataInputPipe.cpp or
// DataOutputPipe.cpp): log readers and sinks that go by the file keep seeing
// the class's own source file.

#include "CancelHold.h"
#include "NativeHandleSource.h"
#include "PipeIo.h"

#include <OrvaneIO/IByteDataInputEx.h>
#include <OrvaneIO/IByteDataInputOutput.h>
#include <OrvaneIO/IByteDataInputProtocol.h>
#include <OrvaneIO/IByteDataOutputEx.h>
#include <OrvaneIO/IByteDataOutputProtocol.h>
#include <OrvaneIO/NativeHandle.h>
#include <OrvaneIO/PipeErrors.h>
#include <OrvaneIO/PipeName.h>
#include <OrvaneIO/RefCounted.h>
#include <OrvaneIO/Timeout.h>

#include <OrvanePlatform/PipeChannel.h>
#include <OrvanePlatform/Win32.h>

#include <boost/assert/source_location.hpp>
#include <boost/intrusive_ptr.hpp>
#include <glog/logging.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

// A glog line that says it comes from `where`, the direction's own source.
#define ORVANE_LOG_AT(where, severity) \
    google::LogMessage((where).file_name(), static_cast<int>((where).line()), google::GLOG_##severity).stream()

namespace Orvane {
namespace Core {

class PipeEnd {
public:
    // An expected end of a direction's data: the failure code and the WARNING
    // line that reports it. Some codes only end a transfer that completed
    // with them, not one that the platform refused at its start.
    struct EndOfData {
        DWORD code;
        const char* warning;
        bool onCompletionOnly = false;
    };

    struct Direction {
        const char* pipeWords;       // "data input pipe": this end in the creation lines
        const char* transferWords;   // "reading from": in "Error <code> while reading from the pipe."
        Platform::PipeDirection way; // Inbound or Outbound
        // The direction's own ends, beyond those both share (a gone peer,
        // ERROR_MORE_DATA).
        const EndOfData* ends;
        std::size_t endCount;
        // Whether a successful empty transfer on a file or a terminal (not a
        // pipe) is the end of the data, as an empty read there is.
        bool emptyTransferEnds;
    };

    // The WARNING line of a gone peer.
    static constexpr const char* closedByPeer = "The pipe has been closed from the other side.";

    // Creates (server end) or opens (client end) the pipe `name`. Failing,
    // logs "Error <code> while creating|opening the pipe <name>." and throws
    // IOException; a last error left by a success is logged as "Non fatal
    // error <code> while creating the <pipeWords> <name>.". A client end
    // with a `wait` (not negative) tries again while no server is there or
    // it is busy, and throws TimeoutException when the wait is over. The
    // name is read as `encoding` says.
    static std::unique_ptr<Platform::PipeChannel> Open(const boost::source_location& where, const std::string& name,
                                                       bool isServer, Platform::PipeDirection way,
                                                       const char* pipeWords,
                                                       std::chrono::milliseconds wait = NoTimeout,
                                                       PipeNameEncoding encoding = PipeNameEncoding::Ansi);

    // The channel around a caller's descriptor or handle (see
    // PipeChannel::AroundNative). Failing, logs "Error <code> while creating
    // the <pipeWords> from handle." and throws IOException; a taken handle
    // is then still the caller's.
    static std::unique_ptr<Platform::PipeChannel> AroundNative(const boost::source_location& where, NativeHandle handle,
                                                               HandleOwnership ownership, const char* pipeWords);

    // By name: owns its handle, and a server end accepts its client on the
    // first transfer. `wait`: a client end's for its server (see Open), a
    // server end's for its client, on each transfer until one has come.
    PipeEnd(const boost::source_location& where, const Direction& direction, const std::string& name, bool isServer,
            std::chrono::milliseconds wait = NoTimeout, PipeNameEncoding encoding = PipeNameEncoding::Ansi);
    // Around a handle that stays the caller's.
    PipeEnd(const boost::source_location& where, const Direction& direction, HANDLE handle);
    // On one direction of a duplex end, whose channel never closes it; its
    // lines are those of a pipe made around a handle.
    PipeEnd(const boost::source_location& where, const Direction& direction,
            std::unique_ptr<Platform::PipeChannel> channel);
    ~PipeEnd();
    PipeEnd(const PipeEnd&) = delete;
    PipeEnd& operator=(const PipeEnd&) = delete;

    // Ends a transfer that is waiting; any thread may call it.
    void Cancel();
    // How long a Read or Write (a Call's raw transfers together, else one
    // raw transfer) may wait; negative: as long as it takes.
    void SetTimeout(std::chrono::milliseconds timeout) { timeoutMs.store(timeout.count()); }

    // One Read or Write of the pipe's protocol: its raw transfers share one
    // deadline, and a time-out reports what they had moved together.
    class Call {
    public:
        explicit Call(PipeEnd& end);
        ~Call();
        Call(const Call&) = delete;
        Call& operator=(const Call&) = delete;

    private:
        PipeEnd& end;
    };
    // While held, every transfer that would wait ends as cancelled, not only
    // the one under way; any thread may call it.
    void HoldCancelled(bool held);

    // One connect if pending and one transfer of at most `most` bytes (one
    // buffer, but for a large transfer) into or from the caller's buffer.
    // True with the count in `moved`; false, with the pipe closed and
    // `moved` untouched, at the end of the data or on a Cancel. Throws
    // std::invalid_argument "Pipe is invalid" once closed, IOException on an
    // unexpected error and TimeoutException when the time-out passes, both
    // of which leave the pipe open.
    bool Read(const boost::source_location& where, std::uint8_t* buffer, std::uint64_t size, std::uint64_t* moved,
              std::uint64_t most = PipeIo::BufferSize);
    bool Write(const boost::source_location& where, const std::uint8_t* data, std::uint64_t size, std::uint64_t* moved,
               std::uint64_t most = PipeIo::BufferSize);

    // Why the data of this end's direction ended; None while it goes on, and
    // for the other direction. Any thread may ask.
    PipeEnding Ending(bool reading) const;
    // The system's handle of the end while it is open; any thread may ask.
    NativeHandle Native() const { return channel->Native(); }

    // What a read that may not wait came to.
    enum class Tried { Moved, NothingYet, Ended };
    // One connect if pending and one transfer of what has come, at most
    // BufferSize bytes, none of which waits: NothingYet, the end as it was,
    // when no client or no data is there yet. Ended once the pipe has
    // closed, now or before (Ending says why), with `moved` untouched.
    // Throws IOException as Read does.
    Tried TryRead(const boost::source_location& where, std::uint8_t* buffer, std::uint64_t size, std::uint64_t* moved);
    // The waitable of this end's reads (PipeChannel::WatchReads), owned by
    // the end; a TryRead that finds nothing re-arms it from then on. Throws
    // IOException when it cannot be made. On the reading thread.
    Platform::Waitable WaitHandle(const boost::source_location& where);

private:
    using Stage = Platform::PipeResult::Stage;

    // Go: the transfer goes on. Stop: it must not (the pipe has closed).
    // NotYet: a TryRead's connect found no client.
    enum class Start { Go, Stop, NotYet };
    // Throws once closed, connects when pending.
    Start Begin(const boost::source_location& where);
    Tried NothingYet();
    // Sets `moved` and gives true when `result` moved data; else ends the
    // transfer by its rules.
    bool Finish(const boost::source_location& where, const Platform::PipeResult& result, DWORD request,
                std::uint64_t* moved);
    void LogSetup(const boost::source_location& where, const std::string* name);
    const EndOfData* EndOf(DWORD error, Stage stage) const;
    bool Fail(const boost::source_location& where, DWORD error, Stage stage);
    // The deadline of the transfer that starts now.
    Platform::PipeChannel::Clock::time_point TransferDeadline() const;
    [[noreturn]] void ThrowTimedOut(const boost::source_location& where, std::uint64_t moved) const;
    bool Close(const boost::source_location& where, PipeEnding why);
    // Whether this end's direction is the reading one.
    bool Reads() const;

    const Direction& direction;
    const std::unique_ptr<Platform::PipeChannel> channel;
    bool open = true;
    bool connectPending;
    bool connectCancelled = false;
    std::atomic<bool> cancelHeld{false};
    std::atomic<std::int64_t> timeoutMs{NoTimeout.count()};
    // A server end's wait for its client; negative: none.
    const std::int64_t connectWaitMs;
    // The Call under way, on the transferring thread only.
    bool inCall = false;
    Platform::PipeChannel::Clock::time_point callDeadline{};
    std::uint64_t callMoved = 0;
    std::atomic<PipeEnding> ending{PipeEnding::None};
    // A TryRead is under way: no wait may last.
    bool trying = false;
    // The waitable has been handed out.
    bool watching = false;
};

// Offered by the library's pipes: why a direction's data ended.
class EndingReport {
public:
    virtual PipeEnding Ending(bool reading) const = 0;

protected:
    ~EndingReport() = default;
};

// The ending of `stream` in the way `reading` says, where it is one of the
// library's pipes; None elsewhere.
template <class Stream>
PipeEnding EndingOf(const Stream& stream, bool reading) {
    const auto* const report = dynamic_cast<const EndingReport*>(&stream);
    return report ? report->Ending(reading) : PipeEnding::None;
}

inline void Bind(IByteDataInputProtocol& protocol, IByteDataInputEx* pipe) {
    protocol.SetByteDataInput(pipe);
}

inline void Bind(IByteDataOutputProtocol& protocol, IByteDataOutputEx* pipe) {
    protocol.SetByteDataOutput(pipe);
}

// What the input and the output pipe share around their end: the count,
// the protocol that serves Read or Write, Cancel and the buffer size.
template <class Face, class Protocol>
class PipeStream : public RefCounted<Face>, public CancelHold, public EndingReport, public NativeHandleSource {
public:
    void Cancel() override { end.Cancel(); }
    NativeHandle Native() const override { return end.Native(); }
    PipeEnding Ending(bool reading) const override { return end.Ending(reading); }
    void HoldCancelled(bool held) override { end.HoldCancelled(held); }
    void SetTimeout(std::chrono::milliseconds timeout) { end.SetTimeout(timeout); }
    std::uint64_t GetBufferSize() override { return PipeIo::BufferSize; }

    // Binds `chosen` to this pipe and keeps it; an empty one is neither.
    void Adopt(std::unique_ptr<Protocol> chosen) {
        if (!chosen)
            return;
        Bind(*chosen, this);
        protocol = std::move(chosen);
    }

protected:
    template <class... Args>
    explicit PipeStream(Args&&... args) : end(std::forward<Args>(args)...) {}

    // Whether a protocol serves Read or Write; without one, logs "Protocol
    // not defined." at `where`.
    bool Served(const boost::source_location& where) const {
        if (!protocol)
            ORVANE_LOG_AT(where, ERROR) << "Protocol not defined.";
        return protocol != nullptr;
    }

    // Declared first, so that the end closes its handle before the protocol
    // goes.
    std::unique_ptr<Protocol> protocol;
    PipeEnd end;
};

// A new pipe made from `args`, reading or writing through `protocol`. The
// pipe is made first: when that throws, the protocol goes with it.
template <class Pipe, class Protocol, class... Args>
boost::intrusive_ptr<Pipe> MakePipe(std::unique_ptr<Protocol> protocol, Args&&... args) {
    boost::intrusive_ptr<Pipe> pipe(new Pipe(std::forward<Args>(args)...));
    pipe->Adopt(std::move(protocol));
    return pipe;
}

// The input and the output pipe on one direction of a duplex end (a
// channel that never closes it), defined beside their classes.
boost::intrusive_ptr<IByteDataInputEx> MakeInputPipe(std::unique_ptr<Platform::PipeChannel> channel,
                                                     std::unique_ptr<IByteDataInputProtocol> protocol);
boost::intrusive_ptr<IByteDataOutputEx> MakeOutputPipe(std::unique_ptr<Platform::PipeChannel> channel,
                                                       std::unique_ptr<IByteDataOutputProtocol> protocol);
// The duplex pipe on an end that `channel` owns and whose client is there.
boost::intrusive_ptr<IByteDataInputOutput> MakeDuplexPipe(std::unique_ptr<Platform::PipeChannel> channel,
                                                          std::unique_ptr<IByteDataInputProtocol> inputProtocol,
                                                          std::unique_ptr<IByteDataOutputProtocol> outputProtocol);

} // namespace Core
} // namespace Orvane
