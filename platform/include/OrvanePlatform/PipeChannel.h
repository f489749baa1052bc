// One end of a pipe as the pipe code sees it, whatever the system: a
// connect, one transfer of at most one chunk at a time, a Cancel, a close.
// Each platform has its own backend (win/: overlapped Win32 calls; posix/:
// nonblocking calls and poll on the descriptors); what every platform shares
// (the connect on the first transfer, which results end the data, the log
// lines) is written once above it, in the pipe classes' PipeEnd.
//
// Threads: one thread at a time connects, transfers and closes; Cancel may
// come from any thread at any time, also during a Close.
#pragma once

#include "OrvanePlatform/PipeNameEncoding.h"
#include "OrvanePlatform/ReadyEvent.h"
#include "OrvanePlatform/Win32.h"

#include <OrvaneIO/NativeHandle.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Orvane::Platform {

// What one connect or transfer came to, in one form from the system call up.
struct PipeResult {
    enum class Kind {
        Done,      // `count` bytes moved; of a connect: the client is there
        End,       // the peer has gone: its data has ended, or nobody reads ours
        Cancelled, // ended by Cancel; nothing is under way any more
        TimedOut,  // the deadline came first; `count` bytes of a write had gone
        Failed,    // refused by the system with `error`
    };
    // Where a failure came: a transfer the system refused at its start, one
    // that failed on completion, or the wait for it.
    enum class Stage { Start, Completion, Wait };

    Kind kind = Kind::Done;
    std::uint32_t count = 0;
    // End, Failed and Cancelled: the system's code, in Windows numbering on
    // every platform (the pipe code's log lines have always shown those).
    std::uint32_t error = 0;
    Stage stage = Stage::Start;

    static PipeResult Moved(std::uint32_t count) { return {Kind::Done, count, 0, Stage::Completion}; }
    static PipeResult Ended(std::uint32_t error, Stage stage) { return {Kind::End, 0, error, stage}; }
    static PipeResult Cancel() { return {Kind::Cancelled, 0, ERROR_IO_INCOMPLETE, Stage::Completion}; }
    static PipeResult Failure(std::uint32_t error, Stage stage) { return {Kind::Failed, 0, error, stage}; }
    static PipeResult TimeOut(std::uint32_t count) { return {Kind::TimedOut, count, ERROR_TIMEOUT, Stage::Wait}; }
};

// Whether a code means that the peer has gone: a read whose writer has gone
// (after the last byte), a write whose reader has gone, a disconnected end.
inline bool PeerGone(std::uint32_t error) {
    return error == ERROR_BROKEN_PIPE || error == ERROR_NO_DATA || error == ERROR_PIPE_NOT_CONNECTED;
}

// What a code the system refused a transfer with comes to: the end when it
// says that the peer has gone, else a failure.
inline PipeResult Refused(std::uint32_t error, PipeResult::Stage stage) {
    return PeerGone(error) ? PipeResult::Ended(error, stage) : PipeResult::Failure(error, stage);
}

// The way a named pipe's end moves data, as its server end's
// PIPE_ACCESS_INBOUND, _OUTBOUND or _DUPLEX says: an inbound end reads, an
// outbound one writes, a duplex one both; a client end opened so does the same.
enum class PipeDirection { Inbound, Outbound, Duplex };

struct PipeOpened;

class PipeChannel {
public:
    // Something the end made for itself and may be without (an event on
    // Windows): it works until it needs it. The pipe code logs the notes.
    struct SetupNote {
        const char* which; // "interrupt event"
        const char* gap;   // what its line has always had before "when"
        bool made;
        std::uint32_t error; // a code left by the making, 0 when none
    };

    // Around `handle`, the server or client end of a named pipe, a standard
    // handle or a file; the channel closes it on Close only when it `owns` it.
    static std::unique_ptr<PipeChannel> Around(HANDLE handle, bool owns);
    // Around a descriptor (a handle on Windows) of the caller's: a pipe's
    // end, a socket, a file or a terminal. Taken (`take`), the channel
    // closes it on Close and it is no longer inherited by children; else the
    // channel works on a copy of its own, and the caller's stays open and
    // the caller's. ERROR_INVALID_HANDLE for a value that names nothing
    // open; nothing is closed then.
    static PipeOpened AroundNative(Core::NativeHandle handle, bool take);

