#pragma once

#include <Basalt/Export.h>

#include <atomic>

namespace Orvane {

// Root of every stream object. All interfaces derive from it virtually, so an
// object has exactly one count whichever interface pointer reaches it.
class BASALT_API IRefCountable {
protected:
    virtual ~IRefCountable();

public:
    // The calls are const so that the intrusive_ptr hooks can take a
    // pointer to const without a cast.
    virtual unsigned int AddRef() const = 0;
    virtual unsigned int GetRefCount() const = 0;
    virtual unsigned int Release() const = 0;
};

// The count of one object. It starts at 0; each call returns the count after
// the change, and the owner destroys itself when ReleaseImpl returns 0.
// Atomic, so references may be taken and dropped on any thread.
class RefCountImpl {
public:
    RefCountImpl() = default;
    RefCountImpl(const RefCountImpl&) = delete;
    RefCountImpl& operator=(const RefCountImpl&) = delete;

    unsigned int AddRefImpl() const { return count.fetch_add(1, std::memory_order_relaxed) + 1; }
    unsigned int GetRefCountImpl() const { return count.load(std::memory_order_acquire); }
    // acq_rel: the thread that drops the last reference must see every write
    // the other owners made before they let go.
    unsigned int ReleaseImpl() const { return count.fetch_sub(1, std::memory_order_acq_rel) - 1; }

private:
    mutable std::atomic<unsigned int> count{0};
};

// boost::intrusive_ptr finds these by argument-dependent lookup.
BASALT_API void intrusive_ptr_add_ref(const IRefCountable* object);
BASALT_API void intrusive_ptr_release(const IRefCountable* object);

} // namespace Orvane
