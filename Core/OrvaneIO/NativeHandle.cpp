/*
 * Finds a stream's native handle by asking at run time whether the object is also a
 * NativeHandleSource; one that is not yields kNoNativeHandle.
 */
#include <OrvaneIO/NativeHandle.h>

#include "Internal/NativeHandleSource.h"

#include <Basalt/RefCount.h>

namespace Orvane {
namespace Core {

NativeHandle NativeHandleOf(const IRefCountable& stream) {
    const auto* const source = dynamic_cast<const NativeHandleSource*>(&stream);
    return source ? source->Native() : kNoNativeHandle;
}

} // namespace Core
} // namespace Orvane
