// The subset of the Win32 API that the pipe code uses, for POSIX systems.
//
// Everything here is internal to the library: the functions are hidden and
// live in the global namespace so that the pipe code reads the same on every
// platform. Include OrvanePlatform/Win32.h rather than this file.
//
// Contract (where it differs from, or pins down, the Windows behaviour):
//
// Handles. A HANDLE is an entry of a process-wide table with a generation
// count; it is never dereferenced. A closed or never-valid handle fails with
// ERROR_INVALID_HANDLE, closing twice is harmless, and a reused slot never
// makes an old handle value valid again. CloseHandle of an object that
// another thread is waiting on is safe: the wait holds the object, and every
// overlapped operation still pending on a closed stream completes with
// ERROR_OPERATION_ABORTED (its event is set). Descriptors are closed when the
// last user lets go of the object, normally inside CloseHandle.
//
// Named pipes. "\\.\pipe\X" (prefix compared case-insensitively) is a Unix
// stream socket in a private per-user folder; see Orvane::Platform::
// PipeSocketPath and platform/README.md for the mapping. Byte mode, one
// instance: nMaxInstances must be 1, PIPE_TYPE_MESSAGE is not supported
// (ERROR_NOT_SUPPORTED), buffer sizes and time-out are accepted and ignored.
// A second server on a live name, and a second client of a pipe that already
// has one, fail with ERROR_PIPE_BUSY; a missing pipe with ERROR_FILE_NOT_FOUND.
// The server accepts only clients of its own user. Descriptors are close-on-
// exec, like Windows handles created without inheritable security attributes.
//
// Overlapped transfers. ReadFile, WriteFile and ConnectNamedPipe first try
// the nonblocking system call. When it completes, the call returns TRUE (or
// ERROR_PIPE_CONNECTED for a client that came first), the result is stored
// under the OVERLAPPED and its event is set in user space. When it would
// block, the call fails with ERROR_IO_PENDING and nothing has been moved yet:
// the transfer is carried out later, by WaitForMultipleObjects on the
// OVERLAPPED's event once the descriptor is ready, or by GetOverlappedResult.
// The buffer and OVERLAPPED must therefore stay valid until the operation
// completes or is cancelled, exactly as on Windows. GetOverlappedResult
// without waiting returns the stored result, or tries the transfer once and
// reports ERROR_IO_INCOMPLETE if it still cannot complete. A write completes
// only when all its bytes are sent. CancelIo abandons the calling thread's
// pending operations on the handle (they complete with
// ERROR_OPERATION_ABORTED); another thread's operations on the same handle
// are left alone. A transfer on a server end with no client, when none is
// waiting, fails with ERROR_PIPE_LISTENING; a client already waiting is
// accepted on the spot, as Windows connects it at open time.
//
// Codes. A read whose writer has gone: ERROR_BROKEN_PIPE, after every byte
// sent has been read. A write whose reader has gone: ERROR_NO_DATA. No
// transfer raises SIGPIPE, whatever the process does with it meanwhile, nor
// takes one the application raised, and the process's signal dispositions
// are never changed. A read at the end of a regular file or terminal succeeds with 0
// bytes. Zero-byte transfers complete at once.
//
// Standard handles. GetStdHandle wraps descriptor 0, 1 or 2 (the same handle
// on every call while it is open) and returns null when that descriptor is
// closed. Closing the handle closes the descriptor.
//
// Events. Only unnamed manual-reset events. WaitForMultipleObjects supports
// waiting for any one of up to MAXIMUM_WAIT_OBJECTS events (bWaitAll must be
// FALSE); with no time-out it blocks in poll() without polling loops.
// An event used in overlapped transfers should be waited on by one thread at
// a time (the one that drives the transfer), as the pipe code does.
//
// GetLastError is per thread. Functions set it only when they fail (and
// ERROR_IO_PENDING / ERROR_PIPE_CONNECTED where Windows does).
#pragma once

#include <cstdint>

