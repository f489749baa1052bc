#include "OrvanePlatform/PipeHandles.h"

#include "OrvanePlatform/OwnerOnlySecurity.h"
#include "OrvanePlatform/PipeChannel.h"
#include "OrvanePlatform/PipeServerIdentity.h"

namespace Orvane::Platform {

namespace {

// The open mode of a server end and the access of a client end that move
// data `direction`'s way.
struct Way {
    DWORD openMode;
    DWORD access;
};

Way WayOf(PipeDirection direction) {
    switch (direction) {
    case PipeDirection::Inbound:
        return {PIPE_ACCESS_INBOUND, GENERIC_READ};
    case PipeDirection::Outbound:
        return {PIPE_ACCESS_OUTBOUND, GENERIC_WRITE};
    case PipeDirection::Duplex:
        break;
    }
    return {PIPE_ACCESS_DUPLEX, GENERIC_READ | GENERIC_WRITE};
}

// What `narrow` or `wide` makes of `name`: the narrow name itself goes to
// the A call, a UTF-8 one in UTF-16 to the W call. A UTF-8 name that is not
// UTF-8 fails as a name the system refuses.
template <class Narrow, class Wide>
HANDLE ByName(const std::string& name, NameEncoding encoding, const Narrow& narrow, const Wide& wide) {
    if (encoding == NameEncoding::Ansi)
        return narrow(name.c_str());
    std::wstring units;
    if (!Utf8ToUtf16(name, units)) {
        SetLastError(ERROR_INVALID_NAME);
        return INVALID_HANDLE_VALUE;
    }
    return wide(units.c_str());
}

// The channel that owns `pipe`, or the open's failure; the code a success
// left is kept too.
PipeOpened Opened(HANDLE pipe, std::string refusal) {
    PipeOpened opened;
    opened.error = GetLastError();
    opened.refusal = std::move(refusal);
    if (pipe != INVALID_HANDLE_VALUE)
        opened.channel = PipeChannel::Around(pipe, true);
    return opened;
}

} // namespace

HANDLE CreatePipeServer(const std::string& name, DWORD openMode, DWORD bufferSize, NameEncoding encoding,
                        DWORD instances, bool first) {
    // Only this user may connect: the default DACL lets anyone read. Without
    // the descriptor there is no pipe, never one with the default rights.
    OwnerOnlySecurity security;
    SECURITY_ATTRIBUTES* const attributes = security.Attributes();
    if (!attributes)
        return INVALID_HANDLE_VALUE;
    // One instance only by default, and the first: a second server on the
    // name fails instead of sharing it. Remote clients are refused.
    const DWORD mode = openMode | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0);
    const DWORD pipeMode = PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS;
    return ByName(
        name, encoding,
        [&](LPCSTR narrow) {
            return CreateNamedPipeA(narrow, mode, pipeMode, instances, bufferSize, bufferSize, 0, attributes);
        },
        [&](LPCWSTR wide) {
            return CreateNamedPipeW(wide, mode, pipeMode, instances, bufferSize, bufferSize, 0, attributes);
        });
}

HANDLE OpenPipeClient(const std::string& name, DWORD access, std::string* refusal, NameEncoding encoding) {
    // A server that squats the name may learn who the client is, never act
    // as the client.
    const DWORD flags = FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION;
    const HANDLE pipe = ByName(
        name, encoding,
        [&](LPCSTR narrow) { return CreateFileA(narrow, access, 0, nullptr, OPEN_EXISTING, flags, nullptr); },
        [&](LPCWSTR wide) { return CreateFileW(wide, access, 0, nullptr, OPEN_EXISTING, flags, nullptr); });
    if (pipe == INVALID_HANDLE_VALUE)
        return pipe;
    // Nor may it read what the client writes: the server must be this user.
    const DWORD opened = GetLastError();
    if (const DWORD error = CheckPipeServer(pipe, name, refusal)) {
        CloseHandle(pipe);
        SetLastError(error);
        return INVALID_HANDLE_VALUE;
    }
    SetLastError(opened);
    return pipe;
}

PipeOpened PipeChannel::OpenServer(const std::string& name, PipeDirection direction, std::uint32_t bufferSize,
                                   NameEncoding encoding) {
    SetLastError(0);
    return Opened(CreatePipeServer(name, WayOf(direction).openMode, bufferSize, encoding), {});
}

PipeOpened PipeChannel::OpenClient(const std::string& name, PipeDirection direction, NameEncoding encoding) {
    SetLastError(0);
    std::string refusal;
    const HANDLE pipe = OpenPipeClient(name, WayOf(direction).access, &refusal, encoding);
    return Opened(pipe, std::move(refusal));
}

std::uint64_t CurrentFileOffset(HANDLE file) {
    LARGE_INTEGER position{};
    if (SetFilePointerEx(file, LARGE_INTEGER{}, &position, FILE_CURRENT) && position.QuadPart > 0)
        return static_cast<std::uint64_t>(position.QuadPart);
    return 0;
}

} // namespace Orvane::Platform
