/*
 * Accepts a named pipe only when its server runs under the same account as this process.
 * CheckPipeServer reads this process's SID, asks the current lookup for the server's process and
 * SID, and compares the two; a SID that cannot be read is a refusal too, with a text that says
 * why. The lookup is an atomic function pointer, which ReplaceServerAccountLookup swaps.
 */
#include "OrvanePlatform/PipeServerIdentity.h"

#include "OrvanePlatform/AccountSid.h"

// After <windows.h>, which it needs.
#include <aclapi.h>

#include <atomic>

namespace Orvane::Platform {
namespace {

// Not null at any time: ReplaceServerAccountLookup turns null into the default, so CheckPipeServer
// calls it untested.
std::atomic<ServerAccountLookup> lookup{&LookUpServerAccount};

// Who owns the pipe object, for a refusal whose server's token is closed to
// this user: the creator's account, unless the creator chose another owner
// (which takes a privilege).
std::string DescribeOwner(HANDLE pipe) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(pipe, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                        &descriptor) != ERROR_SUCCESS)
        return "unknown";
    const std::string text = owner ? DescribeAccount(owner) : "none given";
    // The owner SID lies inside the descriptor, so the text is made before this frees both.
    LocalFree(descriptor);
    return text;
}

} // namespace

// The process id is stored first, so a refusal can still name the process when opening it or
// reading its SID fails.
DWORD LookUpServerAccount(HANDLE pipe, ServerAccount* account) {
    if (!GetNamedPipeServerProcessId(pipe, &account->processId))
        return GetLastError();
    const HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, account->processId);
    if (!process)
        return GetLastError();
    const DWORD error = ProcessUserSid(process, &account->sid);
    CloseHandle(process);
    return error;
}

DWORD CheckPipeServer(HANDLE pipe, const std::string& name, std::string* refusal) {
    std::vector<unsigned char> self;
    if (const DWORD error = ProcessUserSid(GetCurrentProcess(), &self)) {
        *refusal = "The pipe " + name + " is refused: this process's own account cannot be read (error " +
                   std::to_string(error) + ").";
        return error;
    }
    ServerAccount server;
    const DWORD error = lookup.load()(pipe, &server);
    if (error == ERROR_SUCCESS && !server.sid.empty() && EqualSid(server.sid.data(), self.data()))
        return ERROR_SUCCESS;
    std::string whose;
    if (error == ERROR_SUCCESS && !server.sid.empty()) {
        whose = DescribeAccount(server.sid.data());
    } else {
        whose = "an account this user may not read (";
        if (server.processId != 0)
            whose += "process " + std::to_string(server.processId) + ", ";
        whose += "error " + std::to_string(error) + "; the pipe's owner: " + DescribeOwner(pipe) + ")";
    }
    *refusal = "The pipe " + name + " is refused: its server runs as " + whose + ", not as " +
               DescribeAccount(self.data()) + ".";
    // An account that was read but differs comes with ERROR_SUCCESS, which must not reach the
    // caller as acceptance.
    return error == ERROR_SUCCESS ? ERROR_ACCESS_DENIED : error;
}

ServerAccountLookup ReplaceServerAccountLookup(ServerAccountLookup replacement) {
    return lookup.exchange(replacement ? replacement : &LookUpServerAccount);
}

} // namespace Orvane::Platform
