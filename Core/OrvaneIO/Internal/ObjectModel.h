#pragma once

// The members every stream class has: the reference count, and for the
// random-access streams the callers' lock. A concrete stream derives from
// RefCounted<Face> or LockableObject<Face>, where Face is the public class
// that carries its Create functions. The count is the public RefCounted
// helper, the one users' own streams have.

#include <OrvaneIO/RefCounted.h>

#include <Basalt/Lock.h>

namespace Orvane {
namespace Core {

template <class Face>
class LockableObject : public RefCounted<Face> {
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
