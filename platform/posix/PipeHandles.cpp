/*
 * Opens either end of a named pipe through the Win32-style calls and wraps the handle in a channel
 * that owns it. Both openers translate the direction into flags, then run their call inside one
 * helper that collects handle, error and refusal text.
 */
#include "OrvanePlatform/PipeChannel.h"
#include "OrvanePlatform/PipeHandles.h"
#include "OrvanePlatform/PipeSocketPath.h"

namespace Orvane::Platform {
namespace {

// The channel that owns the handle `open` made, or its failure with the
// text of a refusal made while it ran.
template <class Open>
PipeOpened Opened(const Open& open) {
    // Discards text left by an earlier call on this path, which would otherwise be reported as
    // this one's.
    TakePipeRefusal();
    SetLastError(0);
    const HANDLE pipe = open();
    PipeOpened opened;
    // Read before the calls below, which could overwrite the last error.
    opened.error = GetLastError();
    opened.refusal = TakePipeRefusal();
    if (pipe != INVALID_HANDLE_VALUE)
        opened.channel = PipeChannel::Around(pipe, true);
    return opened;
}

// Direction is seen from the end being opened: an Inbound server reads, so its client must open
// Outbound, which AccessOf turns into GENERIC_WRITE.
DWORD OpenModeOf(PipeDirection direction) {
    return direction == PipeDirection::Inbound    ? PIPE_ACCESS_INBOUND
           : direction == PipeDirection::Outbound ? PIPE_ACCESS_OUTBOUND
                                                  : PIPE_ACCESS_DUPLEX;
}

DWORD AccessOf(PipeDirection direction) {
    return direction == PipeDirection::Inbound    ? GENERIC_READ
           : direction == PipeDirection::Outbound ? GENERIC_WRITE
                                                  : GENERIC_READ | GENERIC_WRITE;
}

} // namespace

// The layer checks the peer's user itself; the server end needs no security.
PipeOpened PipeChannel::OpenServer(const std::string& name, PipeDirection direction, std::uint32_t bufferSize) {
    return Opened([&] {
        return CreateNamedPipeA(name.c_str(),
                                OpenModeOf(direction) | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
                                bufferSize, bufferSize, 0, nullptr);
    });
}

PipeOpened PipeChannel::OpenClient(const std::string& name, PipeDirection direction) {
    return Opened([&] {
        return CreateFileA(name.c_str(), AccessOf(direction), 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
    });
}

// A pipe has no file position, so the handle is ignored.
std::uint64_t CurrentFileOffset(HANDLE) {
    return 0;
}

} // namespace Orvane::Platform
