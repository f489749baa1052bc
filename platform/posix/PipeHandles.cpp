#include "OrvanePlatform/PipeHandles.h"

#include "OrvanePlatform/PipeSocketPath.h"

namespace Orvane::Platform {
namespace {

// The text of a refusal made while `open` ran; the thread's last error is
// the open's.
template <class Open>
HANDLE WithRefusal(std::string* refusal, const Open& open) {
    TakePipeRefusal();
    const HANDLE pipe = open();
    const DWORD error = GetLastError();
    *refusal = TakePipeRefusal();
    SetLastError(error);
    return pipe;
}

} // namespace

// The layer checks the peer's user itself; the server end needs no security.
HANDLE CreatePipeServer(const std::string& name, DWORD openMode, DWORD bufferSize, std::string* refusal) {
    return WithRefusal(refusal, [&] {
        return CreateNamedPipeA(name.c_str(), openMode | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
                                bufferSize, bufferSize, 0, nullptr);
    });
}

HANDLE OpenPipeClient(const std::string& name, DWORD access, std::string* refusal) {
    return WithRefusal(refusal, [&] {
        return CreateFileA(name.c_str(), access, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
    });
}

std::uint64_t CurrentFileOffset(HANDLE) {
    return 0;
}

} // namespace Orvane::Platform
