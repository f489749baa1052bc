#include "SharedRing.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/vfs.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "ErrorCodes.h"
#include "SysCall.h"

namespace Orvane::Platform {

// Each count on a cache line of its own: the writer's line is read by the
// reader and the other way round, and neither should make the other's
// stores miss.
struct SharedRing::Control {
    struct alignas(64) Line {
        std::atomic<std::uint64_t> value;
    };
    Line written;      // the writer's count
    Line read;         // the reader's count
    Line readerAsleep; // raised by the reader, taken down by the writer that rings
    Line writerAsleep; // the same the other way
    Line writerDone;   // the writer closed: the data ends after `written`
    Line readerGone;   // the reader closed: writes fail
};

namespace {

static_assert(std::atomic<std::uint64_t>::is_always_lock_free, "counts shared between processes");

constexpr int kSeals = F_SEAL_GROW | F_SEAL_SHRINK | F_SEAL_SEAL;

bool PowerOfTwo(std::uint64_t value) {
    return value != 0 && (value & (value - 1)) == 0;
}

// The block's size once it is known that it cannot change, or 0 when it is
// not a block a ring may be mapped from.
std::uint64_t CheckedBlockSize(int memory) {
    const int seals = ::fcntl(memory, F_GET_SEALS);
    if (seals < 0 || (seals & kSeals) != kSeals)
        return 0;
    // Plain shared memory: a hugetlb block faults (SIGBUS) when the pool
    // has no page left for it.
    struct statfs where;
    if (::fstatfs(memory, &where) != 0 || where.f_type != TMPFS_MAGIC)
        return 0;
    struct stat info;
    if (::fstat(memory, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size <= SharedRing::kHeaderBytes)
        return 0;
    const std::uint64_t capacity = static_cast<std::uint64_t>(info.st_size) - SharedRing::kHeaderBytes;
    if (!PowerOfTwo(capacity) || capacity < SharedRing::kMinCapacity || capacity > SharedRing::kMaxCapacity)
        return 0;
    return static_cast<std::uint64_t>(info.st_size);
}

bool IsStreamSocketPairEnd(int fd) {
    struct stat info;
    int domain = 0, type = 0;
    socklen_t size = sizeof domain;
    if (::fstat(fd, &info) != 0 || !S_ISSOCK(info.st_mode) ||
        ::getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &size) != 0 || domain != AF_UNIX)
        return false;
    size = sizeof type;
    return ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &size) == 0 && type == SOCK_STREAM;
}

} // namespace

std::unique_ptr<SharedRing> SharedRing::Create(Side side, std::uint32_t capacity, int socket, UniqueFd* memory,
                                               UniqueFd* peerBell) {
    if (!PowerOfTwo(capacity) || capacity < kMinCapacity || capacity > kMaxCapacity) {
        errno = EINVAL;
        return nullptr;
    }
    UniqueFd block(::memfd_create("orvane-ring", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    int bells[2];
    if (!block.Valid() || ::ftruncate(block.Get(), static_cast<off_t>(kHeaderBytes) + capacity) != 0 ||
        ::fcntl(block.Get(), F_ADD_SEALS, kSeals) != 0 ||
        ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, bells) != 0)
        return nullptr;
    UniqueFd own(bells[0]), theirs(bells[1]);
    // Made here as Adopt requires: its checks are for what a peer hands over.
    std::unique_ptr<SharedRing> ring = Map(side, block.Get(), kHeaderBytes + capacity, std::move(own), socket);
    if (!ring)
        return nullptr;
    *memory = std::move(block);
    *peerBell = std::move(theirs);
    return ring;
}

std::unique_ptr<SharedRing> SharedRing::Adopt(Side side, int memory, UniqueFd bell, int socket) {
    const std::uint64_t size = CheckedBlockSize(memory);
    if (size == 0 || !bell.Valid() || !IsStreamSocketPairEnd(bell.Get())) {
        errno = EINVAL;
        return nullptr;
    }
    return Map(side, memory, size, std::move(bell), socket);
}

std::unique_ptr<SharedRing> SharedRing::Map(Side side, int memory, std::uint64_t size, UniqueFd bell, int socket) {
    void* block = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, memory, 0);
    if (block == MAP_FAILED)
        return nullptr;
    return std::unique_ptr<SharedRing>(
        new SharedRing(side, block, static_cast<std::uint32_t>(size - kHeaderBytes), std::move(bell), socket));
}

