/*
 * Runs overlapped operations as records that are attempted at the start and again each time
 * someone drives them. Start fills a record and tries it once; Drive repeats the attempt, and both
 * go through DriveLocked, which ends in CompleteLocked when the transfer is over. Completion
 * stores the result in the record and in the OVERLAPPED and then signals the event. The list lock
 * may be held while a record's lock is taken, but the code here never takes them the other way
 * round.
 */
#include "OverlappedOps.h"

#include "StreamObject.h"

namespace Orvane::Platform {

namespace {

// What Internal holds: pending, or finished with the error code in its low
// 32 bits (InternalHigh holds the count). Zero, as in a fresh OVERLAPPED,
// says nothing.
constexpr ULONG_PTR kPendingMark = 0x103; // STATUS_PENDING
constexpr ULONG_PTR kFinishedMark = ULONG_PTR{0x4f52564e} << 32;
// Selects the upper half, which tells a finished operation from a pending or untouched one; the
// lower half is the error code, 0 on success.
constexpr ULONG_PTR kMarkMask = ~ULONG_PTR{0xffffffff};

// Another thread may read the OVERLAPPED while the driver writes it.
void MarkPending(OVERLAPPED& overlapped) {
    __atomic_store_n(&overlapped.Internal, kPendingMark, __ATOMIC_RELEASE);
}

// The count goes first and the mark is released after it, so a reader that acquires the mark in
// FinishedResult also gets the matching count.
void MarkFinished(OVERLAPPED& overlapped, const IoResult& result) {
    __atomic_store_n(&overlapped.InternalHigh, result.count, __ATOMIC_RELAXED);
    __atomic_store_n(&overlapped.Internal, kFinishedMark | result.error, __ATOMIC_RELEASE);
}

} // namespace

IoResult OverlappedOps::Start(StreamObject& stream, OVERLAPPED* overlapped, OpKind kind, std::uint8_t* buffer,
                              DWORD size, const std::shared_ptr<EventObject>& event) {
    std::unique_lock<std::mutex> opLock;
    PendingOp* op = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const std::shared_ptr<PendingOp>& kept : ops_)
            if (kept->overlapped == overlapped)
                op = kept.get();
        if (!op) {
            // Pruning comes before the new record is added, so it cannot remove that one.
            PruneCompletedLocked();
            ops_.push_back(std::make_shared<PendingOp>());
            op = ops_.back().get();
            op->overlapped = overlapped;
        }
        // Held, the record cannot be pruned once the list is let go of.
        opLock = std::unique_lock<std::mutex>(op->mutex);
    }
    op->kind = kind;
    op->buffer = buffer;
    op->size = size;
    op->done = 0;
    op->thread = std::this_thread::get_id();
    // Detached during the first attempt: CompleteLocked then signals nothing, and the event is set
    // below if the operation is already over.
    op->event.reset();
    op->pending = true;
    op->result = IoResult::WouldBlock();
    // Must precede the attempt, or a finished mark from an earlier use could be taken for this
    // operation's result, and a completion would be overwritten.
    MarkPending(*overlapped);
    IoResult result = DriveLocked(stream, *op, false);
    // Only a pending operation has an event to set later.
    if (op->pending)
        op->event = event;
    else if (event)
        event->Set();
    return result;
}

bool OverlappedOps::FinishedResult(const OVERLAPPED& overlapped, IoResult* result) {
    const ULONG_PTR internal = __atomic_load_n(&overlapped.Internal, __ATOMIC_ACQUIRE);
    if ((internal & kMarkMask) != kFinishedMark)
        return false;
    const auto error = static_cast<DWORD>(internal & ~kMarkMask);
    const auto count = static_cast<DWORD>(__atomic_load_n(&overlapped.InternalHigh, __ATOMIC_RELAXED));
    *result = error == ERROR_SUCCESS ? IoResult::Done(count) : IoResult::Failed(error);
    // Failed() fills in a count of 0, so the stored count is put back afterwards.
    result->count = count;
    return true;
}

