#pragma once

// The members every stream class has: the reference count, and for the
// random-access streams the callers' lock. A concrete stream derives from
// RefCountedObject<Face> or LockableObject<Face>, where Face is the public
// class that carries its Create functions.

#include <Basalt/Lock.h>
#include <Basalt/RefCount.h>

namespace Orvane {
namespace Core {

template <class Face>
class RefCountedObject : public Face {
public:
    unsigned int AddRef() const override { return refCount.AddRefImpl(); }
    unsigned int GetRefCount() const override { return refCount.GetRefCountImpl(); }

    // The last Release destroys the object on the releasing thread.
    unsigned int Release() const override {
        const unsigned int count = refCount.ReleaseImpl();
        if (count == 0)
            delete this;
        return count;
    }

protected:
    RefCountedObject() = default;
    ~RefCountedObject() override = default;

private:
    RefCountImpl refCount;
};

template <class Face>
class LockableObject : public RefCountedObject<Face> {
public:
    void Lock() override { lock.Lock_Impl(); }
    bool TryLock() override { return lock.TryLock_Impl(); }
    void Unlock() override { lock.Unlock_Impl(); }

protected:
    LockableObject() = default;
    ~LockableObject() override = default;

private:
    LockImpl lock;
};

} // namespace Core
} // namespace Orvane
