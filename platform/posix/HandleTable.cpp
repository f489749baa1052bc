#include "HandleTable.h"

namespace Orvane::Platform {

namespace {

// Handle value layout: bits 0-1 zero, bits 2-23 slot index, bits 24-63
// generation (never 0). So a handle is never null, never
// INVALID_HANDLE_VALUE and never one of the small negative pseudo values.
constexpr unsigned kIndexShift = 2;
// 22 bits cover exactly the 4096 chunks of 1024 slots; a larger table needs a wider field, which
// takes bits from the generation.
constexpr unsigned kIndexBits = 22;
constexpr unsigned kGenerationShift = kIndexShift + kIndexBits;
constexpr std::uint64_t kIndexMask = (std::uint64_t{1} << kIndexBits) - 1;
constexpr std::uint64_t kGenerationMask = (std::uint64_t{1} << (64 - kGenerationShift)) - 1;

// Index 5 in generation 1 gives (1 << 24) | (5 << 2) = 0x1000014.
HANDLE Encode(std::uint32_t index, std::uint64_t generation) {
    std::uint64_t value = (generation << kGenerationShift) | (std::uint64_t{index} << kIndexShift);
    return reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(value));
}

bool Decode(HANDLE handle, std::uint32_t* index, std::uint64_t* generation) {
    auto value = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(handle));
    if ((value & ((1u << kIndexShift) - 1)) != 0)
        return false;
    *index = static_cast<std::uint32_t>((value >> kIndexShift) & kIndexMask);
    *generation = value >> kGenerationShift;
    return *generation != 0;
}

} // namespace

HandleTable& HandleTable::Instance() {
    // Never destroyed: handles may be closed by static destructors elsewhere.
    static HandleTable* table = new HandleTable;
    return *table;
}

HandleTable::Slot* HandleTable::SlotFor(std::uint32_t index) const {
    std::uint32_t chunk = index >> kChunkBits;
    if (chunk >= kMaxChunks)
        return nullptr;
    // Pairs with the release store in Insert: whoever sees the chunk pointer also sees its
    // constructed slots.
    Slot* slots = chunks_[chunk].load(std::memory_order_acquire);
    return slots ? &slots[index & (kChunkSize - 1)] : nullptr;
}

HANDLE HandleTable::Insert(std::shared_ptr<KernelObject> object) {
    std::uint32_t index;
    {
        std::lock_guard<std::mutex> lock(allocationMutex_);
        // Reuse a slot only when enough others are free, so that a just-closed
        // value stays unused for a while even before its generation check.
        if (freeSlots_.size() > 64 || (!freeSlots_.empty() && nextSlot_ >= kChunkSize * kMaxChunks)) {
            index = freeSlots_.front();
            freeSlots_.pop_front();
        } else if (nextSlot_ < kChunkSize * kMaxChunks) {
            index = nextSlot_++;
            std::uint32_t chunk = index >> kChunkBits;
            if (!chunks_[chunk].load(std::memory_order_relaxed))
                chunks_[chunk].store(new Slot[kChunkSize], std::memory_order_release);
        } else {
            SetLastError(ERROR_TOO_MANY_OPEN_FILES);
            return nullptr;
        }
    }
    Slot* slot = SlotFor(index);
    std::lock_guard<std::mutex> lock(slot->mutex);
    slot->object = std::move(object);
    return Encode(index, slot->generation.load());
}

std::shared_ptr<KernelObject> HandleTable::Lookup(HANDLE handle) const {
    std::uint32_t index;
    std::uint64_t generation;
    if (!Decode(handle, &index, &generation))
        return nullptr;
    Slot* slot = SlotFor(index);
    if (!slot)
        return nullptr;
    // Under this lock a concurrent Remove either comes first and makes the lookup fail, or leaves
    // the caller a reference that keeps the object alive.
    std::lock_guard<std::mutex> lock(slot->mutex);
    if (slot->generation != generation)
        return nullptr;
    return slot->object;
}

std::shared_ptr<KernelObject> HandleTable::Remove(HANDLE handle) {
    std::uint32_t index;
    std::uint64_t generation;
    if (!Decode(handle, &index, &generation))
        return nullptr;
    Slot* slot = SlotFor(index);
    if (!slot)
        return nullptr;
    std::shared_ptr<KernelObject> object;
    {
        std::lock_guard<std::mutex> lock(slot->mutex);
        if (slot->generation != generation || !slot->object)
            return nullptr;
        object = std::move(slot->object);
        slot->object.reset();
        std::uint64_t next = (generation + 1) & kGenerationMask;
        slot->generation.store(next == 0 ? 1 : next);
    }
    std::lock_guard<std::mutex> lock(allocationMutex_);
    freeSlots_.push_back(index);
    return object;
}

} // namespace Orvane::Platform
