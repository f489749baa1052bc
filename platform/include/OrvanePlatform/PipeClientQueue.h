// A pipe name served to several clients at once: each client that opens the
// name waits in the queue until it is taken, and then has an end of its own,
// independent of the others and of the queue. On Windows these are
// instances of the named pipe, made ahead (the first with
// FILE_FLAG_FIRST_PIPE_INSTANCE) and each listening with an overlapped
// connect; on POSIX one listening socket, its lock file and the same upgrade
// to pipe(2) per client as a one-client server end's (PipeServer.h). Who may
// open or squat the name is as for PipeChannel::OpenServer.
//
// Threads: one thread at a time takes clients; Cancel and Ready may come
// from any thread at any time.
#pragma once

#include "OrvanePlatform/PipeChannel.h"
#include "OrvanePlatform/PipeNameEncoding.h"
#include "OrvanePlatform/ReadyEvent.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Orvane::Platform {

class PipeClientQueue {
public:
    struct Opened {
        // Null when the name could not be served.
        std::unique_ptr<PipeClientQueue> queue;
        // The system's code of the failure, in Windows numbering
        // (ERROR_PIPE_BUSY or, on Windows, ERROR_ACCESS_DENIED when another
        // server has the name).
        std::uint32_t error = 0;
        // Why, where the code alone would not say what to do (an unsafe pipe
        // folder); else empty.
        std::string refusal;
    };

    // Serves the duplex byte pipe `name` ("\\.\pipe\X"), read as `encoding`
    // says, with buffers of `bufferSize` bytes. Up to `backlog` clients (1 or
    // more) may wait to be taken at once; one more meets ERROR_PIPE_BUSY, as
    // a client of a busy one-client server does.
    static Opened Open(const std::string& name, std::uint32_t bufferSize, std::uint32_t backlog,
                       NameEncoding encoding = NameEncoding::Ansi);

    virtual ~PipeClientQueue() = default;
    PipeClientQueue(const PipeClientQueue&) = delete;
    PipeClientQueue& operator=(const PipeClientQueue&) = delete;

    struct Taken {
        // Done: a client, in `ends`. TimedOut: none came by the deadline.
        // Cancelled: ended by Cancel. Failed: with the system's code.
        PipeResult result;
        // The channels that own the client's end, as many as asked for: the
        // end closes when the last of them closes. Each may move data either
        // way, and a second one's transfers may wait at once with the
        // first's.
        std::vector<std::unique_ptr<PipeChannel>> ends;
    };

    // The client that has waited longest, waiting for one until `deadline`
    // (a deadline already past: only one that is there) or a Cancel.
    // `owners` is 1 or 2. A client that came and went before it was taken is
    // taken too: its end shows the end of its data.
    virtual Taken Take(PipeChannel::Clock::time_point deadline, unsigned owners) = 0;

    // Ends the Take that waits, or else the next one that would wait.
    virtual void Cancel() = 0;

    // Signalled (readable) while a client waits to be taken: Take clears it
    // when it takes the last one. Else only until the next Take, when
    // another user's client came (POSIX) or a thread that took clients
    // ended (Windows). The queue keeps it.
    virtual Waitable Ready() const = 0;

protected:
    PipeClientQueue() = default;
};

} // namespace Orvane::Platform
