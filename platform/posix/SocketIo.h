// Nonblocking transfers on a connected stream socket, with Windows codes.
#pragma once

#include <cstdint>

#include "IoResult.h"

namespace Orvane::Platform {

// End of data is ERROR_BROKEN_PIPE, as a Windows pipe whose writer has gone.
IoResult ReceiveNow(int fd, std::uint8_t* buffer, DWORD size);
// A reader that has gone is ERROR_NO_DATA; never raises SIGPIPE.
IoResult SendNow(int fd, const std::uint8_t* data, DWORD size);

} // namespace Orvane::Platform
