// What a HANDLE stands for in the POSIX backend.
#pragma once

#include <memory>

namespace Orvane::Platform {

class KernelObject : public std::enable_shared_from_this<KernelObject> {
public:
    enum class Kind { Event, Stream };

    explicit KernelObject(Kind kind) : kind_(kind) {}
    virtual ~KernelObject() = default;
    KernelObject(const KernelObject&) = delete;
    KernelObject& operator=(const KernelObject&) = delete;

    Kind GetKind() const { return kind_; }

    // Called once, when CloseHandle takes the object out of the handle table.
    // Waits may still hold the object; it is destroyed when they let go.
    virtual void OnHandleClosed() {}

private:
    const Kind kind_;
};

} // namespace Orvane::Platform
