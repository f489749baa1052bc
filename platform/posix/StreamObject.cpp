#include "StreamObject.h"

namespace Orvane::Platform {

StreamObject::StreamObject(bool canRead, bool canWrite) : canRead_(canRead), canWrite_(canWrite) {}

// The flag first: a waiter takes the descriptor before it looks at the flag.
void StreamObject::OnHandleClosed() {
    closed_.store(true);
    closedWake_.Signal();
}

} // namespace Orvane::Platform
