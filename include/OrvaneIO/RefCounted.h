#pragma once

#include <Basalt/RefCount.h>

#include <boost/intrusive_ptr.hpp>

#include <type_traits>

namespace Orvane {
namespace Core {

// The reference counting of a stream class of your own: derive from
// RefCounted<Interfaces...> and implement the interfaces' other operations.
// It gives AddRef, GetRefCount and Release over one atomic count, so
// references may be taken and dropped on any thread; the Release that takes
// the count to 0 deletes the object, on the thread that calls it. Objects
// are not copied: the count is not copyable.
//
//     class Countdown final : public RefCounted<IByteDataInput> {
//     public:
//         std::uint64_t Read(std::uint8_t* buffer, std::uint64_t size) override;
//     };
//
//     boost::intrusive_ptr<IByteDataInput> input(new Countdown);
//
// The count starts at 0: create the object with new and hand it straight to
// a boost::intrusive_ptr, which takes the first reference; the last pointer
// to go deletes it. Keep the destructor of your class private or protected
// so that nobody deletes it another way. An object whose references are
// never taken (one on the stack, handed to a protocol as a plain pointer)
// is never deleted by its count.
//
// Every interface derives virtually from IRefCountable, so an object with
// several interfaces, RefCounted<IByteDataInputEx, IByteDataOutputEx> say,
// has one count that every interface pointer to it shares.
template <class... Interfaces>
class RefCounted : public Interfaces... {
    static_assert(sizeof...(Interfaces) > 0, "RefCounted needs the interfaces the object implements");
    static_assert((std::is_base_of<IRefCountable, Interfaces>::value && ...),
                  "every interface of a RefCounted object is reference counted");

public:
    // The count after the change (or now).
    unsigned int AddRef() const override { return refCount.AddRefImpl(); }
    unsigned int GetRefCount() const override { return refCount.GetRefCountImpl(); }

    // The Release that gives 0 deletes the object, through its virtual
    // destructor, before it returns.
    unsigned int Release() const override {
        const unsigned int count = refCount.ReleaseImpl();
        if (count == 0)
            delete this;
        return count;
    }

protected:
    RefCounted() = default;
    ~RefCounted() override = default;

private:
    RefCountImpl refCount;
};

} // namespace Core
} // namespace Orvane
