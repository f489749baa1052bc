#include "PipeIo.h"

#include <OrvanePlatform/PipeHandles.h>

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

// Logs why the platform refused the pipe folder or the server: the bare
// error code would not say whose folder or server is in the way or what to
// do about it. The caller logs and reports the code as usual.
HANDLE Logged(HANDLE pipe, const std::string& refusal) {
    if (!refusal.empty()) {
        const DWORD error = GetLastError();
        LOG(ERROR) << refusal;
        SetLastError(error);
    }
    return pipe;
}

} // namespace

HANDLE CreateServer(const std::string& name, DWORD openMode) {
    if (RefusedName(name))
        return INVALID_HANDLE_VALUE;
    std::string refusal;
    const HANDLE pipe = Platform::CreatePipeServer(name, openMode, static_cast<DWORD>(BufferSize), &refusal);
    return Logged(pipe, refusal);
}

HANDLE OpenClient(const std::string& name, DWORD access) {
    if (RefusedName(name))
        return INVALID_HANDLE_VALUE;
    std::string refusal;
    const HANDLE pipe = Platform::OpenPipeClient(name, access, &refusal);
    return Logged(pipe, refusal);
}

} // namespace PipeIo
} // namespace Core
} // namespace Orvane
