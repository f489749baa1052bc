/*
 * Manual-reset events that keep their state in an atomic flag and use an eventfd only to wake
 * threads blocked in a poll. Setting and resetting change the flag first and touch the descriptor
 * under the mutex only when needed. The token can also be written without a signal, to announce a
 * new transfer source, and Settle removes such a leftover. The Win32 functions at the end reach
 * these objects through the handle table.
 */
#include "EventObject.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "ErrorCodes.h"
#include "HandleTable.h"

namespace Orvane::Platform {

std::shared_ptr<EventObject> EventObject::Create(bool signalled) {
    UniqueFd fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!fd.Valid())
        return nullptr;
    return std::shared_ptr<EventObject>(new EventObject(std::move(fd), signalled));
}

// An event created signalled has no token yet, so a waiter must check the flag before it polls.
EventObject::EventObject(UniqueFd fd, bool signalled)
    : KernelObject(Kind::Event), fd_(std::move(fd)), signalled_(signalled) {}

void EventObject::SetWithWaiters(int ownWaiters) {
    if (signalled_.exchange(true))
        return;
    // The flag is set before the waiters are counted, so a waiter that registers first and then
    // checks the flag cannot be missed. With ownWaiters 1 and one waiter registered, 1 <= 1 skips
    // the system call.
    if (waiters_.load() <= ownWaiters)
        return;
    std::lock_guard<std::mutex> lock(mutex_);
    // A Reset may have cleared the flag before the lock was taken; a token written now would be
    // stale.
    if (signalled_.load())
        WriteTokenLocked();
}

void EventObject::Reset() {
    if (!signalled_.exchange(false))
        return;
    std::lock_guard<std::mutex> lock(mutex_);
    // A Set may have come in since the exchange; its token must stay.
    if (!signalled_.load())
        DrainTokenLocked();
}

void EventObject::Settle() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!signalled_.load())
        DrainTokenLocked();
}

void EventObject::SetSource(const std::shared_ptr<StreamObject>& stream, OVERLAPPED* overlapped) {
    std::lock_guard<std::mutex> lock(mutex_);
    sourceStream_ = stream;
    sourceOverlapped_ = overlapped;
    // Wakes threads already polling so that they can pick up the new source, though the event is
    // not signalled.
    if (waiters_.load() > 0)
        WriteTokenLocked();
}

EventObject::Source EventObject::GetSource() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // The stream is held weakly, so it comes back null once destroyed.
    return Source{sourceStream_.lock(), sourceOverlapped_};
}

void EventObject::WriteTokenLocked() {
    if (token_)
        return;
    std::uint64_t one = 1;
    ssize_t written;
    do
        written = ::write(fd_.Get(), &one, sizeof one);
    while (written < 0 && errno == EINTR);
    token_ = true;
}

void EventObject::DrainTokenLocked() {
    if (!token_)
        return;
    // One read takes the whole eventfd count back to zero.
    std::uint64_t value;
    ssize_t got;
    do
        got = ::read(fd_.Get(), &value, sizeof value);
    while (got < 0 && errno == EINTR);
    token_ = false;
}

} // namespace Orvane::Platform

using namespace Orvane::Platform;

namespace {

std::shared_ptr<EventObject> LookupEvent(HANDLE handle) {
    return HandleTable::Instance().LookupAs<EventObject>(handle, KernelObject::Kind::Event);
}

} // namespace

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES, BOOL bManualReset, BOOL bInitialState, LPCWSTR lpName) {
    // Only what the pipe code needs: unnamed manual-reset events.
    if (!bManualReset || lpName) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    std::shared_ptr<EventObject> event = EventObject::Create(bInitialState != FALSE);
    if (!event) {
        SetLastError(Win32ErrorFromErrno(errno));
        return nullptr;
    }
    return HandleTable::Instance().Insert(std::move(event));
}

BOOL SetEvent(HANDLE hEvent) {
    std::shared_ptr<EventObject> event = LookupEvent(hEvent);
    if (!event)
        return Fail(ERROR_INVALID_HANDLE);
    event->Set();
    return TRUE;
}

BOOL ResetEvent(HANDLE hEvent) {
    std::shared_ptr<EventObject> event = LookupEvent(hEvent);
    if (!event)
        return Fail(ERROR_INVALID_HANDLE);
    event->Reset();
    return TRUE;
}
