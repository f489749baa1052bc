// The POSIX backend of PipeChannel: each transfer is tried at once on the
// end's descriptors (the server, client and standard-stream objects'
// nonblocking Attempt) and, only when that would block, waited for with
// poll on the descriptor the attempt needs and on this end's Cancel
// descriptor, which the first wait makes (LazyWake.h). No operation
// records, no events: the transfer is carried out by the thread that asked
// for it. A named pipe's end is opened straight into its channel, with no
// handle. An event loop watches the reads through an epoll descriptor of
// the channel's own, which follows the descriptors the next read would wait
// on.
#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <utility>

#include "ErrorCodes.h"
#include "HandleTable.h"
#include "LazyWake.h"
#include "OrvanePlatform/PipeChannel.h"
#include "PipeClient.h"
#include "PipeNames.h"
#include "PipeServer.h"
#include "PollPipeChannel.h"
#include "StdStream.h"
#include "StreamObject.h"
#include "SysCall.h"
#include "UniqueFd.h"

namespace Orvane::Platform {
namespace {

using Stage = PipeResult::Stage;

class PollPipeChannel final : public PipeChannel {
public:
    PollPipeChannel(HANDLE handle, std::shared_ptr<StreamObject> stream, bool owns)
        : handle_(handle), owns_(owns), stream_(std::move(stream)), native_(stream_ ? stream_->Descriptor() : -1) {}

    ~PollPipeChannel() override { Close(); }

    PipeResult Connect() override {
        auto* const server = dynamic_cast<PipeServer*>(stream_.get());
        if (!stream_)
            return PipeResult::Failure(ERROR_INVALID_HANDLE, Stage::Start);
        if (!server)
            return PipeResult::Failure(ERROR_INVALID_FUNCTION, Stage::Start);
        // A client that came before the connect is there already.
        if (server->HasClient())
            return PipeResult::Moved(0);
        const PipeResult result = Run(OpKind::Connect, nullptr, 0);
        // A client that came and went before the connect.
        if (result.kind == PipeResult::Kind::End && result.error != ERROR_NO_DATA)
            return PipeResult::Failure(result.error, result.stage);
        Follow();
        return result;
    }

    PipeResult Read(std::uint8_t* buffer, std::uint32_t size) override {
        if (stream_ && !stream_->CanRead())
            return PipeResult::Failure(ERROR_ACCESS_DENIED, Stage::Start);
        const PipeResult result = Run(OpKind::Read, buffer, size);
        // A read may move this end's data to another descriptor (the pipe
        // that follows the socket).
        Follow();
        return result;
    }

    PipeResult Write(const std::uint8_t* data, std::uint32_t size) override {
        if (stream_ && !stream_->CanWrite())
            return PipeResult::Failure(ERROR_ACCESS_DENIED, Stage::Start);
        // Attempt never stores into a write's buffer.
        return Run(OpKind::Write, const_cast<std::uint8_t*>(data), size);
    }

    // The flag is raised after the descriptor is written: a Cancel whose
    // flag ForgetCancel finds has its count there to take back. A Cancel
    // that cannot make the descriptor raises the flag alone, and then
    // signals one that a wait has made since, which may have looked at the
    // flag before it rose.
    void Cancel() override {
        const bool made = cancel_.Get() >= 0;
        cancel_.Signal();
        cancelled_.store(true);
        if (!made)
            cancel_.Signal();
    }

    void ForgetCancel() override {
        // The descriptor looked at after the flag: a Cancel makes it first.
        if (cancelled_.load() && cancelled_.exchange(false)) {
            if (const int cancel = cancel_.IfMade(); cancel >= 0) {
                std::uint64_t count = 0;
                RetryOnSignal([&] { return ::read(cancel, &count, sizeof count); });
            }
        }
    }

    std::uint32_t Close() override {
        DWORD error = 0;
        if (owns_ && handle_ != INVALID_HANDLE_VALUE && !CloseHandle(handle_))
            error = GetLastError();
        // A named pipe's end has no handle: its owner closes it here, once.
        if (owns_ && handle_ == INVALID_HANDLE_VALUE && stream_)
            stream_->OnHandleClosed();
        handle_ = INVALID_HANDLE_VALUE;
        native_.store(-1);
        stream_.reset();
        Kick();
        return error;
    }

    bool IsPipe() const override { return !stream_ || stream_->FileType() == FILE_TYPE_PIPE; }

    Core::NativeHandle Native() const override { return native_.load(); }

    std::unique_ptr<PipeChannel> Beside() override {
        return std::make_unique<PollPipeChannel>(handle_, stream_, false);
    }

