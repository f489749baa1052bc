// The process-wide table that turns HANDLE values into objects.
//
// A handle value encodes a slot index and the slot's generation; a slot's
// generation advances when its handle is closed, so a stale or forged value
// never reaches an object, even after the slot is reused. Lookups lock only
// the slot they touch.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

#include "KernelObject.h"
#include "OrvanePlatform/Win32.h"

namespace Orvane::Platform {

class HandleTable {
public:
    static HandleTable& Instance();

    // Null (with ERROR_TOO_MANY_OPEN_FILES set) when the table is full.
    HANDLE Insert(std::shared_ptr<KernelObject> object);
    std::shared_ptr<KernelObject> Lookup(HANDLE handle) const;
    // Takes the object out; null when the handle is not (or no longer) valid.
    std::shared_ptr<KernelObject> Remove(HANDLE handle);
    // The object of `handle` when it is a T, else null.
    template <class T>
    std::shared_ptr<T> LookupAs(HANDLE handle) const {
        return std::dynamic_pointer_cast<T>(Lookup(handle));
    }

private:
    static constexpr unsigned kChunkBits = 10;
    static constexpr std::uint32_t kChunkSize = 1u << kChunkBits;
    static constexpr std::uint32_t kMaxChunks = 4096; // 4 Mi handles

    struct Slot {
        mutable std::mutex mutex;
        std::atomic<std::uint64_t> generation{1}; // written under the mutex
        std::shared_ptr<KernelObject> object;
    };

    HandleTable() = default;
    Slot* SlotFor(std::uint32_t index) const;

    std::array<std::atomic<Slot*>, kMaxChunks> chunks_{};
    std::mutex allocationMutex_;
    std::deque<std::uint32_t> freeSlots_; // oldest first, to delay reuse
    std::uint32_t nextSlot_ = 0;
};

} // namespace Orvane::Platform
