// The Windows ready flag: a manual-reset event.
#include "OrvanePlatform/ReadyEvent.h"

#include "OrvanePlatform/OverlappedPipe.h"

namespace Orvane::Platform {

std::unique_ptr<ReadyEvent> ReadyEvent::Create(std::uint32_t* error) {
    // Cleared so that the code reported below cannot be one left by an earlier call.
    SetLastError(0);
    const HANDLE event = Overlapped::CreateManualResetEvent();
    if (!event) {
        *error = GetLastError();
        return nullptr;
    }
    return std::unique_ptr<ReadyEvent>(new ReadyEvent(event));
}

ReadyEvent::~ReadyEvent() {
    CloseHandle(handle_);
}

// A manual-reset event stays signalled for all waiters, present and later, until Clear resets it.
void ReadyEvent::Set() {
    SetEvent(handle_);
}

void ReadyEvent::Clear() {
    ResetEvent(handle_);
}

} // namespace Orvane::Platform
