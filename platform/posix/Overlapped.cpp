// ReadFile, WriteFile, ConnectNamedPipe, GetOverlappedResult and CancelIo.
//
// Each transfer first tries the nonblocking system call; only when it would
// block is it left pending for a wait or GetOverlappedResult to carry out.
#include <poll.h>

#include <cerrno>
#include <memory>

#include "ErrorCodes.h"
#include "EventObject.h"
#include "HandleTable.h"
#include "PipeServer.h"
#include "StreamObject.h"

using namespace Orvane::Platform;

namespace {

// Null for a closed or unknown handle and for one that is open on an event. The returned reference
// keeps the stream alive during a call even if another thread closes the handle meanwhile.
std::shared_ptr<StreamObject> LookupStream(HANDLE handle) {
    return HandleTable::Instance().LookupAs<StreamObject>(handle, KernelObject::Kind::Stream);
}

// Without an OVERLAPPED the call blocks until the transfer completes.
IoResult RunBlocking(StreamObject& stream, OpKind kind, std::uint8_t* buffer, DWORD size) {
    // Only writes add up over several rounds: if 4 of 10 bytes go out first, the next attempt
    // offers the remaining 6 from buffer + 4. A read returns after its first successful attempt,
    // however short.
    DWORD done = 0;
    for (;;) {
        IoResult result = stream.Attempt(kind, buffer + done, size - done);
        if (result.status == IoResult::Status::Done) {
            done += result.count;
            if (kind != OpKind::Write || done >= size)
                return IoResult::Done(done);
            continue;
        }
        if (result.status == IoResult::Status::Failed)
            return result;
        // poll() ignores a negative descriptor, so with no time-out it would sleep forever; having
        // nothing to wait for is therefore an error.
        PollTarget target = stream.PollTargetFor(kind);
        if (target.fd < 0)
            return IoResult::Failed(ERROR_INVALID_FUNCTION);
        pollfd fd{target.fd, target.events, 0};
        // An interrupted poll() is no failure: the loop just attempts the transfer again.
        if (::poll(&fd, 1, -1) < 0 && errno != EINTR)
            return IoResult::Failed(Win32ErrorFromErrno(errno));
    }
}

// Starts an overlapped transfer. `immediate` receives the result when the
// transfer did not stay pending.
BOOL Start(const std::shared_ptr<StreamObject>& stream, OpKind kind, std::uint8_t* buffer, DWORD size,
           LPOVERLAPPED overlapped, IoResult* immediate) {
    std::shared_ptr<EventObject> event;
    if (overlapped->hEvent) {
        event = HandleTable::Instance().LookupAs<EventObject>(overlapped->hEvent, KernelObject::Kind::Event);
        if (!event)
            return Fail(ERROR_INVALID_HANDLE);
        // The reset must precede the attempt: an operation that finishes at once sets the event
        // inside Ops().Start, and a later reset would wipe out that signal.
        event->Reset(); // as Windows does when an operation starts
    }
    *immediate = stream->Ops().Start(*stream, overlapped, kind, buffer, size, event);
    // Staying pending is the normal overlapped outcome, reported as FALSE with ERROR_IO_PENDING.
    // The event learns which operation it stands for, so that a wait on it can carry the transfer
    // on.
    if (immediate->status == IoResult::Status::WouldBlock) {
        if (event)
            event->SetSource(stream, overlapped);
        return Fail(ERROR_IO_PENDING);
    }
    if (immediate->status == IoResult::Status::Failed)
        return Fail(immediate->error);
    return TRUE;
}

BOOL Transfer(HANDLE handle, OpKind kind, std::uint8_t* buffer, DWORD size, LPDWORD count, LPOVERLAPPED overlapped) {
    std::shared_ptr<StreamObject> stream = LookupStream(handle);
    if (!stream)
        return Fail(ERROR_INVALID_HANDLE);
    if (kind == OpKind::Read ? !stream->CanRead() : !stream->CanWrite())
        return Fail(ERROR_ACCESS_DENIED);
    // Cleared before the outcome is known, so a pending or failed transfer leaves 0 here rather
    // than an old count.
    if (count)
        *count = 0;
    IoResult result;
    if (!overlapped) {
        result = RunBlocking(*stream, kind, buffer, size);
        if (result.status == IoResult::Status::Failed)
            return Fail(result.error);
    } else if (!Start(stream, kind, buffer, size, overlapped, &result)) {
        return FALSE;
    }
    if (count)
        *count = result.count;
    return TRUE;
}

} // namespace

BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
              LPOVERLAPPED lpOverlapped) {
    return Transfer(hFile, OpKind::Read, static_cast<std::uint8_t*>(lpBuffer), nNumberOfBytesToRead,
                    lpNumberOfBytesRead, lpOverlapped);
}

BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite, LPDWORD lpNumberOfBytesWritten,
               LPOVERLAPPED lpOverlapped) {
    // Writes never store into the buffer; the cast only fits the shared record.
    return Transfer(hFile, OpKind::Write, const_cast<std::uint8_t*>(static_cast<const std::uint8_t*>(lpBuffer)),
                    nNumberOfBytesToWrite, lpNumberOfBytesWritten, lpOverlapped);
}

BOOL ConnectNamedPipe(HANDLE hNamedPipe, LPOVERLAPPED lpOverlapped) {
    std::shared_ptr<StreamObject> stream = LookupStream(hNamedPipe);
    if (!stream)
        return Fail(ERROR_INVALID_HANDLE);
    // Client ends are streams too, so the handle's kind is not enough to tell that this one can
    // accept a connection.
    auto* server = dynamic_cast<PipeServer*>(stream.get());
    if (!server)
        return Fail(ERROR_INVALID_FUNCTION);
    // A client that came before this call: connected, reported as on Windows.
    if (server->HasClient())
        return Fail(ERROR_PIPE_CONNECTED);
    IoResult result;
    if (!lpOverlapped) {
        result = RunBlocking(*stream, OpKind::Connect, nullptr, 0);
        return result.status == IoResult::Status::Done ? TRUE : Fail(result.error);
    }
    if (!Start(stream, OpKind::Connect, nullptr, 0, lpOverlapped, &result))
        return FALSE;
    // Start succeeded, so a client was accepted at the first attempt. The overlapped form reports
    // that as FALSE with ERROR_PIPE_CONNECTED, while the OVERLAPPED is already marked finished and
    // its event set.
    return Fail(ERROR_PIPE_CONNECTED);
}

BOOL GetOverlappedResult(HANDLE hFile, LPOVERLAPPED lpOverlapped, LPDWORD lpNumberOfBytesTransferred, BOOL bWait) {
    // A finished operation is answered from its OVERLAPPED, as on Windows,
    // though a closed handle is still refused.
    IoResult finished;
    // This path needs neither the stream nor the operation's record, so it still answers after the
    // record was pruned. The count is handed out for a failed operation as well.
    if (lpOverlapped && OverlappedOps::FinishedResult(*lpOverlapped, &finished) &&
        HandleTable::Instance().IsOpen(hFile, KernelObject::Kind::Stream)) {
        if (lpNumberOfBytesTransferred)
            *lpNumberOfBytesTransferred = finished.count;
        return finished.status == IoResult::Status::Done ? TRUE : Fail(finished.error);
    }
    std::shared_ptr<StreamObject> stream = LookupStream(hFile);
    if (!stream)
        return Fail(ERROR_INVALID_HANDLE);
    // From here on the operation's record is needed; an OVERLAPPED that was not started on this
    // stream has none.
    std::shared_ptr<PendingOp> op = lpOverlapped ? stream->Ops().Find(lpOverlapped) : nullptr;
    if (!op)
        return Fail(ERROR_INVALID_PARAMETER);
    IoResult result;
    for (;;) {
        // The caller is not registered as a waiter on the event, hence false: a completion here
        // must also wake threads that sleep on it.
        result = stream->Ops().Drive(*stream, *op, false);
        if (result.status != IoResult::Status::WouldBlock)
            break;
        // Even without bWait the operation got one attempt above, so repeated polling with FALSE
        // can by itself bring a transfer to its end.
        if (!bWait)
            return Fail(ERROR_IO_INCOMPLETE);
        // Waiting on the event lets a cancel or a close end the wait.
        HANDLE event = lpOverlapped->hEvent;
        if (event) {
            if (WaitForMultipleObjects(1, &event, FALSE, INFINITE) == WAIT_FAILED)
                return FALSE;
        } else {
            // Null matches an operation started without an event. If another thread finished it
            // since the attempt, the descriptor is -1, poll() is skipped and the next Drive
            // returns the stored result.
            PollTarget target = stream->Ops().PollTargetFor(*stream, *op, nullptr);
            pollfd fd{target.fd, target.events, 0};
            if (target.fd >= 0 && ::poll(&fd, 1, -1) < 0 && errno != EINTR)
                return Fail(Win32ErrorFromErrno(errno));
        }
    }
    if (lpNumberOfBytesTransferred)
        *lpNumberOfBytesTransferred = result.count;
    return result.status == IoResult::Status::Done ? TRUE : Fail(result.error);
}

// Succeeds even when the calling thread has nothing pending; operations started by other threads
// go on.
BOOL CancelIo(HANDLE hFile) {
    std::shared_ptr<StreamObject> stream = LookupStream(hFile);
    if (!stream)
        return Fail(ERROR_INVALID_HANDLE);
    stream->Ops().CancelFromThisThread();
    return TRUE;
}