#define ORVANE_PLATFORM_API __attribute__((visibility("hidden")))

typedef void* HANDLE;
typedef void* PVOID;
typedef void* LPVOID;
typedef const void* LPCVOID;
typedef int BOOL;
typedef std::uint32_t DWORD;
typedef DWORD* LPDWORD;
typedef std::uintptr_t ULONG_PTR;
typedef std::intptr_t LONG_PTR;
typedef const char* LPCSTR;
typedef const wchar_t* LPCWSTR;

struct SECURITY_ATTRIBUTES {
    DWORD nLength;
    LPVOID lpSecurityDescriptor;
    BOOL bInheritHandle;
};
typedef SECURITY_ATTRIBUTES* LPSECURITY_ATTRIBUTES;

struct OVERLAPPED {
    ULONG_PTR Internal;     // the backend's: pending or finished, and the error
    ULONG_PTR InternalHigh; // the count of a finished operation
    union {
        struct {
            DWORD Offset;
            DWORD OffsetHigh;
        };
        PVOID Pointer;
    };
    HANDLE hEvent;
};
typedef OVERLAPPED* LPOVERLAPPED;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1)))

inline constexpr DWORD INFINITE = 0xFFFFFFFF;
inline constexpr DWORD WAIT_OBJECT_0 = 0;
inline constexpr DWORD WAIT_TIMEOUT = 258;
inline constexpr DWORD WAIT_FAILED = 0xFFFFFFFF;
inline constexpr DWORD MAXIMUM_WAIT_OBJECTS = 64;

inline constexpr DWORD STD_INPUT_HANDLE = static_cast<DWORD>(-10);
inline constexpr DWORD STD_OUTPUT_HANDLE = static_cast<DWORD>(-11);
inline constexpr DWORD STD_ERROR_HANDLE = static_cast<DWORD>(-12);

inline constexpr DWORD FILE_TYPE_UNKNOWN = 0;
inline constexpr DWORD FILE_TYPE_DISK = 1;
inline constexpr DWORD FILE_TYPE_CHAR = 2;
inline constexpr DWORD FILE_TYPE_PIPE = 3;

inline constexpr DWORD PIPE_ACCESS_INBOUND = 0x00000001;
inline constexpr DWORD PIPE_ACCESS_OUTBOUND = 0x00000002;
inline constexpr DWORD PIPE_ACCESS_DUPLEX = 0x00000003;
inline constexpr DWORD FILE_FLAG_OVERLAPPED = 0x40000000;
inline constexpr DWORD FILE_FLAG_FIRST_PIPE_INSTANCE = 0x00080000;
// CreateFileA's impersonation limits: accepted and ignored, a socket's peer
// cannot act as the client.
inline constexpr DWORD SECURITY_SQOS_PRESENT = 0x00100000;
inline constexpr DWORD SECURITY_IDENTIFICATION = 0x00010000;
inline constexpr DWORD PIPE_TYPE_BYTE = 0x00000000;
inline constexpr DWORD PIPE_TYPE_MESSAGE = 0x00000004;
inline constexpr DWORD PIPE_READMODE_BYTE = 0x00000000;
inline constexpr DWORD PIPE_READMODE_MESSAGE = 0x00000002;
inline constexpr DWORD PIPE_WAIT = 0x00000000;
inline constexpr DWORD PIPE_NOWAIT = 0x00000001;
// Accepted and always in force: a Unix socket has no remote clients.
inline constexpr DWORD PIPE_REJECT_REMOTE_CLIENTS = 0x00000008;
inline constexpr DWORD PIPE_UNLIMITED_INSTANCES = 255;

inline constexpr DWORD GENERIC_READ = 0x80000000;
inline constexpr DWORD GENERIC_WRITE = 0x40000000;
inline constexpr DWORD OPEN_EXISTING = 3;

