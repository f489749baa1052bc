#include "PipeEnd.h"

#include <Basalt/CallStack.h>
#include <Basalt/Exception.h>

#include <boost/throw_exception.hpp>
#include <glog/logging.h>

#include <iterator>
#include <stdexcept>

namespace Orvane {
namespace Core {
namespace {

// Where the data of both directions ends. A gone peer shows as
// ERROR_BROKEN_PIPE, or as ERROR_NO_DATA (ERROR_PIPE_NOT_CONNECTED after a
// disconnect) on Windows and from the POSIX layer; a server whose client
// left before the connect may see ERROR_NO_DATA.
const PipeEnd::EndOfData sharedEnds[] = {
    {ERROR_BROKEN_PIPE, PipeEnd::closedByPeer},
    {ERROR_NO_DATA, PipeEnd::closedByPeer},
    {ERROR_PIPE_NOT_CONNECTED, PipeEnd::closedByPeer},
    {ERROR_MORE_DATA, "Message is longer than the size"},
};

const PipeEnd::EndOfData* Find(const PipeEnd::EndOfData* ends, std::size_t count, DWORD error, bool completion) {
    for (std::size_t i = 0; i < count; ++i) {
        if (ends[i].code == error && (completion || !ends[i].onCompletionOnly))
            return &ends[i];
    }
    return nullptr;
}

[[noreturn]] void ThrowIOException(const boost::source_location& where) {
    boost::throw_exception(IOException() << TagCallStack(GetCallStack()), where);
}

} // namespace

HANDLE PipeEnd::Open(const boost::source_location& where, const std::string& name, bool isServer, DWORD openMode,
                     DWORD access, const char* pipeWords) {
    SetLastError(0);
    const HANDLE pipe = isServer ? PipeIo::CreateServer(name, openMode) : PipeIo::OpenClient(name, access);
    if (pipe == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        ORVANE_LOG_AT(where, ERROR) << "Error " << error
                                    << (isServer ? " while creating the pipe " : " while opening the pipe ") << name
                                    << ".";
        ThrowIOException(where);
    }
    if (const DWORD error = GetLastError())
        ORVANE_LOG_AT(where, ERROR) << "Non fatal error " << error << " while creating the " << pipeWords << " " << name
                                    << ".";
    return pipe;
}

PipeEnd::PipeEnd(const boost::source_location& where, const Direction& direction, const std::string& name,
                 bool isServer)
    : direction(direction),
      pipe(Open(where, name, isServer, direction.openMode, direction.access, direction.pipeWords)),
      ownsHandle(true),
      connectPending(isServer) {
    CreateEvents(where, &name);
}

PipeEnd::PipeEnd(const boost::source_location& where, const Direction& direction, HANDLE handle)
    : direction(direction), pipe(handle), ownsHandle(false), connectPending(false) {
    CreateEvents(where, nullptr);
    isPipe = PipeIo::IsPipe(handle);
    if (PipeIo::IsDiskFile(handle)) {
        isDiskFile = true;
        fileOffset = PipeIo::CurrentOffset(handle);
    }
}

PipeEnd::~PipeEnd() {
    if (interruptEvent)
        SetEvent(interruptEvent);
    if (ownsHandle && pipe != INVALID_HANDLE_VALUE)
        CloseHandle(pipe);
    PipeIo::CloseEvent(interruptEvent);
    PipeIo::CloseEvent(overlapped.hEvent);
}

void PipeEnd::Cancel() {
    SetEvent(interruptEvent);
    cancelled.store(true);
}

// A pipe without its events still works until it has to wait; the failure
// is only logged. `name` is null for a pipe made around a handle.
void PipeEnd::CreateEvents(const boost::source_location& where, const std::string* name) {
    interruptEvent = NewEvent(where, "interrupt event", " ", name);
    // This line of a pipe made around a handle has always had two spaces
    // before "when"; whoever matches it keeps finding it.
    overlapped.hEvent = NewEvent(where, "overlapped event", "  ", name);
}

HANDLE PipeEnd::NewEvent(const boost::source_location& where, const char* which, const char* gap,
                         const std::string* name) {
    SetLastError(0);
    const HANDLE event = PipeIo::CreateManualResetEvent();
    const DWORD error = GetLastError();
    if (!event && name)
        ORVANE_LOG_AT(where, ERROR) << "Error " << error << " while creating the " << which << " " << *name << ".";
    if (!event && !name)
        ORVANE_LOG_AT(where, ERROR) << "Error " << error << " while creating the " << which << gap
                                    << "when creating the " << direction.pipeWords << " from handle.";
    if (error)
        ORVANE_LOG_AT(where, ERROR) << "Non fatal error " << error << " while creating the the " << which
                                    << " when creating the " << direction.pipeWords
                                    << (name ? " " + *name + "." : std::string(" from handle."));
    return event;
}

bool PipeEnd::Run(const boost::source_location& where, std::uint64_t size, std::uint64_t* moved, StartCall call,
                  const void* starter) {
    if (pipe == INVALID_HANDLE_VALUE)
        boost::throw_exception(std::invalid_argument(std::string("Pipe is invalid") + "\n" + GetCallStack()), where);
    DWORD count = 0;
    // A Cancel made before this point is forgotten.
    if (cancelled.load() && cancelled.exchange(false))
        ResetEvent(interruptEvent);
    if (connectPending) {
        connectPending = false;
        // A failure is only logged: the transfer that follows then ends by
        // the failure rules. A client that came and went before the connect
        // (ERROR_NO_DATA) is the ordinary end of the data, which the
        // transfer then meets.
        const DWORD error = PipeIo::Connect(pipe, overlapped, interruptEvent);
        if (error == ERROR_NO_DATA)
            ORVANE_LOG_AT(where, WARNING) << "Cannot connect the pipe, error " << error << ".";
        else if (error)
            ORVANE_LOG_AT(where, ERROR) << "Cannot connect the pipe, error " << error << ".";
        // Cancelled while waiting for the client. A direction whose transfer
        // ends on a pipe without its client (a read: ERROR_PIPE_LISTENING)
        // goes on and meets that end. For the other, going on would throw and
        // leave a server end that could never accept a client: the transfer
        // is cancelled here.
        if (error == ERROR_IO_INCOMPLETE && !EndOf(ERROR_PIPE_LISTENING, Stage::Start)) {
            ORVANE_LOG_AT(where, WARNING) << "io was canceled";
            return Close(where);
        }
    }

    SetLastError(0);
    PipeIo::Prepare(overlapped, fileOffset);
    const DWORD request = PipeIo::ChunkOf(size);
    if (!call(starter, pipe, request, &count, &overlapped)) {
        const DWORD error = GetLastError();
        if (error != ERROR_IO_PENDING) {
            CancelIo(pipe);
            return Fail(where, error, Stage::Start);
        }
        // A wait that fails (an event could not be created) says nothing
        // about the transfer: it is abandoned and reported, not taken for a
        // cancel, unless it completed before it could be abandoned.
        if (!PipeIo::WaitForEither(interruptEvent, overlapped)) {
            const DWORD error = GetLastError();
            PipeIo::CancelAndReap(pipe, overlapped);
            if (!GetOverlappedResult(pipe, &overlapped, &count, FALSE)) {
                ORVANE_LOG_AT(where, ERROR) << "Error " << error << " while waiting for the pipe.";
                ThrowIOException(where);
            }
        }
    }
    // A transfer that completed at once has its result ready: no wait.
    SetLastError(0);
    if (!GetOverlappedResult(pipe, &overlapped, &count, FALSE))
        return Fail(where, GetLastError(), Stage::Completion);
    // A file or terminal given as a pipe ends with an empty read, not with a
    // broken pipe; without this a Default Read would spin on it.
    if (count == 0 && request != 0 && !isPipe && direction.emptyTransferEnds)
        return Fail(where, ERROR_BROKEN_PIPE, Stage::Completion);
    if (isDiskFile)
        fileOffset += count;
    *moved = count;
    return true;
}

const PipeEnd::EndOfData* PipeEnd::EndOf(DWORD error, Stage stage) const {
    const bool completion = stage == Stage::Completion;
    if (const EndOfData* end = Find(sharedEnds, std::size(sharedEnds), error, completion))
        return end;
    return Find(direction.ends, direction.endCount, error, completion);
}

// Ends a failed transfer by its code: the direction's ends of data close the
// pipe and give false, anything else is thrown and leaves the pipe open. An
// interrupted wait can only be met on completion.
bool PipeEnd::Fail(const boost::source_location& where, DWORD error, Stage stage) {
    if (const EndOfData* end = EndOf(error, stage)) {
        ORVANE_LOG_AT(where, WARNING) << end->warning;
        return Close(where);
    }
    if (stage == Stage::Completion && error == ERROR_IO_INCOMPLETE) {
        // The wait ended on the interrupt event with the transfer in flight.
        ORVANE_LOG_AT(where, WARNING) << "io was canceled";
        PipeIo::CancelAndReap(pipe, overlapped);
        return Close(where);
    }
    ORVANE_LOG_AT(where, ERROR) << "Error " << error << " while " << direction.transferWords << " the pipe.";
    ThrowIOException(where);
}

// Enters the invalid state. Only a handle this end owns is closed: a shared
// one (duplex pipe, standard streams) is closed by its owner.
bool PipeEnd::Close(const boost::source_location& where) {
    if (ownsHandle && !CloseHandle(pipe))
        ORVANE_LOG_AT(where, ERROR) << "Cannot close the pipe, error " << GetLastError() << ".";
    pipe = INVALID_HANDLE_VALUE;
    return false;
}

} // namespace Core
} // namespace Orvane
