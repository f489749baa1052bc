// The server end of a named pipe: a listening Unix socket that accepts one
// client of the same user, then serves it.
//
// One instance per name: the server holds a lock on the file beside its
// socket for as long as it lives, so a second server fails with
// ERROR_PIPE_BUSY, and the socket and lock file left by a dead server (whose
// lock the kernel released) are removed and made anew. Once it has its client the server stops listening,
// so later clients are refused (ERROR_PIPE_BUSY on their side). Closing the
// server end removes the socket and lock files, and so does a Create
// that fails after taking the lock. Both files are reached through the
// checked folder's descriptor (PrivateFolder). The client is there once its
// offer of pipes has come in and been answered (PipeTransport.h).
#pragma once

#include <sys/types.h>

#include <atomic>
#include <memory>
#include <mutex>

#include "PipeNames.h"
#include "PipeTransport.h"
#include "PrivateFolder.h"
#include "StreamObject.h"
#include "UniqueFd.h"

namespace Orvane::Platform {

class PipeServer final : public StreamObject {
public:
    // Null with *error set on failure (ERROR_PIPE_BUSY when a server lives),
    // and a text for the log in *refusal when the pipe folder is unsafe.
    static std::shared_ptr<PipeServer> Create(const PipePaths& paths, bool canRead, bool canWrite, DWORD* error,
                                              std::string* refusal);
    ~PipeServer() override;

    // Removes the socket and lock file that a dead server (one killed, say)
    // left for `paths`: only when its lock file is a regular file whose lock
    // is free, and holding that lock while they go, so that no server starts
    // on the name meanwhile. A live server's files, and anything else in
    // their place (a symbolic link is neither followed nor removed), stay.
    // True when it removed them.
    static bool RemoveLeftovers(const PrivateFolder& folder, const PipePaths& paths);

    // What every server of a name does first: prepares and checks the
    // folder, takes the name's lock (ERROR_PIPE_BUSY when a live server
    // holds it; a dead one's files go first), marks the lock file as a
    // server's that takes offers, and listens on the socket with room for
    // `backlog` (1 or more) clients. On failure nothing of the name is left.
    static DWORD Claim(const PipePaths& paths, int backlog, PrivateFolder* folder, UniqueFd* lock, UniqueFd* listener,
                       std::string* refusal);
    // Removes the socket and lock file of a name this process serves.
    static void RemoveFiles(const PrivateFolder& folder, const PipePaths& paths);
    // The next client of this user waiting on `listener`, in `*client`:
    // Done, WouldBlock when none waits, or Failed. Clients of other users
    // are hung up on and passed over.
    static IoResult AcceptOwnUser(int listener, UniqueFd* client);

    bool HasClient() const { return connected_.load(); }

    // Connect: accepts a waiting client. Read/Write: on the client; with no
    // client yet, one already waiting is accepted, else ERROR_PIPE_LISTENING.
    IoResult Attempt(OpKind kind, std::uint8_t* buffer, DWORD size) override;
    PollTarget PollTargetFor(OpKind kind) const override;
    bool ArmReads() override;
    DWORD FileType() const override { return FILE_TYPE_PIPE; }
    void OnHandleClosed() override;

private:
    PipeServer(const PipePaths& paths, PrivateFolder folder, UniqueFd lock, UniqueFd listener, bool canRead,
               bool canWrite);
    // Done when a client is there, WouldBlock when none waits.
    IoResult AcceptClient();
    // Once, and only in the process that created the server: a forked child
    // closing its copy must not take the parent's pipe away.
    void RemoveFiles();

    const PipePaths paths_;
    const pid_t creator_;
    PrivateFolder folder_;
    std::atomic<bool> filesRemoved_{false};
    UniqueFd lock_;
    UniqueFd listener_;
    std::mutex acceptMutex_;
    std::atomic<int> connection_{-1};          // set once, closed by the destructor
    std::unique_ptr<PipeTransport> transport_; // set once, before connected_
    std::atomic<bool> connected_{false};
};

} // namespace Orvane::Platform
