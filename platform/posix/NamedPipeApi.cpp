// CreateNamedPipeA and CreateFileA: the two ends of a named pipe.
#include <memory>

#include "ErrorCodes.h"
#include "HandleTable.h"
#include "PipeClient.h"
#include "PipeNames.h"
#include "PipeServer.h"
#include "PrivateFolder.h"

using namespace Orvane::Platform;

namespace {

HANDLE Failed(DWORD error) {
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
}

// Insert reports a full table as null with the last error set; callers of the two functions below
// test for INVALID_HANDLE_VALUE, so null is translated.
HANDLE Register(std::shared_ptr<StreamObject> stream) {
    HANDLE handle = HandleTable::Instance().Insert(std::move(stream));
    return handle ? handle : INVALID_HANDLE_VALUE;
}

} // namespace

HANDLE CreateNamedPipeA(LPCSTR lpName, DWORD dwOpenMode, DWORD dwPipeMode, DWORD nMaxInstances, DWORD, DWORD, DWORD,
                        LPSECURITY_ATTRIBUTES) {
    SetPipeRefusal(std::string());
    if (!lpName)
        return Failed(ERROR_INVALID_PARAMETER);
    // Keeps the two direction bits and drops other open flags. Directions are named from the
    // server's side: PIPE_ACCESS_INBOUND alone makes a server that can only read.
    const DWORD access = dwOpenMode & PIPE_ACCESS_DUPLEX;
    // Counts out of range are invalid; 2 up to PIPE_UNLIMITED_INSTANCES are valid on Windows but
    // end as ERROR_NOT_SUPPORTED below.
    if (access == 0 || nMaxInstances == 0 || nMaxInstances > PIPE_UNLIMITED_INSTANCES)
        return Failed(ERROR_INVALID_PARAMETER);
    // One instance in byte mode is what the sockets give; buffer sizes and
    // the default time-out have no counterpart and are ignored.
    if (nMaxInstances != 1 || (dwPipeMode & (PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_NOWAIT)))
        return Failed(ERROR_NOT_SUPPORTED);
    PipePaths paths;
    DWORD error = ResolvePipePaths(lpName, &paths);
    if (error != ERROR_SUCCESS)
        return Failed(error);
    std::shared_ptr<PipeServer> server =
        PipeServer::Create(paths, (access & PIPE_ACCESS_INBOUND) != 0, (access & PIPE_ACCESS_OUTBOUND) != 0, &error);
    if (!server)
        return Failed(error);
    return Register(std::move(server));
}

HANDLE CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD, LPSECURITY_ATTRIBUTES, DWORD dwCreationDisposition,
                   DWORD, HANDLE) {
    // Only pipes are opened through here; files have their own streams.
    SetPipeRefusal(std::string());
    if (!lpFileName)
        return Failed(ERROR_INVALID_PARAMETER);
    PipePaths paths;
    // The name is resolved before the disposition is looked at, so an error in the name wins when
    // both are wrong.
    DWORD error = ResolvePipePaths(lpFileName, &paths);
    if (error != ERROR_SUCCESS)
        return Failed(error);
    if (dwCreationDisposition != OPEN_EXISTING)
        return Failed(ERROR_INVALID_PARAMETER);
    // Only the two generic access bits count. With neither set the connection is still made, but
    // the stream is created with reading and writing both off.
    std::shared_ptr<PipeClient> client = PipeClient::Connect(paths, (dwDesiredAccess & GENERIC_READ) != 0,
                                                             (dwDesiredAccess & GENERIC_WRITE) != 0, &error);
    if (!client)
        return Failed(error);
    return Register(std::move(client));
}
