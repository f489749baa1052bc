// The POSIX backend of PipeClientQueue: one listening socket whose lock,
// files and checks are a one-client server end's (PipeServer::Claim), and a
// client per connection taken, its data moved as PipeTransport.h says.
//
// What Ready hands out is an epoll descriptor over the listening socket and
// the connections whose offer is still on its way: it is readable exactly
// while one of them is, that is while a client waits.
#include "OrvanePlatform/PipeClientQueue.h"

#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <utility>

#include "ErrorCodes.h"
#include "PipeNames.h"
#include "PipeServer.h"
#include "PipeTransport.h"
#include "PollPipeChannel.h"
#include "PrivateFolder.h"
#include "StreamObject.h"
#include "SysCall.h"
#include "UniqueFd.h"

namespace Orvane::Platform {
namespace {

using Stage = PipeResult::Stage;

// A client taken off the queue. Each channel that owns it closes it once,
// and the last close is the end's: the peer is told, and transfers waiting
// on the end are aborted.
class TakenClient final : public StreamObject {
public:
    TakenClient(UniqueFd connection, std::unique_ptr<PipeTransport> transport, unsigned owners)
        : StreamObject(true, true),
          connection_(std::move(connection)),
          transport_(std::move(transport)),
          owners_(owners) {}

    IoResult Attempt(OpKind kind, std::uint8_t* buffer, DWORD size) override {
        return transport_->Transfer(kind, buffer, size);
    }

    PollTarget PollTargetFor(OpKind kind) const override { return transport_->PollTargetFor(kind); }
    bool ArmReads() override { return transport_->ArmReads(); }
    DWORD FileType() const override { return FILE_TYPE_PIPE; }

    void OnHandleClosed() override {
        if (owners_.fetch_sub(1) != 1)
            return;
        StreamObject::OnHandleClosed();
        transport_->OnHandleClosed();
    }

private:
    UniqueFd connection_;
    std::unique_ptr<PipeTransport> transport_; // holds connection_'s number: destroyed first
    std::atomic<unsigned> owners_;
};

class SocketClientQueue final : public PipeClientQueue {
public:
    SocketClientQueue(const PipePaths& paths, PrivateFolder folder, UniqueFd lock, UniqueFd listener)
        : paths_(paths),
          creator_(::getpid()),
          folder_(std::move(folder)),
          lock_(std::move(lock)),
          listener_(std::move(listener)),
          ready_(::epoll_create1(EPOLL_CLOEXEC)),
          cancel_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

    // The name goes with its last server; a forked child's copy leaves the
    // parent's alone.
    ~SocketClientQueue() override {
        if (::getpid() == creator_)
            PipeServer::RemoveFiles(folder_, paths_);
    }

    // 0, or why the queue cannot work.
    DWORD Start() {
        if (!ready_.Valid() || !cancel_.Valid())
            return Win32ErrorFromErrno(errno);
        return Watch(listener_.Get());
    }

    Taken Take(PipeChannel::Clock::time_point deadline, unsigned owners) override {
        for (;;) {
            UniqueFd connection;
            std::unique_ptr<PipeTransport> transport;
            const IoResult next = Next(&connection, &transport);
            if (next.status == IoResult::Status::Failed)
                return {PipeResult::Failure(next.error, Stage::Start), {}};
            if (next.status == IoResult::Status::Done) {
                auto client = std::make_shared<TakenClient>(std::move(connection), std::move(transport), owners);
                Taken taken{PipeResult::Moved(0), {}};
                for (unsigned i = 0; i < owners; ++i)
                    taken.ends.push_back(OwningChannel(client));
                return taken;
            }
            const PipeResult waited = Wait(deadline);
            if (waited.kind != PipeResult::Kind::Done)
                return {waited, {}};
        }
    }

    void Cancel() override {
        const std::uint64_t one = 1;
        RetryOnSignal([&] { return ::write(cancel_.Get(), &one, sizeof one); });
    }

