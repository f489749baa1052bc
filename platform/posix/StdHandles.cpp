// GetStdHandle and GetFileType.
#include <mutex>

#include "ErrorCodes.h"
#include "HandleTable.h"
#include "StdStream.h"

using namespace Orvane::Platform;

namespace {

// One handle per standard descriptor while it stays open, as on Windows.
std::mutex stdMutex;
HANDLE stdHandles[3] = {nullptr, nullptr, nullptr};

}  // namespace

HANDLE GetStdHandle(DWORD nStdHandle) {
    int fd;
    switch (nStdHandle) {
        case STD_INPUT_HANDLE: fd = 0; break;
        case STD_OUTPUT_HANDLE: fd = 1; break;
        case STD_ERROR_HANDLE: fd = 2; break;
        default: SetLastError(ERROR_INVALID_HANDLE); return INVALID_HANDLE_VALUE;
    }
    std::lock_guard<std::mutex> lock(stdMutex);
    HandleTable& table = HandleTable::Instance();
    if (stdHandles[fd] && table.Lookup(stdHandles[fd])) return stdHandles[fd];
    std::shared_ptr<StdStream> stream = StdStream::Open(fd);
    stdHandles[fd] = stream ? table.Insert(stream) : nullptr;
    // A full table must not close the process's descriptor.
    if (stream && !stdHandles[fd]) stream->Detach();
    return stdHandles[fd];
}

DWORD GetFileType(HANDLE hFile) {
    std::shared_ptr<StreamObject> stream =
        HandleTable::Instance().LookupAs<StreamObject>(hFile, KernelObject::Kind::Stream);
    if (!stream) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FILE_TYPE_UNKNOWN;
    }
    return stream->FileType();
}
