#include "PipeIo.h"

namespace Orvane {
namespace Core {
namespace PipeIo {

HANDLE CreateServer(const std::string& name, DWORD openMode) {
    // One instance only, and the first: a second server on the name fails
    // instead of sharing it. Remote clients are refused.
    return CreateNamedPipeA(name.c_str(), openMode | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                            PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
                            static_cast<DWORD>(BufferSize), static_cast<DWORD>(BufferSize), 0, nullptr);
}

HANDLE OpenClient(const std::string& name, DWORD access) {
    return CreateFileA(name.c_str(), access, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
}

HANDLE CreateManualResetEvent() {
    return CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

void CloseEvent(HANDLE& event) {
    if (event)
        CloseHandle(event);
    event = nullptr;
}

void Prepare(OVERLAPPED& overlapped) {
    if (overlapped.hEvent)
        ResetEvent(overlapped.hEvent);
    overlapped.Offset = 0;
    overlapped.OffsetHigh = 0;
}

void WaitForEither(HANDLE interruptEvent, OVERLAPPED& overlapped) {
    const HANDLE events[2] = {interruptEvent, overlapped.hEvent};
    WaitForMultipleObjects(2, events, FALSE, INFINITE);
}

void CancelAndReap(HANDLE pipe, OVERLAPPED& overlapped) {
    CancelIo(pipe);
    DWORD ignored = 0;
    const DWORD error = GetLastError();
    GetOverlappedResult(pipe, &overlapped, &ignored, TRUE);
    SetLastError(error);
}

DWORD Connect(HANDLE pipe, OVERLAPPED& overlapped, HANDLE interruptEvent) {
    Prepare(overlapped);
    SetLastError(0);
    if (ConnectNamedPipe(pipe, &overlapped))
        return 0;
    DWORD error = GetLastError();
    if (error == ERROR_IO_PENDING) {
        WaitForEither(interruptEvent, overlapped);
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

} // namespace PipeIo
} // namespace Core
} // namespace Orvane