inline constexpr DWORD ERROR_SUCCESS = 0;
inline constexpr DWORD ERROR_INVALID_FUNCTION = 1;
inline constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
inline constexpr DWORD ERROR_PATH_NOT_FOUND = 3;
inline constexpr DWORD ERROR_TOO_MANY_OPEN_FILES = 4;
inline constexpr DWORD ERROR_ACCESS_DENIED = 5;
inline constexpr DWORD ERROR_INVALID_HANDLE = 6;
inline constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr DWORD ERROR_GEN_FAILURE = 31;
inline constexpr DWORD ERROR_HANDLE_EOF = 38;
inline constexpr DWORD ERROR_NOT_SUPPORTED = 50;
inline constexpr DWORD ERROR_INVALID_PARAMETER = 87;
inline constexpr DWORD ERROR_BROKEN_PIPE = 109;
inline constexpr DWORD ERROR_DISK_FULL = 112;
inline constexpr DWORD ERROR_INVALID_NAME = 123;
inline constexpr DWORD ERROR_ALREADY_EXISTS = 183;
inline constexpr DWORD ERROR_FILENAME_EXCED_RANGE = 206;
inline constexpr DWORD ERROR_PIPE_BUSY = 231;
inline constexpr DWORD ERROR_NO_DATA = 232;
inline constexpr DWORD ERROR_PIPE_NOT_CONNECTED = 233;
inline constexpr DWORD ERROR_MORE_DATA = 234;
inline constexpr DWORD ERROR_PIPE_CONNECTED = 535;
inline constexpr DWORD ERROR_PIPE_LISTENING = 536;
inline constexpr DWORD ERROR_OPERATION_ABORTED = 995;
inline constexpr DWORD ERROR_IO_INCOMPLETE = 996;
inline constexpr DWORD ERROR_IO_PENDING = 997;
inline constexpr DWORD ERROR_IO_DEVICE = 1117;

ORVANE_PLATFORM_API HANDLE CreateNamedPipeA(LPCSTR lpName, DWORD dwOpenMode, DWORD dwPipeMode, DWORD nMaxInstances,
                                            DWORD nOutBufferSize, DWORD nInBufferSize, DWORD nDefaultTimeOut,
                                            LPSECURITY_ATTRIBUTES lpSecurityAttributes);
ORVANE_PLATFORM_API HANDLE CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                                       LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                                       DWORD dwFlagsAndAttributes, HANDLE hTemplateFile);
ORVANE_PLATFORM_API BOOL ConnectNamedPipe(HANDLE hNamedPipe, LPOVERLAPPED lpOverlapped);
ORVANE_PLATFORM_API BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead,
                                  LPDWORD lpNumberOfBytesRead, LPOVERLAPPED lpOverlapped);
ORVANE_PLATFORM_API BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
                                   LPDWORD lpNumberOfBytesWritten, LPOVERLAPPED lpOverlapped);
ORVANE_PLATFORM_API BOOL GetOverlappedResult(HANDLE hFile, LPOVERLAPPED lpOverlapped,
                                             LPDWORD lpNumberOfBytesTransferred, BOOL bWait);
ORVANE_PLATFORM_API BOOL CancelIo(HANDLE hFile);
ORVANE_PLATFORM_API DWORD WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll,
                                                 DWORD dwMilliseconds);
ORVANE_PLATFORM_API HANDLE CreateEventW(LPSECURITY_ATTRIBUTES lpEventAttributes, BOOL bManualReset, BOOL bInitialState,
                                        LPCWSTR lpName);
ORVANE_PLATFORM_API BOOL SetEvent(HANDLE hEvent);
ORVANE_PLATFORM_API BOOL ResetEvent(HANDLE hEvent);
ORVANE_PLATFORM_API BOOL CloseHandle(HANDLE hObject);
ORVANE_PLATFORM_API DWORD GetLastError();
ORVANE_PLATFORM_API void SetLastError(DWORD dwErrCode);
ORVANE_PLATFORM_API HANDLE GetStdHandle(DWORD nStdHandle);
ORVANE_PLATFORM_API DWORD GetFileType(HANDLE hFile);