    // Level-triggered: readable while the descriptor watched is (data, the
    // end of the data, a client at the door), while the handle is closed
    // under it, and for good once this channel has closed.
    Waitable WatchReads(bool, std::uint32_t* error) override {
        if (!watch_.Valid() && !MakeWatch(error))
            return kNoWaitable;
        if (!stream_)
            Kick();
        Follow();
        return watch_.Get();
    }

private:
    bool MakeWatch(std::uint32_t* error) {
        UniqueFd watch(::epoll_create1(EPOLL_CLOEXEC));
        UniqueFd kick(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        UniqueFd nudge(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        const int closed = stream_ ? stream_->ClosedDescriptor() : -1;
        if (!watch.Valid() || !kick.Valid() || !nudge.Valid() || !Watch(watch.Get(), kick.Get()) ||
            !Watch(watch.Get(), nudge.Get()) || (closed >= 0 && !Watch(watch.Get(), closed))) {
            *error = Win32ErrorFromErrno(errno);
            return false;
        }
        watch_ = std::move(watch);
        kick_ = std::move(kick);
        nudge_ = std::move(nudge);
        // Closed before its descriptor was made: it would not show.
        if (stream_ && stream_->HandleClosed())
            Kick();
        return true;
    }

    static bool Watch(int watch, int fd) {
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.fd = fd;
        return ::epoll_ctl(watch, EPOLL_CTL_ADD, fd, &event) == 0;
    }

    // Watches the descriptors the next read (or, before the client, the
    // connect) waits on. A descriptor number the watch already has may
    // stand for another file by now, so it is modified, and added when the
    // watch no longer has it (the system drops a closed file's entry). When
    // one cannot be watched, the waitable is kicked for good: a loop then
    // spins instead of sleeping past its data.
    void Follow() {
        if (!watch_.Valid() || !stream_)
            return;
        if (nudged_) {
            std::uint64_t count = 0;
            RetryOnSignal([&] { return ::read(nudge_.Get(), &count, sizeof count); });
            nudged_ = false;
        }
        const PollTarget target = stream_->PollTargetFor(OpKind::Read);
        const int wanted[2] = {target.fd, target.fd >= 0 ? target.hangUp : -1};
        for (const int old : watched_)
            if (old >= 0 && old != wanted[0] && old != wanted[1])
                ::epoll_ctl(watch_.Get(), EPOLL_CTL_DEL, old, nullptr);
        // The hang-up alone, which is always reported, for the second.
        const std::uint32_t events[2] = {EPOLLIN, 0};
        for (int i = 0; i < 2; ++i) {
            watched_[i] = -1;
            if (wanted[i] < 0)
                continue;
            epoll_event event{};
            event.events = events[i];
            event.data.fd = wanted[i];
            if (::epoll_ctl(watch_.Get(), EPOLL_CTL_MOD, wanted[i], &event) == 0 ||
                (errno == ENOENT && ::epoll_ctl(watch_.Get(), EPOLL_CTL_ADD, wanted[i], &event) == 0))
                watched_[i] = wanted[i];
            else
                Kick();
        }
        // What the target will not show: a read that would not wait now.
        if (stream_->ArmReads()) {
            Signal(nudge_.Get());
            nudged_ = true;
        }
    }

    void Kick() {
        if (kick_.Valid())
            Signal(kick_.Get());
    }

    static void Signal(int eventFd) {
        const std::uint64_t one = 1;
        RetryOnSignal([&] { return ::write(eventFd, &one, sizeof one); });
    }

    // Attempts until done, waiting in between; a write is done only when all
    // its bytes are in, as an overlapped write on Windows.
    PipeResult Run(OpKind kind, std::uint8_t* buffer, std::uint32_t size) {
        if (!stream_ || stream_->HandleClosed())
            return PipeResult::Failure(ERROR_INVALID_HANDLE, Stage::Start);
        std::uint32_t done = 0;
        Stage stage = Stage::Start;
        for (;;) {
            const IoResult attempt = stream_->Attempt(kind, buffer + done, size - done);
            if (attempt.status == IoResult::Status::Failed)
                return Refused(attempt.error, stage);
            if (attempt.status == IoResult::Status::Done) {
                done += attempt.count;
                if (kind != OpKind::Write || done >= size)
                    return PipeResult::Moved(done);
                continue;
            }
            stage = Stage::Completion;
            if (const PipeResult wait = Wait(kind); wait.kind != PipeResult::Kind::Done)
                return wait.kind == PipeResult::Kind::TimedOut ? PipeResult::TimeOut(done) : wait;
        }
    }

    // Until the descriptor the attempt needs is ready, Cancel comes or the
    // deadline passes. Without a Cancel or a close descriptor (none could be
    // made) it waits in slices, and looks at their flags in between.
    PipeResult Wait(OpKind kind) {
        const PollTarget target = stream_->PollTargetFor(kind);
        if (target.fd < 0)
            return PipeResult::Failure(ERROR_INVALID_FUNCTION, Stage::Wait);
        const int cancel = cancel_.Get();
        const int closed = stream_->ClosedDescriptor();
        // What came before the descriptors were made shows in the flags alone.
        if (cancelled_.load())
            return PipeResult::Cancel();
        if (stream_->HandleClosed())
            return PipeResult::Failure(ERROR_OPERATION_ABORTED, Stage::Completion);
        // poll passes over an entry of -1.
        pollfd fds[4] = {
            {target.fd, target.events, 0}, {cancel, POLLIN, 0}, {closed, POLLIN, 0}, {target.hangUp, 0, 0}};
        const std::int64_t remaining = RemainingMilliseconds();
        if (remaining == 0)
            return PipeResult::TimeOut(0);
        std::int64_t most = remaining < 0 ? std::numeric_limits<int>::max() : remaining;
        if (cancel < 0 || closed < 0)
            most = std::min(most, kSliceMilliseconds);
        // A signal only cuts the wait short: the transfer is tried again,
        // and waits for what is left of the time.
        const int timeout = static_cast<int>(std::min<std::int64_t>(most, std::numeric_limits<int>::max()));
        if (::poll(fds, 4, timeout) < 0 && errno != EINTR)
            return PipeResult::Failure(Win32ErrorFromErrno(errno), Stage::Wait);
        if ((fds[1].revents & POLLIN) || cancelled_.load())
            return PipeResult::Cancel();
        // Its handle was closed under it, by another thread.
        if (stream_->HandleClosed())
            return PipeResult::Failure(ERROR_OPERATION_ABORTED, Stage::Completion);
        return PipeResult::Moved(0);
    }

    HANDLE handle_;
    const bool owns_;
    std::shared_ptr<StreamObject> stream_;
    // The descriptor Native gives; read from any thread.
    std::atomic<int> native_;
    static constexpr std::int64_t kSliceMilliseconds = 10;

    LazyWake cancel_;
    std::atomic<bool> cancelled_{false};
    // The event loop's waitable, made on asking: the descriptor watched
    // (-1: none), a descriptor kicked once this channel has closed, and one
    // set until the next read where a read would not wait.
    UniqueFd watch_;
    UniqueFd kick_;
    UniqueFd nudge_;
    bool nudged_ = false;
    int watched_[2] = {-1, -1}; // the target's descriptor, its hang-up's
};

bool Reads(PipeDirection direction) {
    return direction != PipeDirection::Outbound;
}

bool Writes(PipeDirection direction) {
    return direction != PipeDirection::Inbound;
}

// The channel that owns the end `open` makes for the paths of `name`, or
// the failure that left none.
template <class Open>
PipeOpened OpenNamed(const std::string& name, NameEncoding encoding, const Open& open) {
    PipePaths paths;
    PipeOpened opened;
    DWORD error = ResolvePipePaths(name, &paths, encoding);
    std::shared_ptr<StreamObject> stream;
    if (error == ERROR_SUCCESS)
        stream = open(paths, &error, &opened.refusal);
    if (stream)
        opened.channel = OwningChannel(std::move(stream));
    else
        opened.error = error;
    return opened;
}

} // namespace

// A socket has no buffer size to set, and the ends check the peer's user
// themselves: the server end needs no security.
PipeOpened PipeChannel::OpenServer(const std::string& name, PipeDirection direction, std::uint32_t,
                                   NameEncoding encoding) {
    return OpenNamed(name, encoding, [&](const PipePaths& paths, DWORD* error, std::string* refusal) {
        return PipeServer::Create(paths, Reads(direction), Writes(direction), error, refusal);
    });
}

PipeOpened PipeChannel::OpenClient(const std::string& name, PipeDirection direction, NameEncoding encoding) {
    return OpenNamed(name, encoding, [&](const PipePaths& paths, DWORD* error, std::string* refusal) {
        return PipeClient::Connect(paths, Reads(direction), Writes(direction), error, refusal);
    });
}

std::unique_ptr<PipeChannel> OwningChannel(std::shared_ptr<StreamObject> stream) {
    return std::make_unique<PollPipeChannel>(INVALID_HANDLE_VALUE, std::move(stream), true);
}

std::unique_ptr<PipeChannel> PipeChannel::Around(HANDLE handle, bool owns) {
    return std::make_unique<PollPipeChannel>(handle, HandleTable::Instance().LookupAs<StreamObject>(handle), owns);
}

// No handle of the table: the channel owns the stream, which owns the
// descriptor, as a named pipe's end owns its own.
PipeOpened PipeChannel::AroundNative(Core::NativeHandle handle, bool take) {
    PipeOpened opened;
    const int fd = take ? handle : ::fcntl(handle, F_DUPFD_CLOEXEC, 3);
    std::shared_ptr<StreamObject> stream = fd >= 0 ? StdStream::Open(fd) : nullptr;
    if (!stream) {
        if (!take && fd >= 0)
            ::close(fd);
        opened.error = fd < 0 && errno != EBADF ? Win32ErrorFromErrno(errno) : ERROR_INVALID_HANDLE;
        return opened;
    }
    // A descriptor of the library's is not a child's to inherit.
    if (take)
        ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
    opened.channel = std::make_unique<PollPipeChannel>(INVALID_HANDLE_VALUE, std::move(stream), true);
    return opened;
}

} // namespace Orvane::Platform
