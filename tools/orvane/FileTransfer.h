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
#include "SystemTools.h"

#include <OrvaneIO/IDataInput.h>
#include <OrvaneIO/IDataOutput.h>

#include <boost/intrusive_ptr.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace Orvane::Tool {

struct TransferReport {
    bool intact = false;
    std::uint64_t bytes = 0;
    std::uint32_t crc = 0;
    double seconds = 0;
    std::string problem; // when not intact
};

// The file to send, opened before any pipe so that a wrong path fails at
// once. Failure when it cannot be read.
boost::intrusive_ptr<Core::IDataInput> OpenFileToSend(const std::string& path);

// The file being received: written to a part file of the tool's own beside
// its destination from the first data on, put in place by Keep, removed
// when it goes without. Failure at once when the destination is a folder,
// something other than a regular file (a device, a FIFO, a socket, or a
// link to one), its folder is missing (nothing is created but the file),
// or no file can be created there. A link to a regular file (or to nothing)
// is replaced, not followed.
class IncomingFile {
public:
    explicit IncomingFile(const std::string& destination);
    IncomingFile(const IncomingFile&) = delete;
    IncomingFile& operator=(const IncomingFile&) = delete;

    const std::string& Destination() const { return destination; }
    // False, with the reason in `problem`, when the bytes cannot be written.
    bool Write(const std::uint8_t* data, std::uint64_t size, std::string& problem);
    // Puts the file in place, with an existing destination's permissions;
    // false with `problem` set when it cannot be, or when something the
    // constructor would refuse has been put at the destination meanwhile.
    bool Keep(std::string& problem);

private:
    void Open();
    // Opens the part file unless it is open; false with `problem` set.
    bool Opened(std::string& problem);

    std::string destination;
    std::string folder;
    std::string stem;
    std::optional<PartFile> part;
};

// Sends `file`; the report says whether the receiver confirmed it.
TransferReport SendFile(MessageChannel& channel, Core::IDataInput& file, bool showProgress);

// Receives into `file`, and keeps it once it is complete and intact.
TransferReport ReceiveFile(MessageChannel& channel, IncomingFile& file, bool showProgress);

// "0x1a2b3c4d" as "1a2b3c4d".
std::string CrcText(std::uint32_t crc);

} // namespace Orvane::Tool
