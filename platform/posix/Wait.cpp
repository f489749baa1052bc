// WaitForMultipleObjects: wait for any one of several events.
//
// An event that reports on a pending overlapped operation is waited on
// together with that operation's descriptor; when the descriptor is ready the
// wait carries the operation out, which sets the event. No time-outs or
// polling loops: the thread sleeps in poll() until an eventfd or a descriptor
// wakes it.
#include <poll.h>

#include <array>
#include <boost/container/static_vector.hpp>
#include <cerrno>
#include <chrono>

#include "ErrorCodes.h"
#include "EventObject.h"
#include "HandleTable.h"
#include "StreamObject.h"

using namespace Orvane::Platform;

namespace {

constexpr size_t kMaxEvents = MAXIMUM_WAIT_OBJECTS;

// Only as many entries as the call has: a full array of 64 shared pointers
// to clear and destroy costs more than the whole wait of a transfer that
// completed at once.
using EventList = boost::container::static_vector<std::shared_ptr<EventObject>, kMaxEvents>;

struct DrivenOp {
    std::shared_ptr<StreamObject> stream;
    std::shared_ptr<PendingOp> op;
};

class WaiterRegistration {
public:
    WaiterRegistration(EventList& events, DWORD count) : events_(events), count_(count) {
        for (DWORD i = 0; i < count_; ++i)
            events_[i]->AddWaiter();
    }
    ~WaiterRegistration() {
        for (DWORD i = 0; i < count_; ++i)
            events_[i]->RemoveWaiter();
    }
    WaiterRegistration(const WaiterRegistration&) = delete;
    WaiterRegistration& operator=(const WaiterRegistration&) = delete;

private:
    EventList& events_;
    DWORD count_;
};

int FirstSignalled(const EventList& events, DWORD count) {
    for (DWORD i = 0; i < count; ++i)
        if (events[i]->IsSignalled())
            return static_cast<int>(i);
    return -1;
}

} // namespace

DWORD WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll, DWORD dwMilliseconds) {
    if (nCount == 0 || nCount > kMaxEvents || !lpHandles) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    if (bWaitAll) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return WAIT_FAILED;
    }
    EventList events;
    for (DWORD i = 0; i < nCount; ++i) {
        events.push_back(HandleTable::Instance().LookupAs<EventObject>(lpHandles[i], KernelObject::Kind::Event));
        if (!events.back()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        }
    }
    // The common case of a transfer that completed at once: no system call.
    int ready = FirstSignalled(events, nCount);
    if (ready >= 0)
        return WAIT_OBJECT_0 + static_cast<DWORD>(ready);
    if (dwMilliseconds == 0)
        return WAIT_TIMEOUT;

    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(dwMilliseconds);
    WaiterRegistration registration(events, nCount);
    std::array<pollfd, 2 * kMaxEvents> fds;
    boost::container::static_vector<DrivenOp, kMaxEvents> driven;
    for (;;) {
        ready = FirstSignalled(events, nCount);
        if (ready >= 0)
            return WAIT_OBJECT_0 + static_cast<DWORD>(ready);

        // Rebuilt on every round: a round cut short by a signal must not
        // leave its entries behind (the list holds at most one per event).
        driven.clear();
        size_t drivenCount = 0;
        for (DWORD i = 0; i < nCount; ++i) {
            fds[i] = pollfd{events[i]->Fd(), POLLIN, 0};
            EventObject::Source source = events[i]->GetSource();
            if (!source.stream)
                continue;
            std::shared_ptr<PendingOp> op = source.stream->Ops().Find(source.overlapped);
            if (!op)
                continue;
            PollTarget target = source.stream->Ops().PollTargetFor(*source.stream, *op, events[i].get());
            if (target.fd < 0)
                continue;
            fds[nCount + drivenCount] = pollfd{target.fd, target.events, 0};
            driven.push_back(DrivenOp{std::move(source.stream), std::move(op)});
            ++drivenCount;
        }

        int timeout = -1;
        if (dwMilliseconds != INFINITE) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            timeout = left.count() > 0 ? static_cast<int>(left.count()) : 0;
        }
        int polled = ::poll(fds.data(), nCount + drivenCount, timeout);
        if (polled < 0) {
            if (errno == EINTR)
                continue;
            SetLastError(Win32ErrorFromErrno(errno));
            return WAIT_FAILED;
        }
        if (polled == 0 && timeout >= 0 && Clock::now() >= deadline) {
            ready = FirstSignalled(events, nCount);
            return ready >= 0 ? WAIT_OBJECT_0 + static_cast<DWORD>(ready) : WAIT_TIMEOUT;
        }
        for (size_t j = 0; j < drivenCount; ++j)
            if (fds[nCount + j].revents)
                driven[j].stream->Ops().Drive(*driven[j].stream, *driven[j].op, true);
        for (DWORD i = 0; i < nCount; ++i)
            if (fds[i].revents && !events[i]->IsSignalled())
                events[i]->Settle();
    }
}
