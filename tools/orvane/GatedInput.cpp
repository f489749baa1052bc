/*
 * Reads wait on a condition variable until the gate is opened or cancelled, then go to the inner
 * input with the mutex released, so a blocked read never holds up Open or Cancel.
 */
#include "GatedInput.h"

namespace Orvane::Tool {

GatedInput::GatedInput(boost::intrusive_ptr<Core::IByteDataInput> inner) : inner(std::move(inner)) {}

void GatedInput::Open() {
    {
        std::lock_guard<std::mutex> guard(mutex);
        open = true;
    }
    changed.notify_all();
}

std::uint64_t GatedInput::Read(std::uint8_t* buffer, std::uint64_t size) {
    {
        std::unique_lock<std::mutex> guard(mutex);
        changed.wait(guard, [this] { return open || cancelled; });
        if (!open) {
            cut = true;
            return 0;
        }
    }
    try {
        const std::uint64_t count = inner->Read(buffer, size);
        // A request for 0 bytes returns 0 without meaning that the input ended.
        if (count == 0 && size > 0)
            cut = true;
        return count;
    } catch (...) {
        cut = true;
        throw;
    }
}

void GatedInput::Cancel() {
    {
        std::lock_guard<std::mutex> guard(mutex);
        cancelled = true;
    }
    changed.notify_all();
    inner->Cancel();
}

} // namespace Orvane::Tool
