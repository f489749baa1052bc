// Moving one file over a channel, and the receiver's confirmation.
//
// The sender's messages, each starting with a kind byte: 'H' and the file's
// size in decimal; 'D' and a piece of the file (up to 64 KiB); 'E' and the
// CRC-32 of the whole file as 8 hex digits; then the end of the stream. The
// receiver checks the size and the CRC and answers with one message, 'K'
// and "SIZE CRC" when all arrived intact, or 'X' and the reason, then ends
// its stream. The received file is written beside its destination and put
// in place only when it is complete, so a failed transfer leaves an
// existing file as it was.
#pragma once

#include "MessageChannel.h"

#include <cstdint>
#include <string>

namespace Orvane::Tool {

struct TransferReport {
    bool intact = false;
    std::uint64_t bytes = 0;
    std::uint32_t crc = 0;
    double seconds = 0;
    std::string problem;  // when not intact
};

// Sends `path`; the report says whether the receiver confirmed it.
TransferReport SendFile(MessageChannel& channel, const std::string& path, bool showProgress);

// Receives into `path`.
TransferReport ReceiveFile(MessageChannel& channel, const std::string& path, bool showProgress);

// "0x1a2b3c4d" as "1a2b3c4d".
std::string CrcText(std::uint32_t crc);

} // namespace Orvane::Tool
