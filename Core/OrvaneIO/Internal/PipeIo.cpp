#include "PipeIo.h"

#include <glog/logging.h>

namespace Orvane {
namespace Core {
namespace PipeIo {
namespace {

// The platform takes the name up to its first NUL: "a\0b" and "a\0c" would
// both be the pipe "a". Such a name is refused before it gets there.
bool RefusedName(const std::string& name) {
    return name.find('\0') != std::string::npos;
}

} // namespace

Platform::PipeOpened Open(const std::string& name, bool isServer, Platform::PipeDirection direction) {
    if (RefusedName(name)) {
        Platform::PipeOpened refused;
        refused.error = ERROR_INVALID_NAME;
        return refused;
    }
    Platform::PipeOpened opened =
        isServer ? Platform::PipeChannel::OpenServer(name, direction, static_cast<DWORD>(BufferSize))
                 : Platform::PipeChannel::OpenClient(name, direction);
    // The bare error code would not say whose folder or server is in the way
    // or what to do about it.
    if (!opened.refusal.empty())
        LOG(ERROR) << opened.refusal;
    return opened;
}

} // namespace PipeIo
} // namespace Core
} // namespace Orvane
