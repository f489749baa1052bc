// The client end of a named pipe: a connected Unix stream socket, and the
// pipes it offered the server (PipeTransport.h).
#pragma once

#include <memory>

#include "PipeNames.h"
#include "PipeTransport.h"
#include "StreamObject.h"
#include "UniqueFd.h"

namespace Orvane::Platform {

class PipeClient final : public StreamObject {
public:
    // Connects to the server of `paths`; null with *error set on failure:
    // ERROR_FILE_NOT_FOUND when no server lives, ERROR_PIPE_BUSY when it
    // already has a client, ERROR_ACCESS_DENIED when the folder is unsafe or
    // the server runs as another user, with a text for the log in *refusal.
    static std::shared_ptr<PipeClient> Connect(const PipePaths& paths, bool canRead, bool canWrite, DWORD* error,
                                               std::string* refusal);

    IoResult Attempt(OpKind kind, std::uint8_t* buffer, DWORD size) override;
    PollTarget PollTargetFor(OpKind kind) const override;
    bool ArmReads() override;
    DWORD FileType() const override { return FILE_TYPE_PIPE; }
    void OnHandleClosed() override;

private:
    PipeClient(UniqueFd fd, std::unique_ptr<PipeTransport> transport, bool canRead, bool canWrite);

    UniqueFd fd_;
    std::unique_ptr<PipeTransport> transport_; // holds fd_'s number: destroyed first
};

} // namespace Orvane::Platform