SharedRing::SharedRing(Side side, void* block, std::uint32_t capacity, UniqueFd bell, int socket)
    : side_(side),
      control_(static_cast<Control*>(block)),
      data_(static_cast<std::uint8_t*>(block) + kHeaderBytes),
      capacity_(capacity),
      bell_(std::move(bell)),
      socket_(socket) {}

SharedRing::~SharedRing() {
    ::munmap(control_, static_cast<size_t>(kHeaderBytes) + capacity_);
}

bool SharedRing::Readable(std::uint64_t* count) {
    const std::uint64_t written = control_->written.value.load(std::memory_order_seq_cst);
    // Unsigned: a count behind what was read wraps to more than the ring.
    const std::uint64_t ahead = written - own_;
    if (ahead > capacity_ || ahead < seen_ - own_)
        return false;
    seen_ = written;
    *count = ahead;
    return true;
}

bool SharedRing::Writable(std::uint64_t* room) {
    const std::uint64_t read = control_->read.value.load(std::memory_order_seq_cst);
    if (read - seen_ > own_ - seen_)
        return false;
    seen_ = read;
    *room = capacity_ - (own_ - read);
    return true;
}

IoResult SharedRing::Broken() {
    broken_ = true;
    return IoResult::Failed(ERROR_INVALID_DATA);
}

// Neither leaves errno changed: their failures are no transfer's, and a
// caller may still be about to report one of its own.
void SharedRing::Ring() {
    const int kept = errno;
    const std::uint8_t one = 1;
    // A full bell has a ring in it already; a failure shows as the peer's end.
    RetryOnSignal([&] { return ::send(bell_.Get(), &one, 1, MSG_DONTWAIT | MSG_NOSIGNAL); });
    errno = kept;
}

void SharedRing::Woken() {
    const int kept = errno;
    slept_ = false;
    std::uint8_t rings[64];
    const ssize_t got = RetryOnSignal([&] { return ::recv(bell_.Get(), rings, sizeof rings, MSG_DONTWAIT); });
    if (got == 0 || (got < 0 && !WouldBlock(errno)))
        peerGone_ = true;
    pollfd peer{socket_, 0, 0};
    if (socket_ >= 0 && RetryOnSignal([&] { return ::poll(&peer, 1, 0); }) > 0 && (peer.revents & (POLLHUP | POLLERR)))
        peerGone_ = true;
    errno = kept;
}

bool SharedRing::ArmReader() {
    if (side_ != Side::Reader || broken_)
        return true;
    if (slept_)
        Woken();
    std::uint64_t ready = 0;
    if (!Readable(&ready) || ready > 0 || peerGone_ || control_->writerDone.value.load(std::memory_order_acquire) != 0)
        return true;
    // As in Receive: the mark before the second look at the count.
    control_->readerAsleep.value.store(1, std::memory_order_seq_cst);
    slept_ = true;
    return !Readable(&ready) || ready > 0 || control_->writerDone.value.load(std::memory_order_acquire) != 0;
}

