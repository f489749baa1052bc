#include "OrvanePlatform/OwnerOnlySecurity.h"

#include "OrvanePlatform/AccountSid.h"

namespace Orvane::Platform {

OwnerOnlySecurity::OwnerOnlySecurity() {
    if (const DWORD error = ProcessUserSid(GetCurrentProcess(), &userSid)) {
        SetLastError(error);
        return;
    }
    const PSID user = userSid.data();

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
