#include "PipeIo.h"

#ifdef _WIN32
#include <OrvanePlatform/OwnerOnlySecurity.h>
#include <OrvanePlatform/PipeServerIdentity.h>
#else
#include <OrvanePlatform/PipeSocketPath.h>
#endif

#include <glog/logging.h>

namespace Orvane {
namespace Core {
namespace PipeIo {
namespace {

// The platform takes the name up to its first NUL: "a\0b" and "a\0c" would
// both be the pipe "a". Such a name is refused before it gets there.
bool RefusedName(const std::string& name) {
    if (name.find('\0') == std::string::npos)
        return false;
    SetLastError(ERROR_INVALID_NAME);
    return true;
}

// Logs, when the scope ends, why the POSIX layer refused the pipe folder or
// the server: the bare error code would not say whose folder is in the way
// or what to do about it. The caller logs and reports the code as usual.
class RefusalLog {
public:
    RefusalLog() {
#ifndef _WIN32
        Platform::TakePipeRefusal();
#endif
    }
    ~RefusalLog() {
#ifndef _WIN32
        const DWORD error = GetLastError();
        const std::string why = Platform::TakePipeRefusal();
        if (!why.empty())
            LOG(ERROR) << why;
        SetLastError(error);
#endif
    }
    RefusalLog(const RefusalLog&) = delete;
    RefusalLog& operator=(const RefusalLog&) = delete;
};

} // namespace

HANDLE CreateServer(const std::string& name, DWORD openMode) {
    if (RefusedName(name))
        return INVALID_HANDLE_VALUE;
    const RefusalLog refusal;
#ifdef _WIN32
    // Only this user may connect: the default DACL lets anyone read. Without
    // the descriptor there is no pipe, never one with the default rights.
    Platform::OwnerOnlySecurity security;
    SECURITY_ATTRIBUTES* const attributes = security.Attributes();
    if (!attributes)
        return INVALID_HANDLE_VALUE;
#else
    // The POSIX layer checks the peer's user itself.
    SECURITY_ATTRIBUTES* const attributes = nullptr;
#endif
    // One instance only, and the first: a second server on the name fails
    // instead of sharing it. Remote clients are refused.
    return CreateNamedPipeA(name.c_str(), openMode | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                            PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
                            static_cast<DWORD>(BufferSize), static_cast<DWORD>(BufferSize), 0, attributes);
}

HANDLE OpenClient(const std::string& name, DWORD access) {
    if (RefusedName(name))
        return INVALID_HANDLE_VALUE;
    const RefusalLog refusal;
    // A server that squats the name may learn who the client is, never act
    // as the client.
    const HANDLE pipe = CreateFileA(name.c_str(), access, 0, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
#ifdef _WIN32
    // Nor may it read what the client writes: the server must be this user,
    // as the POSIX layer checks for itself.
    if (pipe != INVALID_HANDLE_VALUE) {
        const DWORD opened = GetLastError();
        std::string refusal;
        if (const DWORD error = Platform::CheckPipeServer(pipe, name, &refusal)) {
            CloseHandle(pipe);
            LOG(ERROR) << refusal;
            SetLastError(error);
            return INVALID_HANDLE_VALUE;
        }
        SetLastError(opened);
    }
#endif
    return pipe;
}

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
    const HANDLE events[2] = {interruptEvent, overlapped.hEvent};
    return WaitForMultipleObjects(2, events, FALSE, INFINITE) != WAIT_FAILED;
}

void CancelAndReap(HANDLE pipe, OVERLAPPED& overlapped) {
    CancelIo(pipe);
    DWORD ignored = 0;
    const DWORD error = GetLastError();
    GetOverlappedResult(pipe, &overlapped, &ignored, TRUE);
    SetLastError(error);
}

DWORD Connect(HANDLE pipe, OVERLAPPED& overlapped, HANDLE interruptEvent) {
    if (overlapped.hEvent)
        ResetEvent(overlapped.hEvent);
    Prepare(overlapped);
    SetLastError(0);
    if (ConnectNamedPipe(pipe, &overlapped))
        return 0;
    DWORD error = GetLastError();
    if (error == ERROR_IO_PENDING) {
        if (!WaitForEither(interruptEvent, overlapped)) {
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

bool IsPipe(HANDLE handle) {
    return GetFileType(handle) == FILE_TYPE_PIPE;
}

bool IsDiskFile(HANDLE handle) {
    return GetFileType(handle) == FILE_TYPE_DISK;
}

std::uint64_t CurrentOffset(HANDLE file) {
#ifdef _WIN32
    LARGE_INTEGER position{};
    if (SetFilePointerEx(file, LARGE_INTEGER{}, &position, FILE_CURRENT) && position.QuadPart > 0)
        return static_cast<std::uint64_t>(position.QuadPart);
    return 0;
#else
    // The POSIX layer reads and writes at the descriptor's own position and
    // ignores the OVERLAPPED's offset.
    (void)file;
    return 0;
#endif
}

} // namespace PipeIo
} // namespace Core
} // namespace Orvane