IoResult SharedRing::Receive(std::uint8_t* buffer, DWORD size) {
    if (side_ != Side::Reader)
        return IoResult::Failed(ERROR_ACCESS_DENIED);
    if (broken_)
        return IoResult::Failed(ERROR_INVALID_DATA);
    if (slept_)
        Woken();
    std::uint64_t ready = 0;
    if (!Readable(&ready))
        return Broken();
    if (ready == 0) {
        bool valid = true;
        Core::SpinUntil(gate_, [&] {
            valid = Readable(&ready);
            return !valid || ready > 0 || control_->writerDone.value.load(std::memory_order_acquire) != 0;
        });
        if (!valid)
            return Broken();
    }
    if (ready == 0) {
        // The writer looks at the mark after it publishes, this side at the
        // count after it marks (both in the one order of seq_cst
        // operations): one of the two sees the other.
        control_->readerAsleep.value.store(1, std::memory_order_seq_cst);
        const bool ended = peerGone_ || control_->writerDone.value.load(std::memory_order_acquire) != 0;
        if (!Readable(&ready))
            return Broken();
        if (ready == 0) {
            if (ended)
                return IoResult::Failed(ERROR_BROKEN_PIPE);
            slept_ = true;
            return IoResult::WouldBlock();
        }
        control_->readerAsleep.value.store(0, std::memory_order_relaxed);
    }
    if (size == 0)
        return IoResult::Done(0);
    const std::uint32_t count = static_cast<std::uint32_t>(std::min<std::uint64_t>(ready, size));
    const std::uint32_t at = static_cast<std::uint32_t>(own_ & (capacity_ - 1));
    const std::uint32_t first = std::min(count, capacity_ - at);
    std::memcpy(buffer, data_ + at, first);
    std::memcpy(buffer + first, data_, count - first);
    own_ += count;
    control_->read.value.store(own_, std::memory_order_seq_cst);
    if (control_->writerAsleep.value.load(std::memory_order_seq_cst) != 0 &&
        control_->writerAsleep.value.exchange(0, std::memory_order_relaxed) != 0)
        Ring();
    return IoResult::Done(count);
}

IoResult SharedRing::Send(const std::uint8_t* data, DWORD size) {
    if (side_ != Side::Writer)
        return IoResult::Failed(ERROR_ACCESS_DENIED);
    if (broken_)
        return IoResult::Failed(ERROR_INVALID_DATA);
    if (slept_)
        Woken();
    if (peerGone_ || control_->readerGone.value.load(std::memory_order_acquire) != 0)
        return IoResult::Failed(ERROR_NO_DATA);
    if (size == 0)
        return IoResult::Done(0);
    std::uint64_t room = 0;
    if (!Writable(&room))
        return Broken();
    if (room == 0) {
        bool valid = true;
        Core::SpinUntil(gate_, [&] {
            valid = Writable(&room);
            return !valid || room > 0 || control_->readerGone.value.load(std::memory_order_acquire) != 0;
        });
        if (!valid)
            return Broken();
    }
    if (room == 0) {
        control_->writerAsleep.value.store(1, std::memory_order_seq_cst);
        if (control_->readerGone.value.load(std::memory_order_acquire) != 0)
            return IoResult::Failed(ERROR_NO_DATA);
        if (!Writable(&room))
            return Broken();
        if (room == 0) {
            slept_ = true;
            return IoResult::WouldBlock();
        }
        control_->writerAsleep.value.store(0, std::memory_order_relaxed);
    }
    const std::uint32_t count = static_cast<std::uint32_t>(std::min<std::uint64_t>(room, size));
    const std::uint32_t at = static_cast<std::uint32_t>(own_ & (capacity_ - 1));
    const std::uint32_t first = std::min(count, capacity_ - at);
    std::memcpy(data_ + at, data, first);
    std::memcpy(data_, data + first, count - first);
    own_ += count;
    control_->written.value.store(own_, std::memory_order_seq_cst);
    if (control_->readerAsleep.value.load(std::memory_order_seq_cst) != 0 &&
        control_->readerAsleep.value.exchange(0, std::memory_order_relaxed) != 0)
        Ring();
    return IoResult::Done(count);
}

void SharedRing::Close() {
    if (closed_.exchange(true))
        return;
    Control::Line& mark = side_ == Side::Writer ? control_->writerDone : control_->readerGone;
    Control::Line& asleep = side_ == Side::Writer ? control_->readerAsleep : control_->writerAsleep;
    mark.value.store(1, std::memory_order_seq_cst);
    // Rung whatever the mark says: the peer may be on its way to sleep.
    asleep.value.store(0, std::memory_order_relaxed);
    Ring();
}

} // namespace Orvane::Platform
