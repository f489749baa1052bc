// The Windows backend of PipeClientQueue: `backlog` instances of the named
// pipe, each listening with an overlapped connect, so that a client finds
// one free while the server is busy. An instance with its client is handed
// out as it is, and a new one made in its place before it leaves, so that
// an instance of the queue's own holds the name from the first one on: no
// other server can slip in between (the first is made with
// FILE_FLAG_FIRST_PIPE_INSTANCE, every one with the owner-only security).
//
// The connects of all listening instances signal one manual-reset event,
// which is what Ready hands out. A connect that starts resets it, and one
// that completes sets it; the queue sets it again after each change when an
// instance still has its client, so that it is signalled exactly while one
// has.
#include "OrvanePlatform/PipeClientQueue.h"

#include "OrvanePlatform/OverlappedPipe.h"
#include "OrvanePlatform/PipeHandles.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Orvane::Platform {
namespace {

using Stage = PipeResult::Stage;

class InstanceQueue final : public PipeClientQueue {
public:
    InstanceQueue(const std::string& name, NameEncoding encoding, DWORD bufferSize, DWORD backlog)
        : name_(name),
          encoding_(encoding),
          bufferSize_(bufferSize),
          backlog_(backlog),
          ready_(Overlapped::CreateManualResetEvent()),
          interrupt_(Overlapped::CreateManualResetEvent()) {}

    ~InstanceQueue() override {
        for (const std::unique_ptr<Instance>& instance : listening_)
            Abandon(*instance);
        Overlapped::CloseEvent(ready_);
        Overlapped::CloseEvent(interrupt_);
    }

    // 0, or why the queue cannot work.
    DWORD Start() {
        if (!ready_ || !interrupt_)
            return GetLastError();
        for (DWORD made = 0; made < backlog_; ++made)
            if (const DWORD error = Listen())
                return error;
        Signal();
        return 0;
    }

    Taken Take(PipeChannel::Clock::time_point deadline, unsigned owners) override {
        for (;;) {
            // Instances that could not be made in place of taken ones
            // before are made now.
            DWORD shortfall = 0;
            while (listening_.size() < backlog_ && (shortfall = Listen()) == 0) {
            }
            if (Signal()) {
                const auto ready =
                    std::find_if(listening_.begin(), listening_.end(),
                                 [](const std::unique_ptr<Instance>& instance) { return instance->connected; });
                const auto taken = ready - listening_.begin();
                // Its successor first: the name is never left to another.
                Listen();
                const HANDLE pipe = listening_[taken]->pipe;
                listening_.erase(listening_.begin() + taken);
                Signal();
                return Handed(pipe, owners);
            }
            if (listening_.empty())
                return {PipeResult::Failure(shortfall, Stage::Start), {}};
            const std::int64_t remaining = PipeChannel::MillisecondsUntil(deadline);
            if (remaining == 0)
                return {PipeResult::TimeOut(0), {}};
            const HANDLE events[2] = {interrupt_, ready_};
            const DWORD limit =
                remaining < 0 ? INFINITE : static_cast<DWORD>(std::min<std::int64_t>(remaining, INFINITE - 1));
            const DWORD waited = WaitForMultipleObjects(2, events, FALSE, limit);
            if (waited == WAIT_OBJECT_0) {
                ResetEvent(interrupt_);
                return {PipeResult::Cancel(), {}};
            }
            if (waited == WAIT_FAILED)
                return {PipeResult::Failure(GetLastError(), Stage::Wait), {}};
        }
    }

    void Cancel() override { SetEvent(interrupt_); }

    Waitable Ready() const override { return ready_; }

private:
    struct Instance {
        HANDLE pipe = INVALID_HANDLE_VALUE;
        OVERLAPPED overlapped{};
        // The connect is over: a client came (and may have gone), or the
        // connect failed otherwise, which its transfers then meet.
        bool connected = false;
    };

    // One more instance, listening: 0, or the code of what failed. Only
    // the queue's first instance takes the name; later ones join it, and
    // are made only while one of the queue's own holds it.
    DWORD Listen() {
        auto instance = std::make_unique<Instance>();
        instance->pipe = CreatePipeServer(name_, PIPE_ACCESS_DUPLEX, bufferSize_, encoding_, PIPE_UNLIMITED_INSTANCES,
                                          listening_.empty());
        if (instance->pipe == INVALID_HANDLE_VALUE)
            return GetLastError();
        instance->overlapped.hEvent = ready_;
        if (const DWORD error = Connect(*instance)) {
            CloseHandle(instance->pipe);
            return error;
        }
        listening_.push_back(std::move(instance));
        return 0;
    }

