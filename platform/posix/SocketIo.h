// Nonblocking transfers on a connected stream socket, with Windows codes.
#pragma once

#include <cstdint>

#include "IoResult.h"

namespace Orvane::Platform {

// End of data is ERROR_BROKEN_PIPE, as a Windows pipe whose writer has gone.
IoResult ReceiveNow(int fd, std::uint8_t* buffer, DWORD size);
// A read of 0 bytes from a pipe (`isSocket` false) or a stream socket, as
// Windows gives it: it waits until data is there, then completes with 0 and
// leaves the data; at the end of data it fails with ERROR_BROKEN_PIPE.
IoResult ReceiveNothingNow(int fd, bool isSocket);
// A reader that has gone is ERROR_NO_DATA; never raises SIGPIPE.
IoResult SendNow(int fd, const std::uint8_t* data, DWORD size);

} // namespace Orvane::Platform
