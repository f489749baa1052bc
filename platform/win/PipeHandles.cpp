#include "OrvanePlatform/PipeHandles.h"

#include "OrvanePlatform/OwnerOnlySecurity.h"
#include "OrvanePlatform/PipeServerIdentity.h"

namespace Orvane::Platform {

HANDLE CreatePipeServer(const std::string& name, DWORD openMode, DWORD bufferSize, std::string*) {
    // Only this user may connect: the default DACL lets anyone read. Without
    // the descriptor there is no pipe, never one with the default rights.
    OwnerOnlySecurity security;
    SECURITY_ATTRIBUTES* const attributes = security.Attributes();
    if (!attributes)
        return INVALID_HANDLE_VALUE;
    // One instance only, and the first: a second server on the name fails
    // instead of sharing it. Remote clients are refused.
    return CreateNamedPipeA(name.c_str(), openMode | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                            PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, bufferSize,
                            bufferSize, 0, attributes);
}

HANDLE OpenPipeClient(const std::string& name, DWORD access, std::string* refusal) {
    // A server that squats the name may learn who the client is, never act
    // as the client.
    const HANDLE pipe = CreateFileA(name.c_str(), access, 0, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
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

std::uint64_t CurrentFileOffset(HANDLE file) {
    LARGE_INTEGER position{};
    if (SetFilePointerEx(file, LARGE_INTEGER{}, &position, FILE_CURRENT) && position.QuadPart > 0)
        return static_cast<std::uint64_t>(position.QuadPart);
    return 0;
}

} // namespace Orvane::Platform