    // Starts the instance's connect: 0, or the code it was refused with.
    static DWORD Connect(Instance& instance) {
        Overlapped::Prepare(instance.overlapped);
        if (ConnectNamedPipe(instance.pipe, &instance.overlapped)) {
            instance.connected = true;
            return 0;
        }
        const DWORD error = GetLastError();
        // A client that came before the connect, or came and went: the
        // connect is over, and says so by no event.
        if (error == ERROR_PIPE_CONNECTED || error == ERROR_NO_DATA) {
            instance.connected = true;
            return 0;
        }
        return error == ERROR_IO_PENDING ? 0 : error;
    }

    // Whether the instance has its client, once its connect is over. The
    // system aborts a connect when the thread that started it ends (any
    // thread may take clients), which is no client: the connect is started
    // again, and `*restarted` says so. Any other end of it is handed out,
    // its transfers meeting what it came to.
    static bool HasClient(Instance& instance, bool* restarted) {
        if (instance.connected)
            return true;
        if (!HasOverlappedIoCompleted(&instance.overlapped))
            return false;
        DWORD ignored = 0;
        if (!GetOverlappedResult(instance.pipe, &instance.overlapped, &ignored, FALSE) &&
            GetLastError() == ERROR_OPERATION_ABORTED) {
            *restarted = true;
            if (Connect(instance) == 0)
                return instance.connected;
        }
        instance.connected = true;
        return true;
    }

    // Leaves the event signalled when an instance has its client, and only
    // then, and says whether one has. A connect started again resets the
    // event, and may so have hidden a completion already looked at: the
    // instances are then looked at once more.
    bool Signal() {
        for (;;) {
            ResetEvent(ready_);
            bool restarted = false;
            bool any = false;
            for (const std::unique_ptr<Instance>& instance : listening_)
                any = HasClient(*instance, &restarted) || any;
            if (restarted)
                continue;
            if (any)
                SetEvent(ready_);
            return any;
        }
    }

    // The instance's handle as the owners of the client's end; each owner
    // closes a handle of its own.
    Taken Handed(HANDLE pipe, unsigned owners) {
        Taken taken{PipeResult::Moved(0), {}};
        taken.ends.push_back(PipeChannel::Around(pipe, true));
        for (unsigned more = 1; more < owners; ++more) {
            HANDLE twin = nullptr;
            if (!DuplicateHandle(GetCurrentProcess(), pipe, GetCurrentProcess(), &twin, 0, FALSE,
                                 DUPLICATE_SAME_ACCESS)) {
                const DWORD error = GetLastError();
                // The instance closes with the ends made so far: its client
                // sees the end.
                return {PipeResult::Failure(error, Stage::Start), {}};
            }
            taken.ends.push_back(PipeChannel::Around(twin, true));
        }
        return taken;
    }

    // Ends a listening instance. A connect in flight is cancelled and waited
    // for, whichever thread started it, before its OVERLAPPED goes; the
    // shared event cannot tell when, so its status is looked at.
    static void Abandon(Instance& instance) {
        if (!instance.connected) {
            CancelIoEx(instance.pipe, &instance.overlapped);
            while (!HasOverlappedIoCompleted(&instance.overlapped))
                Sleep(1);
        }
        CloseHandle(instance.pipe);
    }

    const std::string name_;
    const NameEncoding encoding_;
    const DWORD bufferSize_;
    const DWORD backlog_;
    HANDLE ready_;
    HANDLE interrupt_;
    // Held by pointer: the system writes to each OVERLAPPED until its
    // connect is over.
    std::vector<std::unique_ptr<Instance>> listening_;
};

} // namespace

PipeClientQueue::Opened PipeClientQueue::Open(const std::string& name, std::uint32_t bufferSize, std::uint32_t backlog,
                                              NameEncoding encoding) {
    Opened opened;
    SetLastError(0);
    auto queue = std::make_unique<InstanceQueue>(name, encoding, bufferSize, std::max<std::uint32_t>(backlog, 1));
    opened.error = queue->Start();
    if (opened.error == 0)
        opened.queue = std::move(queue);
    return opened;
}

} // namespace Orvane::Platform
