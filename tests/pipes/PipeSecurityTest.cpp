// Who may use a server end: Windows only (the POSIX layer checks the peer's
// user itself, tested with the platform layer).
#if defined(_WIN32)

#include "Internal/PipeIo.h"
#include "support/PipeTestSupport.h"

#include <OrvanePlatform/Win32.h>
// After <windows.h>, which it needs.
#include <aclapi.h>

#include <gtest/gtest.h>

#include <vector>

using namespace Orvane::Core;
using namespace OrvaneTest;

namespace {

std::vector<unsigned char> CurrentUser() {
    HANDLE token = nullptr;
    EXPECT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> user(size);
    EXPECT_TRUE(GetTokenInformation(token, TokenUser, user.data(), size, &size));
    CloseHandle(token);
    return user;
}

// Every kind of server end gets a DACL with one ACE: read and write for the
// creating user, nothing for anyone else (no ACE for Everyone, as the
// default DACL has), and no right to change the DACL or the owner.
TEST(PipeSecurity, AServerEndAdmitsOnlyTheCreatingUser) {
    const std::vector<unsigned char> user = CurrentUser();
    const PSID userSid = reinterpret_cast<const TOKEN_USER*>(user.data())->User.Sid;
    for (const DWORD openMode : {PIPE_ACCESS_INBOUND, PIPE_ACCESS_OUTBOUND, PIPE_ACCESS_DUPLEX}) {
        SCOPED_TRACE(openMode);
        const HANDLE server = PipeIo::CreateServer(UniquePipeName("security"), openMode);
        ASSERT_NE(server, INVALID_HANDLE_VALUE) << GetLastError();
        PACL dacl = nullptr;
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        ASSERT_EQ(GetSecurityInfo(server, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                                  &descriptor),
                  static_cast<DWORD>(ERROR_SUCCESS));
        ASSERT_NE(dacl, nullptr) << "a null DACL admits everyone";
        EXPECT_EQ(dacl->AceCount, 1);
        void* ace = nullptr;
        ASSERT_TRUE(GetAce(dacl, 0, &ace));
        const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
        EXPECT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
        EXPECT_TRUE(EqualSid(const_cast<DWORD*>(&allowed->SidStart), userSid));
        // Stored as given or mapped to the file rights it stands for.
        const ACCESS_MASK mask = allowed->Mask;
        EXPECT_TRUE(mask == (GENERIC_READ | GENERIC_WRITE) || mask == (FILE_GENERIC_READ | FILE_GENERIC_WRITE))
            << std::hex << mask;
        EXPECT_EQ(mask & (WRITE_DAC | WRITE_OWNER | DELETE | GENERIC_ALL), 0u) << std::hex << mask;
        LocalFree(descriptor);
        CloseHandle(server);
    }
}

// A name already served cannot be taken over: a second server on it fails
// instead of becoming another instance that clients might reach first.
TEST(PipeSecurity, ASecondServerOnANameFails) {
    const std::string name = UniquePipeName("first-instance");
    const HANDLE first = PipeIo::CreateServer(name, PIPE_ACCESS_INBOUND);
    ASSERT_NE(first, INVALID_HANDLE_VALUE) << GetLastError();
    for (const DWORD openMode : {PIPE_ACCESS_INBOUND, PIPE_ACCESS_OUTBOUND}) {
        SCOPED_TRACE(openMode);
        const HANDLE second = PipeIo::CreateServer(name, openMode);
        const DWORD error = GetLastError();
        EXPECT_EQ(second, INVALID_HANDLE_VALUE);
        if (second != INVALID_HANDLE_VALUE)
            CloseHandle(second);
        // Access denied for the first-instance flag; a busy pipe when the
        // one-instance limit is checked first.
        EXPECT_TRUE(error == ERROR_ACCESS_DENIED || error == ERROR_PIPE_BUSY) << error;
    }
    CloseHandle(first);
    // Once the name is free again it can be served anew.
    const HANDLE again = PipeIo::CreateServer(name, PIPE_ACCESS_OUTBOUND);
    EXPECT_NE(again, INVALID_HANDLE_VALUE) << GetLastError();
    if (again != INVALID_HANDLE_VALUE)
        CloseHandle(again);
}

// The creating user's own clients still get in, through the library's ends.
TEST(PipeSecurity, TheCreatingUserConnects) {
    const std::string name = UniquePipeName("security-client");
    auto server = DataInputPipe::Create(name, true);
    auto client = DataOutputPipe::Create(name, false);
    auto writing = Async([&] { return WriteText(*client, "mine"); });
    EXPECT_EQ(ReadText(*server, 4), "mine");
    ASSERT_TRUE(Finishes(writing));
    EXPECT_EQ(writing.get(), 4u);
}

} // namespace

#endif