    Waitable Ready() const override { return ready_.Get(); }

private:
    DWORD Watch(int fd) {
        epoll_event readable{};
        readable.events = EPOLLIN;
        readable.data.fd = fd;
        return ::epoll_ctl(ready_.Get(), EPOLL_CTL_ADD, fd, &readable) == 0 ? 0 : Win32ErrorFromErrno(errno);
    }

    // The first client whose end is ready: one whose offer has come in since
    // it was accepted, else the next one on the listening socket. Clients
    // whose offer is still on its way wait beside the socket, so that one
    // slow client holds up no other.
    IoResult Next(UniqueFd* connection, std::unique_ptr<PipeTransport>* transport) {
        for (auto offering = offering_.begin(); offering != offering_.end(); ++offering) {
            if (PipeTransport::Take(offering->Get(), transport).status != IoResult::Status::Done)
                continue;
            ::epoll_ctl(ready_.Get(), EPOLL_CTL_DEL, offering->Get(), nullptr);
            *connection = std::move(*offering);
            offering_.erase(offering);
            return IoResult::Done(0);
        }
        for (;;) {
            UniqueFd client;
            const IoResult accepted = PipeServer::AcceptOwnUser(listener_.Get(), &client);
            if (accepted.status != IoResult::Status::Done)
                return accepted;
            if (PipeTransport::Serve(client.Get(), transport).status == IoResult::Status::Done) {
                *connection = std::move(client);
                return IoResult::Done(0);
            }
            // Not watched, its offer would never wake a Take: it is hung up
            // on instead.
            if (Watch(client.Get()) == 0)
                offering_.push_back(std::move(client));
        }
    }

    // Until a client may be there, the deadline or a Cancel.
    PipeResult Wait(PipeChannel::Clock::time_point deadline) {
        const std::int64_t remaining = PipeChannel::MillisecondsUntil(deadline);
        if (remaining == 0)
            return PipeResult::TimeOut(0);
        pollfd fds[2] = {{ready_.Get(), POLLIN, 0}, {cancel_.Get(), POLLIN, 0}};
        // A signal only cuts the wait short: the queue is looked at again.
        const int timeout = static_cast<int>(std::min<std::int64_t>(remaining, std::numeric_limits<int>::max()));
        if (::poll(fds, 2, timeout) < 0 && errno != EINTR)
            return PipeResult::Failure(Win32ErrorFromErrno(errno), Stage::Wait);
        if (fds[1].revents & POLLIN) {
            std::uint64_t count = 0;
            RetryOnSignal([&] { return ::read(cancel_.Get(), &count, sizeof count); });
            return PipeResult::Cancel();
        }
        return PipeResult::Moved(0);
    }

    const PipePaths paths_;
    const pid_t creator_;
    PrivateFolder folder_;
    UniqueFd lock_;
    UniqueFd listener_;
    UniqueFd ready_;
    UniqueFd cancel_;
    // Accepted, their offer on its way, in the order they came.
    std::vector<UniqueFd> offering_;
};

} // namespace

PipeClientQueue::Opened PipeClientQueue::Open(const std::string& name, std::uint32_t, std::uint32_t backlog,
                                              NameEncoding encoding) {
    Opened opened;
    PipePaths paths;
    opened.error = ResolvePipePaths(name, &paths, encoding);
    if (opened.error != ERROR_SUCCESS)
        return opened;
    PrivateFolder folder;
    UniqueFd lock, listener;
    const int room = static_cast<int>(std::clamp<std::uint32_t>(backlog, 1, std::numeric_limits<int>::max()));
    opened.error = PipeServer::Claim(paths, room, &folder, &lock, &listener, &opened.refusal);
    if (opened.error != ERROR_SUCCESS)
        return opened;
    auto queue = std::make_unique<SocketClientQueue>(paths, std::move(folder), std::move(lock), std::move(listener));
    opened.error = queue->Start();
    if (opened.error == ERROR_SUCCESS)
        opened.queue = std::move(queue);
    return opened;
}

} // namespace Orvane::Platform
