// What a HANDLE stands for in the POSIX backend.
#pragma once

#include <memory>

namespace Orvane::Platform {

class KernelObject : public std::enable_shared_from_this<KernelObject> {
public:
    KernelObject() = default;
    virtual ~KernelObject() = default;
    KernelObject(const KernelObject&) = delete;
    KernelObject& operator=(const KernelObject&) = delete;

    // Called once, when CloseHandle takes the object out of the handle table
    // or, for a named pipe's end, which has no handle, when the channel that
    // owns it closes it. A transfer may still hold the object; it is
    // destroyed when it lets go.
    virtual void OnHandleClosed() {}
};

} // namespace Orvane::Platform
