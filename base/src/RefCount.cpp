/*
 * Lets boost::intrusive_ptr count IRefCountable objects by forwarding its hooks to AddRef and
 * Release.
 */
#include <Basalt/RefCount.h>

namespace Orvane {

IRefCountable::~IRefCountable() = default;

void intrusive_ptr_add_ref(const IRefCountable* object) {
    object->AddRef();
}

void intrusive_ptr_release(const IRefCountable* object) {
    object->Release();
}

} // namespace Orvane
