// The Windows backend of PipeChannel: every connect and transfer is an
// overlapped call, waited for together with an interrupt event that Cancel
// sets, and a transfer left in flight is cancelled and reaped before its
// OVERLAPPED or buffer is used again. An event loop watches the reads
// through a probe of their own: a zero-byte read (a connect, on a server end
// still to accept its client) with an OVERLAPPED and event apart, which
// completes when data has come and takes none of it.
#include "OrvanePlatform/OverlappedPipe.h"
#include "OrvanePlatform/PipeChannel.h"
#include "OrvanePlatform/PipeHandles.h"

#include <algorithm>
#include <atomic>
#include <cstdint>

namespace Orvane::Platform {
namespace Overlapped {

HANDLE CreateManualResetEvent() {
    return CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

void CloseEvent(HANDLE& event) {
    if (event)
        CloseHandle(event);
    event = nullptr;
}

void Prepare(OVERLAPPED& overlapped, std::uint64_t offset) {
    const HANDLE event = overlapped.hEvent;
    overlapped = OVERLAPPED{};
    overlapped.hEvent = event;
    overlapped.Offset = static_cast<DWORD>(offset);
    overlapped.OffsetHigh = static_cast<DWORD>(offset >> 32);
}

bool WaitForEither(HANDLE interruptEvent, OVERLAPPED& overlapped) {
    return WaitForEither(interruptEvent, overlapped, INFINITE) != WAIT_FAILED;
}

DWORD WaitForEither(HANDLE interruptEvent, OVERLAPPED& overlapped, DWORD milliseconds) {
    const HANDLE events[2] = {interruptEvent, overlapped.hEvent};
    return WaitForMultipleObjects(2, events, FALSE, milliseconds);
}

void CancelAndReap(HANDLE pipe, OVERLAPPED& overlapped) {
    CancelIo(pipe);
    DWORD ignored = 0;
    const DWORD error = GetLastError();
    GetOverlappedResult(pipe, &overlapped, &ignored, TRUE);
    SetLastError(error);
}

DWORD Connect(HANDLE pipe, OVERLAPPED& overlapped, HANDLE interruptEvent, DWORD milliseconds) {
    if (overlapped.hEvent)
        ResetEvent(overlapped.hEvent);
    Prepare(overlapped);
    SetLastError(0);
    if (ConnectNamedPipe(pipe, &overlapped))
        return 0;
    DWORD error = GetLastError();
    if (error == ERROR_IO_PENDING) {
        const DWORD waited = WaitForEither(interruptEvent, overlapped, milliseconds);
        if (waited == WAIT_TIMEOUT) {
            // No client yet: the connect is abandoned, unless one came
            // before it could be.
            CancelAndReap(pipe, overlapped);
            DWORD ignored = 0;
            return GetOverlappedResult(pipe, &overlapped, &ignored, FALSE) ? 0 : WAIT_TIMEOUT;
        }
        if (waited == WAIT_FAILED) {
            // The wait's own failure, unless the client came before the
            // connect could be abandoned.
            error = GetLastError();
            CancelAndReap(pipe, overlapped);
            DWORD ignored = 0;
            return GetOverlappedResult(pipe, &overlapped, &ignored, FALSE) ? 0 : error;
        }
        SetLastError(0);
        DWORD ignored = 0;
        if (GetOverlappedResult(pipe, &overlapped, &ignored, FALSE))
            return 0;
        error = GetLastError();
        // Still under way: it must be abandoned before the OVERLAPPED
        // serves the transfer that follows.
        if (error == ERROR_IO_INCOMPLETE)
            CancelAndReap(pipe, overlapped);
    }
    return error == ERROR_PIPE_CONNECTED ? 0 : error;
}

} // namespace Overlapped

namespace {

using Stage = PipeResult::Stage;

class OverlappedPipeChannel final : public PipeChannel {
public:
    OverlappedPipeChannel(HANDLE handle, bool owns)
        : pipe(handle), ownsHandle(owns), native(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {
        interruptEvent = NewEvent(&notes[0]);
        overlapped.hEvent = NewEvent(&notes[1]);
        isPipe = GetFileType(handle) == FILE_TYPE_PIPE;
        // A disk file (a standard stream redirected to or from one) is read
        // or written at an offset carried forward here; otherwise every
        // transfer would land on the file's first bytes.
        if (GetFileType(handle) == FILE_TYPE_DISK) {
            isDiskFile = true;
            fileOffset = CurrentFileOffset(handle);
        }
    }

    ~OverlappedPipeChannel() override {
        if (interruptEvent)
            SetEvent(interruptEvent);
        StopProbe();
        if (ownsHandle && pipe != INVALID_HANDLE_VALUE)
            CloseHandle(pipe);
        Overlapped::CloseEvent(interruptEvent);
        Overlapped::CloseEvent(overlapped.hEvent);
        Overlapped::CloseEvent(probe.hEvent);
    }

    PipeResult Connect() override {
        // The probe's connect is the end's one: a second may not be made
        // while it waits, so its completion is waited for instead.
        if (probing == Probing::Connect) {
            const HANDLE events[2] = {interruptEvent, probe.hEvent};
            const DWORD waited = WaitForMultipleObjects(2, events, FALSE, WaitLimit());
            if (waited == WAIT_FAILED)
                return PipeResult::Failure(GetLastError(), Stage::Wait);
            if (ProbePending())
                return waited == WAIT_TIMEOUT ? PipeResult::TimeOut(0) : PipeResult::Cancel();
            // Done: the connect below meets its outcome at once.
        }
        const DWORD error = Overlapped::Connect(pipe, overlapped, interruptEvent, WaitLimit());
        if (error == 0)
            return PipeResult::Moved(0);
        if (error == ERROR_IO_INCOMPLETE)
            return PipeResult::Cancel();
        if (error == WAIT_TIMEOUT)
            return PipeResult::TimeOut(0);
        // A client that came and went before the connect.
        if (error == ERROR_NO_DATA)
            return PipeResult::Ended(error, Stage::Start);
        return PipeResult::Failure(error, Stage::Start);
    }

    PipeResult Read(std::uint8_t* buffer, std::uint32_t size) override {
        // Nothing has come while the probe waits: a read that may not wait
        // ends here, with no transfer to cancel.
        if (probing == Probing::Read && RemainingMilliseconds() == 0 && ProbePending())
            return PipeResult::TimeOut(0);
        return Transfer([&](DWORD* count) { return ReadFile(pipe, buffer, size, count, &overlapped); });
    }

    PipeResult Write(const std::uint8_t* data, std::uint32_t size) override {
        return Transfer([&](DWORD* count) { return WriteFile(pipe, data, size, count, &overlapped); });
    }

    void Cancel() override {
        SetEvent(interruptEvent);
        cancelled.store(true);
    }

    // Only a Cancel that raised the flag has set the event, so the other
    // transfers leave it alone.
    void ForgetCancel() override {
        if (cancelled.load() && cancelled.exchange(false))
            ResetEvent(interruptEvent);
    }

    std::uint32_t Close() override {
        StopProbe();
        if (probe.hEvent)
            SetEvent(probe.hEvent);
        DWORD error = 0;
        if (ownsHandle && !CloseHandle(pipe))
            error = GetLastError();
        pipe = INVALID_HANDLE_VALUE;
        native.store(nullptr);
        return error;
    }

    bool IsPipe() const override { return isPipe; }

    Core::NativeHandle Native() const override { return native.load(); }

    std::vector<SetupNote> SetupNotes() const override { return {notes[0], notes[1]}; }

    std::unique_ptr<PipeChannel> Beside() override { return std::make_unique<OverlappedPipeChannel>(pipe, false); }

    // The probe's event: manual reset, set when the probe completes and
    // left so until a call finds it done and starts the next one.
    Waitable WatchReads(bool connectFirst, std::uint32_t* error) override {
        if (!probe.hEvent) {
            SetLastError(0);
            probe.hEvent = Overlapped::CreateManualResetEvent();
            if (!probe.hEvent) {
                *error = GetLastError();
                return kNoWaitable;
            }
        }
        if (pipe == INVALID_HANDLE_VALUE)
            SetEvent(probe.hEvent);
        else if (!ProbePending())
            StartProbe(connectFirst);
        return probe.hEvent;
    }

private:
    enum class Probing { None, Read, Connect };

    // Whether the probe is still under way; one that has completed is
    // reaped. The last error is left as it was.
    bool ProbePending() {
        if (probing == Probing::None)
            return false;
        const DWORD saved = GetLastError();
        DWORD count = 0;
        const bool pending = !GetOverlappedResult(pipe, &probe, &count, FALSE) && GetLastError() == ERROR_IO_INCOMPLETE;
        SetLastError(saved);
        if (!pending)
            probing = Probing::None;
        return pending;
    }

    // A probe that completes at once, or that the system refuses (the
    // pipe has ended), sets the event: the attempt it stands for goes on at
    // once, and meets what it met.
    void StartProbe(bool connectFirst) {
        const DWORD saved = GetLastError();
        ResetEvent(probe.hEvent);
        Overlapped::Prepare(probe, fileOffset);
        const BOOL done =
            connectFirst ? ConnectNamedPipe(pipe, &probe) : ReadFile(pipe, &probeByte, 0, nullptr, &probe);
        if (!done && GetLastError() == ERROR_IO_PENDING)
            probing = connectFirst ? Probing::Connect : Probing::Read;
        else
            SetEvent(probe.hEvent);
        SetLastError(saved);
    }

    // Before the probe's OVERLAPPED goes, or the handle is closed under it.
    void StopProbe() {
        if (probing == Probing::None)
            return;
        const DWORD saved = GetLastError();
        CancelIoEx(pipe, &probe);
        DWORD count = 0;
        GetOverlappedResult(pipe, &probe, &count, TRUE);
        SetLastError(saved);
        probing = Probing::None;
    }

    template <class Start>
    PipeResult Transfer(const Start& start) {
        DWORD count = 0;
        SetLastError(0);
        Overlapped::Prepare(overlapped, fileOffset);
        if (!start(&count)) {
            const DWORD error = GetLastError();
            if (error != ERROR_IO_PENDING) {
                CancelIo(pipe);
                return Refused(error, Stage::Start);
            }
            // A wait that fails (an event could not be created) says nothing
            // about the transfer: it is abandoned and reported, not taken for
            // a cancel, unless it completed before it could be abandoned.
            const DWORD waited = Overlapped::WaitForEither(interruptEvent, overlapped, WaitLimit());
            if (waited == WAIT_TIMEOUT)
                return TimedOut();
            if (waited == WAIT_FAILED) {
                const DWORD waitError = GetLastError();
                Overlapped::CancelAndReap(pipe, overlapped);
                if (!GetOverlappedResult(pipe, &overlapped, &count, FALSE))
                    return PipeResult::Failure(waitError, Stage::Wait);
            }
        }
        // A transfer that completed at once has its result ready: no wait.
        SetLastError(0);
        if (!GetOverlappedResult(pipe, &overlapped, &count, FALSE)) {
            const DWORD error = GetLastError();
            if (error != ERROR_IO_INCOMPLETE)
                return Refused(error, Stage::Completion);
            // The wait ended on the interrupt event with the transfer in flight.
            Overlapped::CancelAndReap(pipe, overlapped);
            return PipeResult::Cancel();
        }
        if (isDiskFile)
            fileOffset += count;
        return PipeResult::Moved(count);
    }

    // The deadline's time left, for WaitForMultipleObjects.
    DWORD WaitLimit() const {
        const std::int64_t remaining = RemainingMilliseconds();
        if (remaining < 0)
            return INFINITE;
        return static_cast<DWORD>(std::min<std::int64_t>(remaining, INFINITE - 1));
    }

    // The transfer in flight when the time ran out is cancelled and reaped,
    // so that the handle is free for the next one. It may have completed
    // meanwhile; a write cancelled part way reports what of it had gone.
    PipeResult TimedOut() {
        Overlapped::CancelAndReap(pipe, overlapped);
        DWORD count = 0;
        SetLastError(0);
        if (GetOverlappedResult(pipe, &overlapped, &count, FALSE)) {
            if (isDiskFile)
                fileOffset += count;
            return PipeResult::Moved(count);
        }
        const DWORD error = GetLastError();
        if (error != ERROR_OPERATION_ABORTED)
            return Refused(error, Stage::Completion);
        if (isDiskFile)
            fileOffset += count;
        return PipeResult::TimeOut(count);
    }

    // The interrupt event's line names "interrupt event" with one space
    // before "when", the overlapped event's has always had two.
    HANDLE NewEvent(SetupNote* note) {
        SetLastError(0);
        const HANDLE event = Overlapped::CreateManualResetEvent();
        note->made = event != nullptr;
        note->error = GetLastError();
        return event;
    }

    HANDLE pipe;
    const bool ownsHandle;
    // The handle Native gives; read from any thread.
    std::atomic<HANDLE> native;
    HANDLE interruptEvent = nullptr;
    // Raised by Cancel after it set the interrupt event: only then does a
    // transfer have a Cancel to forget.
    std::atomic<bool> cancelled{false};
    OVERLAPPED overlapped{};
    bool isPipe = true;
    bool isDiskFile = false;
    std::uint64_t fileOffset = 0;
    SetupNote notes[2] = {{"interrupt event", " ", false, 0}, {"overlapped event", "  ", false, 0}};
    // The event loop's probe, made on asking; its event is the waitable.
    OVERLAPPED probe{};
    Probing probing = Probing::None;
    std::uint8_t probeByte = 0;
};

} // namespace

std::unique_ptr<PipeChannel> PipeChannel::Around(HANDLE handle, bool owns) {
    return std::make_unique<OverlappedPipeChannel>(handle, owns);
}

PipeOpened PipeChannel::AroundNative(Core::NativeHandle handle, bool take) {
    PipeOpened opened;
    SetLastError(0);
    // What names nothing open has no type.
    if (!handle || handle == INVALID_HANDLE_VALUE ||
        (GetFileType(handle) == FILE_TYPE_UNKNOWN && GetLastError() != NO_ERROR)) {
        opened.error = ERROR_INVALID_HANDLE;
        return opened;
    }
    HANDLE own = handle;
    if (!take &&
        !DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &own, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
        opened.error = GetLastError();
        return opened;
    }
    // A handle of the library's is not a child's to inherit.
    if (take)
        SetHandleInformation(own, HANDLE_FLAG_INHERIT, 0);
    opened.channel = Around(own, true);
    return opened;
}

} // namespace Orvane::Platform
