// The few Win32 calls that still stand for the system on POSIX: handles
// (CloseHandle, GetStdHandle, GetFileType) and the per-thread last error,
// with the Win32 codes the pipe code reports on every platform. Named pipes
// and transfers do not go through here: a named pipe's end is opened, and a
// handle's stream moved, by the POSIX backend of PipeChannel
// (OrvanePlatform/PipeChannel.h), with nonblocking calls and poll.
//
// Everything here is internal to the library: the functions are hidden and
// live in the global namespace so that the code that makes pipes reads the
// same on every platform. Include OrvanePlatform/Win32.h rather than this
// file.
//
// Contract (where it differs from, or pins down, the Windows behaviour):
//
// Handles. A HANDLE is an entry of a process-wide table with a generation
// count; it is never dereferenced. A closed or never-valid handle fails with
// ERROR_INVALID_HANDLE, closing twice is harmless, and a reused slot never
// makes an old handle value valid again. CloseHandle of an object that
// another thread is using is safe: the user holds the object. Descriptors
// are closed when the last user lets go of the object, normally inside
// CloseHandle.
//
// Standard handles. GetStdHandle wraps descriptor 0, 1 or 2 (the same handle
// on every call while it is open) and returns null when that descriptor is
// closed. Closing the handle closes the descriptor.
//
// GetLastError is per thread. Functions set it only when they fail.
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
typedef const wchar_t* LPCWSTR;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1)))

inline constexpr DWORD STD_INPUT_HANDLE = static_cast<DWORD>(-10);
inline constexpr DWORD STD_OUTPUT_HANDLE = static_cast<DWORD>(-11);
inline constexpr DWORD STD_ERROR_HANDLE = static_cast<DWORD>(-12);

inline constexpr DWORD FILE_TYPE_UNKNOWN = 0;
inline constexpr DWORD FILE_TYPE_DISK = 1;
inline constexpr DWORD FILE_TYPE_CHAR = 2;
inline constexpr DWORD FILE_TYPE_PIPE = 3;

inline constexpr DWORD ERROR_SUCCESS = 0;
inline constexpr DWORD ERROR_INVALID_FUNCTION = 1;
inline constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
inline constexpr DWORD ERROR_PATH_NOT_FOUND = 3;
inline constexpr DWORD ERROR_TOO_MANY_OPEN_FILES = 4;
inline constexpr DWORD ERROR_ACCESS_DENIED = 5;
inline constexpr DWORD ERROR_INVALID_HANDLE = 6;
inline constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr DWORD ERROR_INVALID_DATA = 13;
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
inline constexpr DWORD ERROR_TIMEOUT = 1460;

ORVANE_PLATFORM_API BOOL CloseHandle(HANDLE hObject);
ORVANE_PLATFORM_API DWORD GetLastError();
ORVANE_PLATFORM_API void SetLastError(DWORD dwErrCode);
ORVANE_PLATFORM_API HANDLE GetStdHandle(DWORD nStdHandle);
ORVANE_PLATFORM_API DWORD GetFileType(HANDLE hFile);
