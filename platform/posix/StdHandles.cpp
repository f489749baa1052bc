// GetStdHandle, GetFileType, and releasing a standard handle.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>

#include "ErrorCodes.h"
#include "HandleTable.h"
#include "StdStream.h"
#include "SysCall.h"
#include "OrvanePlatform/StdHandles.h"

using namespace Orvane::Platform;

namespace {

// One handle per standard descriptor while it stays open, as on Windows.
std::mutex stdMutex;
HANDLE stdHandles[3] = {nullptr, nullptr, nullptr};

int DescriptorOf(DWORD nStdHandle) {
    switch (nStdHandle) {
    case STD_INPUT_HANDLE:
        return 0;
    case STD_OUTPUT_HANDLE:
        return 1;
    case STD_ERROR_HANDLE:
        return 2;
    default:
        return -1;
    }
}

// Puts /dev/null on `fd` in one step: the descriptor is never free, so no
// open() elsewhere can take its number in between.
bool PointAtNull(int fd) {
    const int null = RetryOnSignal([] { return ::open("/dev/null", O_RDWR | O_CLOEXEC); });
    if (null < 0)
        return false;
    const int done = RetryOnSignal([&] { return ::dup2(null, fd); });
    ::close(null);
    return done == fd;
}

} // namespace

HANDLE GetStdHandle(DWORD nStdHandle) {
    const int fd = DescriptorOf(nStdHandle);
    if (fd < 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return INVALID_HANDLE_VALUE;
    }
    std::lock_guard<std::mutex> lock(stdMutex);
    HandleTable& table = HandleTable::Instance();
    if (stdHandles[fd] && table.Lookup(stdHandles[fd]))
        return stdHandles[fd];
    std::shared_ptr<StdStream> stream = StdStream::Open(fd);
    stdHandles[fd] = stream ? table.Insert(stream) : nullptr;
    // A full table must not close the process's descriptor.
    if (stream && !stdHandles[fd])
        stream->Detach();
    return stdHandles[fd];
}

DWORD GetFileType(HANDLE hFile) {
    std::shared_ptr<StreamObject> stream = HandleTable::Instance().LookupAs<StreamObject>(hFile);
    if (!stream) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FILE_TYPE_UNKNOWN;
    }
    return stream->FileType();
}

void Orvane::Platform::ReleaseStdHandle(DWORD slot, HANDLE handle) {
    const int fd = DescriptorOf(slot);
    if (fd == 1)
        std::fflush(stdout);
    {
        std::lock_guard<std::mutex> lock(stdMutex);
        std::shared_ptr<StdStream> stream =
            std::dynamic_pointer_cast<StdStream>(HandleTable::Instance().LookupAs<StreamObject>(handle));
        // The descriptor stays open on /dev/null and the handle lets go of
        // it; closing the handle then only ends its pending operations.
        // Without /dev/null the descriptor is closed, as before.
        if (stream && fd >= 0 && stream->Descriptor() == fd && PointAtNull(fd))
            stream->Detach();
    }
    CloseHandle(handle);
}

bool Orvane::Platform::HasSharedFilePointer(HANDLE) {
    return false;
}

BOOL Orvane::Platform::ReadSharedFile(HANDLE, void*, DWORD, DWORD*) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
}

BOOL Orvane::Platform::WriteSharedFile(HANDLE, const void*, DWORD, DWORD*) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
}
