#include "OverlappedOps.h"

#include "StreamObject.h"

namespace Orvane::Platform {

std::shared_ptr<PendingOp> OverlappedOps::Begin(OVERLAPPED* overlapped, OpKind kind, std::uint8_t* buffer, DWORD size,
                                                std::shared_ptr<EventObject> event) {
    std::shared_ptr<PendingOp> op = Find(overlapped);
    if (!op) {
        op = std::make_shared<PendingOp>();
        op->overlapped = overlapped;
        std::lock_guard<std::mutex> lock(mutex_);
        PruneCompletedLocked();
        ops_.push_back(op);
    }
    std::lock_guard<std::mutex> lock(op->mutex);
    op->kind = kind;
    op->buffer = buffer;
    op->size = size;
    op->done = 0;
    op->thread = std::this_thread::get_id();
    op->event = std::move(event);
    op->pending = true;
    op->result = IoResult::WouldBlock();
    return op;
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
        std::unique_lock<std::mutex> lock((*it)->mutex, std::try_to_lock);
        if (lock.owns_lock() && !(*it)->pending) {
            lock.unlock();
            it = ops_.erase(it);
        } else {
            ++it;
        }
    }
}

std::vector<std::shared_ptr<PendingOp>> OverlappedOps::Snapshot() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return ops_;
}

void OverlappedOps::CompleteLocked(PendingOp& op, IoResult result, bool byWaiter) {
    op.pending = false;
    op.result = result;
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
            attempt.count = op.done;
        }
        CompleteLocked(op, attempt, byWaiter);
        return attempt;
    }
}

PollTarget OverlappedOps::PollTargetFor(StreamObject& stream, PendingOp& op, const EventObject* event) {
    std::lock_guard<std::mutex> lock(op.mutex);
    if (!op.pending || op.event.get() != event)
        return PollTarget{};
    return stream.PollTargetFor(op.kind);
}

void OverlappedOps::CancelFromThisThread() {
    std::thread::id self = std::this_thread::get_id();
    for (const std::shared_ptr<PendingOp>& op : Snapshot()) {
        std::lock_guard<std::mutex> lock(op->mutex);
        if (op->pending && op->thread == self)
            CompleteLocked(*op, IoResult::Failed(ERROR_OPERATION_ABORTED), false);
    }
}

void OverlappedOps::AbandonAll() {
    for (const std::shared_ptr<PendingOp>& op : Snapshot()) {
        std::lock_guard<std::mutex> lock(op->mutex);
        if (op->pending)
            CompleteLocked(*op, IoResult::Failed(ERROR_OPERATION_ABORTED), false);
    }
}

} // namespace Orvane::Platform
