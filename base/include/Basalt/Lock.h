#pragma once

#include <Basalt/Export.h>

#include <mutex>

namespace Orvane {

// A lock that callers take around a sequence of calls on one stream, for
// example a SetPosition followed by a Read. The library never takes it.
class BASALT_API ILockable {
public:
    virtual ~ILockable();
    virtual void Lock() = 0;
    virtual bool TryLock() = 0;
    virtual void Unlock() = 0;
};

// The lock of one stream. It is recursive: a caller that already holds a
// stream's lock may pass the stream to code that brackets its own calls with
// Lock/Unlock without deadlocking itself.
class LockImpl {
public:
    LockImpl() = default;
    LockImpl(const LockImpl&) = delete;
    LockImpl& operator=(const LockImpl&) = delete;

    void Lock_Impl() { mutex.lock(); }
    bool TryLock_Impl() { return mutex.try_lock(); }
    void Unlock_Impl() { mutex.unlock(); }

private:
    std::recursive_mutex mutex;
};

} // namespace Orvane
