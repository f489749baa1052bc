// Security attributes that let only the creating user in (Windows only).
#pragma once

#ifdef _WIN32

#include "OrvanePlatform/Win32.h"

#include <vector>

namespace Orvane::Platform {

// A security descriptor whose DACL has a single ACE: GENERIC_READ and
// GENERIC_WRITE for the user of the process token. Given to a pipe's server
// end, it keeps every other user from opening the pipe, from creating an
// instance of the same name, and so from reading what the server writes.
// (The default DACL lets everyone read.)
class OwnerOnlySecurity {
public:
    OwnerOnlySecurity();
    OwnerOnlySecurity(const OwnerOnlySecurity&) = delete;
    OwnerOnlySecurity& operator=(const OwnerOnlySecurity&) = delete;

    // Null when the descriptor could not be built; the thread's last error
    // then tells why. Valid while this object lives.
    SECURITY_ATTRIBUTES* Attributes() { return ready ? &attributes : nullptr; }

private:
    std::vector<unsigned char> userSid;
    std::vector<unsigned char> acl;
    SECURITY_DESCRIPTOR descriptor{};
    SECURITY_ATTRIBUTES attributes{};
    bool ready = false;
};

} // namespace Orvane::Platform

#endif
