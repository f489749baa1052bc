// Who may use a server end, and which server a client end accepts: Windows
// only (the POSIX layer checks the peer's user itself, tested with the
// platform layer).
#if defined(_WIN32)

#include "Internal/PipeIo.h"
#include <OrvanePlatform/PipeHandles.h>
#include "support/LogCapture.h"
#include "support/PipeTestSupport.h"

#include <OrvanePlatform/PipeServerIdentity.h>
#include <OrvanePlatform/Win32.h>
// After <windows.h>, which they need.
#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <cstring>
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
        const HANDLE server = Orvane::Platform::CreatePipeServer(UniquePipeName("security"), openMode,
                                                                 static_cast<DWORD>(PipeIo::BufferSize));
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
    const HANDLE first =
        Orvane::Platform::CreatePipeServer(name, PIPE_ACCESS_INBOUND, static_cast<DWORD>(PipeIo::BufferSize));
    ASSERT_NE(first, INVALID_HANDLE_VALUE) << GetLastError();
    for (const DWORD openMode : {PIPE_ACCESS_INBOUND, PIPE_ACCESS_OUTBOUND}) {
        SCOPED_TRACE(openMode);
        const HANDLE second =
            Orvane::Platform::CreatePipeServer(name, openMode, static_cast<DWORD>(PipeIo::BufferSize));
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
    const HANDLE again =
        Orvane::Platform::CreatePipeServer(name, PIPE_ACCESS_OUTBOUND, static_cast<DWORD>(PipeIo::BufferSize));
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

// The real lookup finds the process that serves the pipe and its user: for
// a server in this process, this process and this user.
TEST(PipeSecurity, TheServersProcessAndAccountAreFound) {
    const std::string name = UniquePipeName("server-account");
    const HANDLE server =
        Orvane::Platform::CreatePipeServer(name, PIPE_ACCESS_INBOUND, static_cast<DWORD>(PipeIo::BufferSize));
    ASSERT_NE(server, INVALID_HANDLE_VALUE) << GetLastError();
    std::string refusal;
    const HANDLE client = Orvane::Platform::OpenPipeClient(name, GENERIC_WRITE, &refusal);
    ASSERT_NE(client, INVALID_HANDLE_VALUE) << GetLastError();
    Orvane::Platform::ServerAccount account;
    EXPECT_EQ(Orvane::Platform::LookUpServerAccount(client, &account), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(account.processId, GetCurrentProcessId());
    const std::vector<unsigned char> user = CurrentUser();
    ASSERT_FALSE(account.sid.empty());
    EXPECT_TRUE(EqualSid(account.sid.data(), reinterpret_cast<const TOKEN_USER*>(user.data())->User.Sid));
    CloseHandle(client);
    CloseHandle(server);
}

// What the lookup answers for the squatting server of each case: Wine runs
// every process as one user, so another account is forged.
struct Forged {
    DWORD error;
    ULONG processId;
    const char* sid; // null: none found
};
Forged forged;

DWORD ForgedLookup(HANDLE, Orvane::Platform::ServerAccount* account) {
    account->processId = forged.processId;
    if (forged.sid) {
        PSID sid = nullptr;
        if (!ConvertStringSidToSidA(forged.sid, &sid))
            return GetLastError();
        const auto* start = static_cast<const unsigned char*>(sid);
        account->sid.assign(start, start + GetLengthSid(sid));
        LocalFree(sid);
    }
    return forged.error;
}

class ForgedServerAccount : public ::testing::Test {
protected:
    void SetUp() override { Orvane::Platform::ReplaceServerAccountLookup(&ForgedLookup); }
    void TearDown() override { Orvane::Platform::ReplaceServerAccountLookup(nullptr); }
};

// A client end whose server runs as another account, or as one this user
// may not read, is refused and closed before anything is written: the
// server sees its client gone at once. The log names the server's account.
TEST_F(ForgedServerAccount, AServerOfAnotherAccountIsRefused) {
    struct Case {
        Forged answer;
        DWORD expectedError;
        std::vector<std::string> logged; // parts of the refusal
    };
    const Case cases[] = {
        {{ERROR_SUCCESS, 4321, "S-1-5-21-1-2-3-1001"},
         ERROR_ACCESS_DENIED,
         {"its server runs as S-1-5-21-1-2-3-1001, not as "}},
        // Named where the machine knows the account (the name's language
        // is the system's).
        {{ERROR_SUCCESS, 4321, "S-1-5-18"}, ERROR_ACCESS_DENIED, {"its server runs as ", "\\", " (S-1-5-18), not as "}},
        // The other user's token is closed to this one: the pipe's owner
        // tells whose it is.
        {{ERROR_ACCESS_DENIED, 4321, nullptr},
         ERROR_ACCESS_DENIED,
         {"its server runs as an account this user may not read (process 4321, error 5; the pipe's owner: "}},
        // No server process found at all.
        {{ERROR_INVALID_HANDLE, 0, nullptr},
         ERROR_INVALID_HANDLE,
         {"its server runs as an account this user may not read (error 6; the pipe's owner: "}},
    };
    const std::vector<unsigned char> user = CurrentUser();
    char* ownSid = nullptr;
    ASSERT_TRUE(ConvertSidToStringSidA(reinterpret_cast<const TOKEN_USER*>(user.data())->User.Sid, &ownSid));
    const std::string self = std::string("(") + ownSid + ").";
    LocalFree(ownSid);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.logged.front());
        forged = c.answer;
        const std::string name = UniquePipeName("squatted");
        const HANDLE server = CreateNamedPipeA(name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED,
                                               PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr);
        ASSERT_NE(server, INVALID_HANDLE_VALUE) << GetLastError();

        LogCapture log;
        EXPECT_THROW(DataOutputPipe::Create(name, false), IOException);
        const auto refusal = log.Matching("The pipe " + name + " is refused: its server runs as ");
        ASSERT_EQ(refusal.size(), 1u);
        const std::string& message = refusal[0].message;
        for (const std::string& part : c.logged)
            EXPECT_NE(message.find(part), std::string::npos) << message;
        // Ends with this user, named as the server is.
        ASSERT_GT(message.size(), self.size());
        EXPECT_EQ(message.compare(message.size() - self.size(), self.size(), self), 0) << message;
        EXPECT_EQ(refusal[0].severity, google::GLOG_ERROR);
        EXPECT_EQ(
            log.Matching("Error " + std::to_string(c.expectedError) + " while opening the pipe " + name + ".").size(),
            1u);

        // The refused clients let go of the pipe: no one is connected.
        DWORD available = 0;
        SetLastError(0);
        EXPECT_FALSE(PeekNamedPipe(server, nullptr, 0, nullptr, &available, nullptr));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BROKEN_PIPE));
        CloseHandle(server);
    }
}

} // namespace

#endif
