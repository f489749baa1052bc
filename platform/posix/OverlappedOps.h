// The overlapped operations of one stream, keyed by their OVERLAPPED.
//
// An operation that would block is only recorded (buffer, size, event); it
// is carried out by whoever drives it next: a wait on its event, or
// GetOverlappedResult. The result of a finished operation stays readable
// until the OVERLAPPED is used again. Each record has its own lock, so a read on one thread
// and a write on another never wait for each other.
#pragma once

#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "EventObject.h"
#include "IoResult.h"

namespace Orvane::Platform {

class StreamObject;

struct PendingOp {
    std::mutex mutex; // guards everything below
    OVERLAPPED* overlapped = nullptr;
    OpKind kind = OpKind::Read;
    std::uint8_t* buffer = nullptr;
    DWORD size = 0;
    DWORD done = 0; // bytes already written by a write in progress
    std::thread::id thread;
    std::shared_ptr<EventObject> event;
    bool pending = false;
    IoResult result = IoResult::WouldBlock();
};

class OverlappedOps {
public:
    // Starts a new operation on `overlapped` and attempts it once; it stays
    // pending when that would block. The event is kept only while it does.
    IoResult Start(StreamObject& stream, OVERLAPPED* overlapped, OpKind kind, std::uint8_t* buffer, DWORD size,
                   const std::shared_ptr<EventObject>& event);
    std::shared_ptr<PendingOp> Find(OVERLAPPED* overlapped) const;

    // The result of the last operation on `overlapped` once it has finished,
    // read from the OVERLAPPED itself as Windows does, without the record:
    // false while it is pending, or when this layer has not run one on it.
    static bool FinishedResult(const OVERLAPPED& overlapped, IoResult* result);

    // Attempts a pending operation once; a completion is stored and signalled.
    // `byWaiter` says that the caller is registered as a waiter on its event.
    IoResult Drive(StreamObject& stream, PendingOp& op, bool byWaiter);
    // Where to wait for the operation; fd -1 when it is no longer pending or
    // no longer reports to `event`.
    PollTarget PollTargetFor(StreamObject& stream, PendingOp& op, const EventObject* event);

    // Completes pending operations with ERROR_OPERATION_ABORTED: those the
    // calling thread started, or all of them.
    void CancelFromThisThread();
    void AbandonAll();

private:
    // Records of finished operations are dropped once a stream has seen this
    // many OVERLAPPED blocks, so a long-lived handle does not grow without end.
    static constexpr size_t kKeptRecords = 16;

    void PruneCompletedLocked();
    static IoResult DriveLocked(StreamObject& stream, PendingOp& op, bool byWaiter);
    static void CompleteLocked(PendingOp& op, IoResult result, bool byWaiter);
    std::vector<std::shared_ptr<PendingOp>> Snapshot() const;

    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<PendingOp>> ops_;
};

} // namespace Orvane::Platform
