#include "Mailbox.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/thread/thread.hpp>

namespace Orvane {
namespace Core {
namespace ChannelParts {

// A caller inside an operation that takes the lock. Counted from before it
// takes the lock until it lets go of it, so that the destructor waits for
// every one it woke; the count falls under the lock.
class Mailbox::Visit {
public:
    explicit Visit(Mailbox& mailbox) : mailbox(mailbox), guard(mailbox.lock, boost::defer_lock) {
        mailbox.visitors.fetch_add(1);
    }
    ~Visit() {
        if (!guard.owns_lock())
            guard.lock();
        if (mailbox.visitors.fetch_sub(1) == 1 && mailbox.stopping.load())
            mailbox.left.notify_all();
    }
    Visit(const Visit&) = delete;
    Visit& operator=(const Visit&) = delete;

    boost::unique_lock<boost::mutex>& Lock() {
        guard.lock();
        return guard;
    }

private:
    Mailbox& mailbox;
    boost::unique_lock<boost::mutex> guard;
};

// A consumer's place on the list of waiters, for its Read. It leaves the
// list on every way out; a consumer whose buffer the reader fills does not
// leave before the reader has let go of it, even when it is interrupted, as
// the reader writes into that buffer meanwhile.
class Mailbox::Listing {
public:
    Listing(Mailbox& mailbox, Waiter& waiter, boost::unique_lock<boost::mutex>& guard)
        : mailbox(mailbox), waiter(waiter), guard(guard) {
        waiter.wake = mailbox.LendWake();
        mailbox.Enlist(waiter);
    }
    ~Listing() {
        if (!guard.owns_lock())
            guard.lock();
        if (waiter.claimed) {
            boost::this_thread::disable_interruption uninterruptible;
            while (!waiter.done.load(std::memory_order_relaxed))
                mailbox.Wait(waiter, guard);
        }
        mailbox.Delist(waiter);
        mailbox.ReturnWake(waiter.wake);
    }
    Listing(const Listing&) = delete;
    Listing& operator=(const Listing&) = delete;

private:
    Mailbox& mailbox;
    Waiter& waiter;
    boost::unique_lock<boost::mutex>& guard;
};

// One condition is there from the start, for the one consumer a channel
// usually has: its first wait, whenever it comes, allocates nothing.
Mailbox::Mailbox() {
    wakes.emplace_back();
    spareWakes.reserve(1);
    spareWakes.push_back(&wakes.back());
}

std::uint64_t Mailbox::Take(std::uint8_t* buffer, std::uint64_t size, Clock::time_point deadline, bool* timedOut) {
    Visit visit(*this);
    if (consumerReturning.load(std::memory_order_relaxed))
        consumerReturning.store(false, std::memory_order_relaxed);
    // A small buffer spins before it is listed: a published message costs
    // it less than the locking of a hand-over in place.
    const bool small = size <= kCopyUnderLock;
    if (small && !pending.load(std::memory_order_acquire) && TakeSpin()) {
        SpinUntil([this] { return pending.load(std::memory_order_acquire) || Finished(); });
        // Before the lock, under which the reader looks at it.
        consumerSpinning.store(false);
    }

    boost::unique_lock<boost::mutex>& guard = visit.Lock();
    std::uint64_t handed = 0;
    if (!Unread() && !Finished() && WaitForMessage(buffer, size, small, guard, handed, deadline, timedOut))
        return handed;
    // No message will come: the reader has ended, was cancelled or is being
    // stopped.
    if (!Unread())
        return 0;
    return HandOut(buffer, size, guard);
}

// Under the lock, with nothing unread: waits, listed, so that the reader can
// put the next message straight into `buffer` when it fits there. True when
// it did: the message is then ours, of `handed` bytes (0 when the fill did
// not end with a whole message).
bool Mailbox::WaitForMessage(std::uint8_t* buffer, std::uint64_t size, bool small,
                             boost::unique_lock<boost::mutex>& guard, std::uint64_t& handed, Clock::time_point deadline,
                             bool* timedOut) {
    Waiter self(buffer, size);
    Listing listing(*this, self, guard);
    if (!small && TakeSpin()) {
        self.spinning = true;
        guard.unlock();
        SpinUntil([this, &self] {
            return self.done.load(std::memory_order_acquire) || pending.load(std::memory_order_acquire) || Finished();
        });
        consumerSpinning.store(false);
        guard.lock();
        self.spinning = false;
    }
    try {
        // A buffer the reader is filling stays ours until it lets go of it,
        // whatever else happens meanwhile.
        while (!self.done.load(std::memory_order_relaxed) && (self.claimed || (!Unread() && !Finished()))) {
            // A buffer being filled is not given up at the deadline: its
            // message is arriving. With nothing unread, no wake-up meant for
            // another consumer is lost by leaving.
            if (self.claimed || deadline == Clock::time_point::max()) {
                Wait(self, guard);
            } else if (!WaitUntil(self, guard, deadline) && !self.claimed && !self.done.load() && !Unread() &&
                       !Finished()) {
                if (timedOut)
                    *timedOut = true;
                handed = 0;
                return true;
            }
        }
    } catch (const boost::thread_interrupted&) {
        LeaveInterrupted(self);
        throw;
    }
    if (!self.done.load(std::memory_order_relaxed))
        return false;
    // The message in our buffer is ours now, and the reader may go on to
    // the next frame.
    if (self.count != 0 && MarkTaken()) {
        guard.unlock();
        WakeReader();
    }
    handed = self.count;
    return true;
}

// Under the lock, with bytes unread: copies the next of them out.
std::uint64_t Mailbox::HandOut(std::uint8_t* buffer, std::uint64_t size, boost::unique_lock<boost::mutex>& guard) {
    // Never past the message: a larger request gets what is left.
    const std::uint64_t count = std::min<std::uint64_t>(size, message.size() - readPosition);
    const std::uint64_t from = readPosition;
    readPosition += count;
    TellReady();
    if (count <= kCopyUnderLock) {
        if (count != 0)
            std::memcpy(buffer, message.data() + from, static_cast<std::size_t>(count));
    } else {
        // A large piece is copied without the lock, which the reader and
        // other callers may want meanwhile; the message stays pending, so
        // the reader leaves it alone until every copy of it is done.
        ++copying;
        guard.unlock();
        std::memcpy(buffer, message.data() + from, static_cast<std::size_t>(count));
        guard.lock();
        --copying;
    }
    if (readPosition == message.size() && copying == 0 && pending.load(std::memory_order_relaxed)) {
        if (MarkTaken()) {
            // After the lock, which the woken reader wants at once, and
            // while this consumer still counts as inside, so that the
            // destructor cannot have destroyed the condition yet.
            guard.unlock();
            WakeReader();
        }
    } else if (Unread() && waiters) {
        // The rest of the message is for the next consumer waiting.
        waiters->wake->notify_one();
    }
    return count;
}

void Mailbox::SetListener(IByteDataInputListener* newListener) {
    Visit visit(*this);
    visit.Lock();
    listener = newListener;
}

bool Mailbox::IsDataAvailable() {
    Visit visit(*this);
    visit.Lock();
    // A message already in a consumer's buffer waits for nobody else.
    return pending.load(std::memory_order_relaxed) && !inPlace;
}

Mailbox::Tried Mailbox::TryTake(std::uint8_t* buffer, std::uint64_t size, std::uint64_t* count) {
    Visit visit(*this);
    boost::unique_lock<boost::mutex>& guard = visit.Lock();
    if (Unread()) {
        *count = HandOut(buffer, size, guard);
        return Tried::Taken;
    }
    return Finished() ? Tried::Finished : Tried::Nothing;
}

void Mailbox::SetReadyHook(ReadyHook* hook) {
    Visit visit(*this);
    visit.Lock();
    readyHook = hook;
    TellReady();
}

// Under the lock.
void Mailbox::TellReady() {
    if (readyHook)
        readyHook->Ready(Unread() || Finished());
}

void Mailbox::MarkReaderEnded() {
    {
        boost::lock_guard<boost::mutex> guard(lock);
        readerEnded.store(true, std::memory_order_release);
        WakeAllWaiting();
    }
}

void Mailbox::WakeConsumers() {
    if (CalledFromListener()) {
        WakeAllWaiting();
        return;
    }
    boost::lock_guard<boost::mutex> guard(lock);
    WakeAllWaiting();
}

void Mailbox::WaitForVisitors() {
    boost::unique_lock<boost::mutex> guard(lock);
    WakeAllWaiting();
    while (visitors.load() != 0)
        left.wait(guard);
}

std::size_t Mailbox::WaitingConsumers() {
    boost::lock_guard<boost::mutex> guard(lock);
    std::size_t count = 0;
    for (const Waiter* waiter = waiters; waiter; waiter = waiter->next)
        ++count;
    return count;
}

std::uint64_t Mailbox::ConsumerWakeups() {
    boost::lock_guard<boost::mutex> guard(lock);
    return consumerWakeups;
}

// Under the lock.
void Mailbox::Wait(Waiter& waiter, boost::unique_lock<boost::mutex>& guard) {
    waiter.wake->wait(guard);
    ++consumerWakeups;
}

// Under the lock.
bool Mailbox::WaitUntil(Waiter& waiter, boost::unique_lock<boost::mutex>& guard, Clock::time_point deadline) {
    const Clock::time_point now = Clock::now();
    if (now >= deadline)
        return false;
    const auto left = std::chrono::ceil<std::chrono::microseconds>(deadline - now);
    // The date-time form: the chrono one needs boost.chrono's library.
    const bool woken = waiter.wake->timed_wait(guard, boost::posix_time::microseconds(left.count()));
    ++consumerWakeups;
    return woken || Clock::now() < deadline;
}

// Under the lock. Conditions are made only while more consumers wait at
// once than ever before, so a steady stream costs no allocation.
boost::condition_variable* Mailbox::LendWake() {
    if (spareWakes.empty()) {
        spareWakes.reserve(wakes.size() + 1);
        wakes.emplace_back();
        return &wakes.back();
    }
    boost::condition_variable* wake = spareWakes.back();
    spareWakes.pop_back();
    return wake;
}

// Under the lock.
void Mailbox::ReturnWake(boost::condition_variable* wake) {
    spareWakes.push_back(wake);
}

// Under the lock: the condition of the first consumer waiting but `except`;
// null when there is none.
boost::condition_variable* Mailbox::FirstWaiting(const Waiter* except) const {
    for (const Waiter* waiter = waiters; waiter; waiter = waiter->next)
        if (waiter != except)
            return waiter->wake;
    return nullptr;
}

// Under the lock: no message may come, so every consumer waiting for one
// looks again. Consumers whose buffer is being filled wait for the reader
// alone, which wakes them itself.
void Mailbox::WakeAllWaiting() {
    TellReady();
    for (const Waiter* waiter = waiters; waiter; waiter = waiter->next)
        waiter->wake->notify_one();
}

// Under the lock.
void Mailbox::Enlist(Waiter& waiter) {
    Waiter** link = &waiters;
    while (*link)
        link = &(*link)->next;
    *link = &waiter;
    waiter.listed = true;
    if (waiter.size > largestWaiting.load(std::memory_order_relaxed))
        largestWaiting.store(waiter.size, std::memory_order_relaxed);
}

// Under the lock.
void Mailbox::Delist(Waiter& waiter) {
    if (waiter.listed) {
        for (Waiter** link = &waiters; *link; link = &(*link)->next) {
            if (*link == &waiter) {
                *link = waiter.next;
                break;
            }
        }
        waiter.listed = false;
    }
    std::uint64_t largest = 0;
    for (const Waiter* other = waiters; other; other = other->next)
        largest = std::max(largest, other->size);
    largestWaiting.store(largest, std::memory_order_relaxed);
}

// Takes the first waiter whose buffer holds `length` bytes off the list;
// null when none does or the reader is being stopped.
Mailbox::Waiter* Mailbox::ClaimWaiter(std::uint64_t length) {
    boost::lock_guard<boost::mutex> guard(lock);
    if (StopAsked())
        return nullptr;
    // The consumer that spins sees its message soonest.
    Waiter* chosen = nullptr;
    for (Waiter* waiter = waiters; waiter; waiter = waiter->next) {
        if (waiter->size >= length && (!chosen || waiter->spinning)) {
            chosen = waiter;
            if (waiter->spinning)
                break;
        }
    }
    if (chosen) {
        Delist(*chosen);
        chosen->claimed = true;
    }
    return chosen;
}

// Ends the reader's hold on `waiter`, whose Read returns `count`.
void Mailbox::LetGo(Waiter& waiter, std::uint64_t count) {
    boost::condition_variable* wake = nullptr;
    {
        boost::lock_guard<boost::mutex> guard(lock);
        waiter.count = count;
        wake = waiter.wake;
        waiter.done.store(true, std::memory_order_release);
    }
    // After the lock, which the woken consumer wants at once; the waiter
    // may be gone by now, the condition is the mailbox's.
    wake->notify_one();
}

// Hands a message the reader put into a waiting consumer's buffer to that
// consumer. It is pending there, for the listener's call and then until the
// consumer wakes and takes it (the reader waits for that as for any pending
// message), so that a consumer interrupted before it has taken it can still
// leave it to the next Read. When the consumer left while its buffer was
// filled, the message is published from a copy instead.
void Mailbox::HandOver(Claim& claim, std::uint64_t length) {
    Waiter& waiter = *claim.waiter;
    // That consumer alone is woken, after the lock, even when the listener
    // throws.
    struct WakeOnLeaving {
        boost::condition_variable* wake = nullptr;
        ~WakeOnLeaving() {
            if (wake)
                wake->notify_one();
        }
    } wakeOnLeaving;
    {
        boost::unique_lock<boost::mutex> guard(lock);
        if (waiter.abandoned) {
            message.assign(waiter.buffer, waiter.buffer + length);
            guard.unlock();
            claim.waiter = nullptr;
            LetGo(waiter, 0);
            Publish();
            return;
        }
        readPosition = 0;
        inPlace = true;
        pendingLength.store(length, std::memory_order_release);
        pending.store(true, std::memory_order_release);
        // The consumer has its message on leaving, even when the listener
        // throws: its buffer holds it already.
        struct Handed {
            Mailbox& mailbox;
            Claim& claim;
            std::uint64_t length;
            ~Handed() {
                mailbox.pendingLength.store(0, std::memory_order_release);
                claim.waiter->count = length;
                claim.waiter->done.store(true, std::memory_order_release);
                claim.waiter = nullptr;
            }
        } handed{*this, claim, length};
        wakeOnLeaving.wake = waiter.wake;
        Tell(length);
    }
}

// Makes what the reader read into the message buffer the pending message.
void Mailbox::Publish() {
    boost::condition_variable* wake = nullptr;
    {
        boost::lock_guard<boost::mutex> guard(lock);
        readPosition = 0;
        pendingLength.store(message.size(), std::memory_order_release);
        pending.store(true, std::memory_order_release);
        TellReady();
        Tell(message.size());
        // A spinning consumer looks under the lock once it stops spinning,
        // and one that has just taken a message is likely back at once: then
        // nobody asleep is woken unless the reader's wait for the message
        // to be taken runs out first (WaitUntilTaken).
        if (ConsumerExpected())
            wakeDeferred = true;
        else
            wake = FirstWaiting();
    }
    // One consumer; one that reads only part of it passes the rest on.
    if (wake)
        wake->notify_one();
}

// Under the lock: a consumer leaves Read on an interruption. Nothing meant
// for it is lost: a buffer the reader is filling is published from once the
// reader is done (the listing waits for that); a message already handed over
// in it goes back to the message buffer, which nobody touches while a
// message is pending, for the next Read; and a wake-up it took for a
// published message goes to the next waiter.
void Mailbox::LeaveInterrupted(Waiter& self) {
    if (self.claimed && !self.done.load(std::memory_order_relaxed)) {
        self.abandoned = true;
        return;
    }
    if (self.done.load(std::memory_order_relaxed) && self.count != 0) {
        try {
            message.assign(self.buffer, self.buffer + self.count);
        } catch (...) {
            // Without room for it the message is lost, but the reader must
            // not wait for it for ever.
            if (MarkTaken())
                WakeReader();
            throw;
        }
        readPosition = 0;
        inPlace = false;
        pendingLength.store(message.size(), std::memory_order_release);
        TellReady();
    }
    if (!Unread())
        return;
    if (boost::condition_variable* next = FirstWaiting(&self))
        next->notify_one();
}

// Under the lock: the pending message has been taken. Tells whether the
// reader waits for that and must be woken: not when the next message was
// waiting whole in its look-ahead and is pending now in its stead.
bool Mailbox::MarkTaken() {
    consumerReturning.store(true, std::memory_order_relaxed);
    if (PublishAhead())
        return false;
    pendingLength.store(0, std::memory_order_release);
    // Against the reader's mark that it blocks: one of the two sees the
    // other, so a reader that has not marked it yet sees the flag clear and
    // does not block.
    pending.store(false);
    readPosition = 0;
    inPlace = false;
    return readerBlocked.load();
}

// Under the lock, as the pending message is taken: the next frame, where
// the reader's last read brought all of it, becomes pending at once in the
// message buffer, as the reader would have made it, without waking the
// reader to do so (on one CPU that costs two thread switches a message).
// While a message is pending the reader touches neither the look-ahead nor
// the message buffer. Not with a listener, which only the reader thread
// calls; not after a stop, which ends the messages where the reader is; not
// for a frame that would need the message buffer to grow.
bool Mailbox::PublishAhead() {
    std::uint64_t length = 0;
    if (!ahead || listener || StopAsked() || !ahead->HoldsWholeFrame(length) || length > message.capacity())
        return false;
    message.resize(static_cast<std::size_t>(length));
    std::memcpy(message.data(), ahead->bytes + ahead->begin + kLengthBytes, static_cast<std::size_t>(length));
    ahead->begin += kLengthBytes + length;
    readPosition = 0;
    inPlace = false;
    pendingLength.store(length, std::memory_order_release);
    TellReady();
    // A consumer that spins looks under the lock before it waits; else the
    // first one asleep comes for it, as the consumer taking this one may not
    // be back.
    if (!consumerSpinning.load(std::memory_order_relaxed))
        if (boost::condition_variable* wake = FirstWaiting())
            wake->notify_one();
    return true;
}

void Mailbox::Lend(Lookahead* lent) {
    boost::lock_guard<boost::mutex> guard(lock);
    ahead = lent;
}

// Under the lock, on the reader thread. The thread is marked as inside the
// listener meanwhile, so that a call back into what takes the lock is
// caught instead of deadlocking.
void Mailbox::Tell(std::uint64_t length) {
    if (!listener)
        return;
    struct Inside {
        std::atomic<std::thread::id>& notifying;
        explicit Inside(std::atomic<std::thread::id>& notifying) : notifying(notifying) {
            notifying.store(std::this_thread::get_id(), std::memory_order_relaxed);
        }
        ~Inside() { notifying.store(std::thread::id(), std::memory_order_relaxed); }
    } inside(notifying);
    listener->OnDataAvailable(length);
}

void Mailbox::WaitUntilTaken() {
    if (pending.load(std::memory_order_acquire))
        SpinUntil([this] { return !pending.load(std::memory_order_acquire) || StopAsked(); });
    // Without the lock when the message has been taken: the consumer that
    // took it may hold it still.
    if (wakeDeferred) {
        wakeDeferred = false;
        if (pending.load(std::memory_order_acquire))
            WakeDeferred();
    }
    std::unique_lock<std::mutex> guard(takenLock);
    readerBlocked.store(true);
    while (pending.load() && !StopAsked() && !boost::this_thread::interruption_requested())
        taken.wait(guard);
    readerBlocked.store(false);
}

// The consumer expected when the message was published has not taken it:
// one that waits for it is woken now.
void Mailbox::WakeDeferred() {
    boost::condition_variable* wake = nullptr;
    {
        boost::lock_guard<boost::mutex> guard(lock);
        if (Unread())
            wake = FirstWaiting();
    }
    if (wake)
        wake->notify_one();
}

// Taking the reader's lock first orders this after the reader's last look
// at the flags, so the wake-up cannot fall between that look and its wait.
void Mailbox::WakeReader() {
    { std::lock_guard<std::mutex> guard(takenLock); }
    taken.notify_one();
}

} // namespace ChannelParts
} // namespace Core
} // namespace Orvane
