#pragma once

// A pipe of the system's own, made and closed with its plain calls, for
// tests that hand the library handles it did not make.

#include <OrvaneIO/NativeHandle.h>

#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace OrvaneTest {

struct RawPipe {
    Orvane::Core::NativeHandle read = Orvane::Core::kNoNativeHandle;
    Orvane::Core::NativeHandle write = Orvane::Core::kNoNativeHandle;
};

// Neither end is inherited by a child unless it is handed over.
inline RawPipe MakeRawPipe() {
    RawPipe pipe;
#if defined(_WIN32)
    EXPECT_TRUE(CreatePipe(&pipe.read, &pipe.write, nullptr, 0));
#else
    int fds[2];
    EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
    pipe.read = fds[0];
    pipe.write = fds[1];
#endif
    return pipe;
}

inline bool IsOpen(Orvane::Core::NativeHandle handle) {
#if defined(_WIN32)
    DWORD flags = 0;
    return GetHandleInformation(handle, &flags) != 0;
#else
    return fcntl(handle, F_GETFD) >= 0;
#endif
}

inline void CloseNative(Orvane::Core::NativeHandle handle) {
#if defined(_WIN32)
    CloseHandle(handle);
#else
    close(handle);
#endif
}

} // namespace OrvaneTest
