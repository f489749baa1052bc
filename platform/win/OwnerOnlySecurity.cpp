/*
 * Builds security attributes whose one access entry grants read and write to the user the process
 * runs as. The attributes point at the descriptor and the descriptor points into the `acl` buffer,
 * so all three must stay in place while in use; `ready` becomes true only once every step has
 * succeeded.
 */
#include "OrvanePlatform/OwnerOnlySecurity.h"

namespace Orvane::Platform {

OwnerOnlySecurity::OwnerOnlySecurity() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return;
    DWORD size = 0;
    // With no buffer this call only reports the size needed.
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    if (size == 0) {
        // CloseHandle may change the last error, so it is saved first.
        const DWORD error = GetLastError();
        CloseHandle(token);
        SetLastError(error);
        return;
    }
    tokenUser.resize(size);
    const BOOL haveUser = GetTokenInformation(token, TokenUser, tokenUser.data(), size, &size);
    const DWORD tokenError = GetLastError();
    CloseHandle(token);
    if (!haveUser) {
        SetLastError(tokenError);
        return;
    }
    PSID user = reinterpret_cast<TOKEN_USER*>(tokenUser.data())->User.Sid;

    // Room for the ACL header and one ACE ending in the SID; the ACE's own
    // SidStart field overlaps the SID's first DWORD.
    acl.resize(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + GetLengthSid(user));
    PACL list = reinterpret_cast<PACL>(acl.data());
    if (!InitializeAcl(list, static_cast<DWORD>(acl.size()), ACL_REVISION) ||
        !AddAccessAllowedAce(list, ACL_REVISION, GENERIC_READ | GENERIC_WRITE, user) ||
        !InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) ||
        !SetSecurityDescriptorDacl(&descriptor, TRUE, list, FALSE))
        return;
    attributes.nLength = sizeof attributes;
    attributes.lpSecurityDescriptor = &descriptor;
    attributes.bInheritHandle = FALSE;
    ready = true;
}

} // namespace Orvane::Platform
