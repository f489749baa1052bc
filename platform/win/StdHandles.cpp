// Releasing a standard handle: the slot and the C runtime's descriptor are
// moved to the null device, and the handle is closed unless another
// standard slot holds the same value.
#include "OrvanePlatform/StdHandles.h"

#include <fcntl.h>
#include <io.h>

#include <cstdint>
#include <cstdio>

namespace Orvane::Platform {

namespace {

const DWORD kSlots[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};

int DescriptorOf(DWORD slot) {
    for (int fd = 0; fd < 3; ++fd)
        if (kSlots[fd] == slot)
            return fd;
    return -1;
}

HANDLE RuntimeHandle(int fd) {
    return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

// True when the runtime's descriptor of a standard slot other than `fd`'s
// holds `handle`: a parent that passes one handle as standard output and
// standard error gives both descriptors the same value.
bool RuntimeHoldsElsewhere(int fd, HANDLE handle) {
    for (int other = 0; other < 3; ++other)
        if (other != fd && RuntimeHandle(other) == handle)
            return true;
    return false;
}

// Gives each other standard slot that holds `handle` a duplicate of it, so
// that closing `handle` leaves them open; false when a duplicate cannot be
// made (the slots then still hold `handle`). A slot whose runtime descriptor
// holds `handle` too is not moved: the handle stays open for the descriptor.
bool MoveOtherSlotsToDuplicates(int fd, HANDLE handle) {
    for (int other = 0; other < 3; ++other) {
        if (other == fd || GetStdHandle(kSlots[other]) != handle || RuntimeHandle(other) == handle)
            continue;
        HANDLE copy = nullptr;
        if (!DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS))
            return false;
        SetStdHandle(kSlots[other], copy);
    }
    return true;
}

// True when the runtime itself leaves `handle` open when descriptor `fd` is
// closed or replaced: standard output and standard error on one handle.
bool RuntimeKeepsForTheOther(int fd, HANDLE handle) {
    return (fd == 1 || fd == 2) && RuntimeHandle(3 - fd) == handle;
}

} // namespace

void ReleaseStdHandle(DWORD slot, HANDLE handle) {
    const int fd = DescriptorOf(slot);
    if (fd < 0) {
        CloseHandle(handle);
        return;
    }
    if (fd == 1)
        std::fflush(stdout);
    // Other slots that hold the handle get a duplicate of it; other runtime
    // descriptors keep the handle itself, which then stays open.
    const bool shared = !MoveOtherSlotsToDuplicates(fd, handle) || RuntimeHoldsElsewhere(fd, handle);
    const bool inSlot = GetStdHandle(slot) == handle;
    const bool inRuntime = RuntimeHandle(fd) == handle;
    HANDLE null = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (inRuntime && null != INVALID_HANDLE_VALUE) {
        const int nullFd = _open_osfhandle(reinterpret_cast<std::intptr_t>(null), fd == 0 ? _O_RDONLY : 0);
        if (nullFd >= 0) {
            // _dup2 closes the descriptor's old handle, except that the
            // runtime keeps one that standard output and standard error
            // share. For another descriptor that shares it (standard input)
            // the runtime offers no way to let go of the value without a
            // close: that close is refused by protecting the handle for the
            // moment.
            const bool protect = shared && !RuntimeKeepsForTheOther(fd, handle);
            if (protect)
                SetHandleInformation(handle, HANDLE_FLAG_PROTECT_FROM_CLOSE, HANDLE_FLAG_PROTECT_FROM_CLOSE);
            _dup2(nullFd, fd);
            if (protect)
                SetHandleInformation(handle, HANDLE_FLAG_PROTECT_FROM_CLOSE, 0);
            _close(nullFd);
            // The runtime sets the slot itself only for console programs.
            if (inSlot)
                SetStdHandle(slot, RuntimeHandle(fd));
            return;
        }
        CloseHandle(null);
        null = INVALID_HANDLE_VALUE;
    }
    // Without a null device the slot is cleared rather than left on a value
    // that may be reused; a null device put there is held for the rest of
    // the process.
    if (inSlot)
        SetStdHandle(slot, null != INVALID_HANDLE_VALUE ? null : nullptr);
    else if (null != INVALID_HANDLE_VALUE)
        CloseHandle(null);
    if (shared)
        return;
    if (inRuntime)
        _close(fd); // closes the handle with the descriptor
    else
        CloseHandle(handle);
}

bool HasSharedFilePointer(HANDLE handle) {
    if (GetFileType(handle) != FILE_TYPE_DISK)
        return false;
    // The file's mode says whether the system keeps a file pointer for it:
    // a handle opened with FILE_FLAG_OVERLAPPED has none.
    struct ModeInformation {
        ULONG mode;
    };
    struct StatusBlock {
        void* status;
        ULONG_PTR information;
    };
    using Query = LONG(WINAPI*)(HANDLE, StatusBlock*, void*, ULONG, int);
    constexpr int kFileModeInformation = 16;
    constexpr ULONG kSynchronousAlert = 0x10, kSynchronousNonAlert = 0x20;
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    const auto query =
        ntdll ? reinterpret_cast<Query>(reinterpret_cast<void (*)()>(GetProcAddress(ntdll, "NtQueryInformationFile")))
              : nullptr;
    StatusBlock status{};
    ModeInformation information{};
    if (!query || query(handle, &status, &information, sizeof information, kFileModeInformation) < 0)
        return false;
    return (information.mode & (kSynchronousAlert | kSynchronousNonAlert)) != 0;
}

} // namespace Orvane::Platform