    // The server end of the one-instance byte pipe `name` ("\\.\pipe\X"),
    // with buffers of `bufferSize` bytes; it accepts its client on Connect.
    // Only this user may open or squat the name (on Windows by the end's
    // security, elsewhere by the peer's credentials). `encoding` says how
    // the name is read; one that is not UTF-8 when it should be fails with
    // ERROR_INVALID_NAME.
    static PipeOpened OpenServer(const std::string& name, PipeDirection direction, std::uint32_t bufferSize,
                                 NameEncoding encoding = NameEncoding::Ansi);
    // The client end of an existing pipe. A server of another user is
    // refused with ERROR_ACCESS_DENIED and a refusal text.
    static PipeOpened OpenClient(const std::string& name, PipeDirection direction,
                                 NameEncoding encoding = NameEncoding::Ansi);

    virtual ~PipeChannel() = default;
    PipeChannel(const PipeChannel&) = delete;
    PipeChannel& operator=(const PipeChannel&) = delete;

    using Clock = std::chrono::steady_clock;
    static constexpr Clock::time_point Never = Clock::time_point::max();

    // What is left until `deadline`, in whole milliseconds rounded up: -1
    // for Never, 0 once it has passed.
    static std::int64_t MillisecondsUntil(Clock::time_point deadline) {
        if (deadline == Never)
            return -1;
        const Clock::time_point now = Clock::now();
        if (now >= deadline)
            return 0;
        return std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
    }

    // Until when the connects and transfers that follow may wait; past it,
    // one that would wait ends TimedOut, and the end stays usable: nothing
    // was read, and a write reports in `count` what of it had gone. Never,
    // the default, waits as long as it takes.
    void SetDeadline(Clock::time_point deadline) { deadline_ = deadline; }

    // Accepts the client of a server end. End: a client came and went first.
    virtual PipeResult Connect() = 0;
    // One transfer of at most `size` bytes into or from the caller's buffer.
    virtual PipeResult Read(std::uint8_t* buffer, std::uint32_t size) = 0;
    virtual PipeResult Write(const std::uint8_t* data, std::uint32_t size) = 0;

    // Ends the connect or transfer under way, or the next to wait, whichever
    // comes first, unless ForgetCancel comes before it.
    virtual void Cancel() = 0;
    // Forgets a Cancel made while nothing was under way.
    virtual void ForgetCancel() = 0;
    // Closes an owned handle: 0, or the code of a close that failed. No
    // transfer may follow; Cancel still may.
    virtual std::uint32_t Close() = 0;

    // A pipe or socket; a file or terminal ends its data with an empty read.
    virtual bool IsPipe() const = 0;
    virtual std::vector<SetupNote> SetupNotes() const { return {}; }
    // The system's handle of the end, while it is open; kNoNativeHandle
    // once closed and for an end that has no one descriptor (a POSIX named
    // pipe's, whose data moves over the socket or the pipes it is given).
    // Any thread may ask.
    virtual Core::NativeHandle Native() const { return Core::kNoNativeHandle; }

    // The waitable of this channel's reads, made by the first call and
    // owned by the channel: signalled when a read (on a server end still to
    // accept its client, `connectFirst`, the connect) may go on without
    // waiting, and for good once the channel has closed. A hint: it may be
    // signalled with nothing there. Each call re-arms it where what it
    // watched has come: call it again after an attempt found nothing.
    // kNoWaitable, with the system's code in *error, when it cannot be made.
    // On the thread that reads.
    virtual Waitable WatchReads(bool connectFirst, std::uint32_t* error) = 0;

    // Another channel on this end that never closes it: a duplex end's
    // second direction, whose transfers may wait at once with this one's on
    // another thread and whose Cancel reaches only its own. It is made
    // before this channel closes.
    virtual std::unique_ptr<PipeChannel> Beside() = 0;

protected:
    PipeChannel() = default;

    // MillisecondsUntil the deadline set.
    std::int64_t RemainingMilliseconds() const { return MillisecondsUntil(deadline_); }

private:
    Clock::time_point deadline_ = Never;
};

// What opening a named pipe's end by name came to.
struct PipeOpened {
    // Owns the end, and closes it on Close; null when the open failed.
    std::unique_ptr<PipeChannel> channel;
    // Failed: the system's code, in Windows numbering. Opened: a code the
    // system left behind although it succeeded, 0 when none.
    std::uint32_t error = 0;
    // Why it failed, for the log, where the code alone would not say what to
    // do (an unsafe pipe folder, a server of another user); else empty.
    std::string refusal;
};

} // namespace Orvane::Platform