std::shared_ptr<PendingOp> OverlappedOps::Find(OVERLAPPED* overlapped) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const std::shared_ptr<PendingOp>& op : ops_)
        if (op->overlapped == overlapped)
            return op;
    return nullptr;
}

void OverlappedOps::PruneCompletedLocked() {
    if (ops_.size() < kKeptRecords)
        return;
    for (auto it = ops_.begin(); it != ops_.end();) {
        // A record that is locked is in use and is skipped rather than waited for, as the list
        // lock is held here. With 16 records of which 3 are pending and none locked, 13 are
        // dropped.
        std::unique_lock<std::mutex> lock((*it)->mutex, std::try_to_lock);
        if (lock.owns_lock() && !(*it)->pending) {
            // Erasing may destroy the record together with its mutex, which must not be locked
            // then.
            lock.unlock();
            it = ops_.erase(it);
        } else {
            ++it;
        }
    }
}

// The copied references let callers lock each record without holding the list lock, and keep
// records alive that are pruned meanwhile.
std::vector<std::shared_ptr<PendingOp>> OverlappedOps::Snapshot() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return ops_;
}

// The caller holds the record's lock. The event comes last, so a thread it wakes finds the result
// already in the OVERLAPPED.
void OverlappedOps::CompleteLocked(PendingOp& op, IoResult result, bool byWaiter) {
    op.pending = false;
    op.result = result;
    MarkFinished(*op.overlapped, result);
    if (op.event) {
        if (byWaiter)
            op.event->SetFromWaiter();
        else
            op.event->Set();
        // A finished record must not keep the event (and its eventfd) alive.
        op.event.reset();
    }
}

IoResult OverlappedOps::Drive(StreamObject& stream, PendingOp& op, bool byWaiter) {
    std::lock_guard<std::mutex> lock(op.mutex);
    return DriveLocked(stream, op, byWaiter);
}

IoResult OverlappedOps::DriveLocked(StreamObject& stream, PendingOp& op, bool byWaiter) {
    // Someone else may have finished the operation before the lock was obtained; the stored result
    // is returned and the transfer is not run twice.
    if (!op.pending)
        return op.result;
    for (;;) {
        IoResult attempt = stream.Attempt(op.kind, op.buffer + op.done, op.size - op.done);
        if (attempt.status == IoResult::Status::WouldBlock)
            return attempt;
        if (attempt.status == IoResult::Status::Done && op.kind == OpKind::Write) {
            // A write completes only when all its bytes are in.
            op.done += attempt.count;
            if (op.done < op.size)
                continue;
            // The last attempt counts only its own bytes. If 60 of 100 go out and the next attempt
            // blocks, done stays 60; a later drive sends 40, and the reported count becomes 100.
            attempt.count = op.done;
        }
        CompleteLocked(op, attempt, byWaiter);
        return attempt;
    }
}

PollTarget OverlappedOps::PollTargetFor(StreamObject& stream, PendingOp& op, const EventObject* event) {
    std::lock_guard<std::mutex> lock(op.mutex);
    // The record may have been restarted with another event since the caller looked it up, and a
    // wait must not poll for an operation that its event no longer reports.
    if (!op.pending || op.event.get() != event)
        return PollTarget{};
    return stream.PollTargetFor(op.kind);
}

void OverlappedOps::CancelFromThisThread() {
    std::thread::id self = std::this_thread::get_id();
    for (const std::shared_ptr<PendingOp>& op : Snapshot()) {
        std::lock_guard<std::mutex> lock(op->mutex);
        // What counts is the thread that started the operation, not one that drove it later.
        if (op->pending && op->thread == self)
            CompleteLocked(*op, IoResult::Failed(ERROR_OPERATION_ABORTED), false);
    }
}

// Ignores the starting thread; operations that already finished keep their results.
void OverlappedOps::AbandonAll() {
    for (const std::shared_ptr<PendingOp>& op : Snapshot()) {
        std::lock_guard<std::mutex> lock(op->mutex);
        if (op->pending)
            CompleteLocked(*op, IoResult::Failed(ERROR_OPERATION_ABORTED), false);
    }
}

} // namespace Orvane::Platform
