// SHA-256, for socket names of pipe names too long to spell out.
#pragma once

#include <string>

namespace Orvane::Platform {

// Lower-case hexadecimal digest of `data` (64 characters).
std::string Sha256Hex(const std::string& data);

} // namespace Orvane::Platform
