#pragma once

// Why a pipe failed or ended, for callers that act on it: the exceptions
// carry no system code (the log line before the throw has it), so the code
// of a pipe's failure is also kept for its thread, and each pipe tells why
// its data ended.

#include <OrvaneIO/Export.h>

#include <cstdint>

namespace Orvane {
namespace Core {

// A system error code of a pipe, in Windows numbering on every platform: the
// number the library's log line shows ("Error 2 while opening the pipe
// ..."). The ones a caller acts on when a pipe cannot be created or opened:
//   2   ERROR_FILE_NOT_FOUND  no server has created the pipe (yet): retry
//   231 ERROR_PIPE_BUSY       another server has the name, or the server
//                             already has its client: retry
//   5   ERROR_ACCESS_DENIED   the pipe's server or folder belongs to another
//                             user, or the pipe folder is unsafe: give up
//   123 ERROR_INVALID_NAME    not a name a pipe can have, or one read as
//                             UTF-8 (PipeName.h) that is not UTF-8: give up
struct PipeError {
    // 0 when no pipe has failed on the thread.
    std::uint32_t code = 0;
    // "ERROR_FILE_NOT_FOUND"; "" for 0 and for a code the library does not
    // name. Static text.
    const char* name = "";
    // What the code means for a pipe, in a few words ("no server has
    // created the pipe"). Static text; "" for 0.
    const char* text = "";
};

// The last pipe failure on the calling thread: the code of the library's
// last ERROR line with a system code about a pipe (a pipe that could not be
// created or opened, a connect, transfer or close that failed), recorded
// where that line is written, so an IOException thrown by a pipe (a
// DataInputPipe, DataOutputPipe, DataInputOutputPipe or standard stream)
// comes with its code here. Left as it is by calls that succeed and by the
// expected ends of a pipe's data (see PipeEnding); each thread has its own.
ORVANEIO_API PipeError GetLastPipeError();

// The name and text of any code, as GetLastPipeError gives them.
ORVANEIO_API PipeError DescribePipeError(std::uint32_t code);

// Why a pipe's data ended, which a Read or ReadRaw cannot tell apart (a
// short count, 0, or false in each case); asked of a pipe with its class's
// EndingOf. Once ended, it stays so.
enum class PipeEnding {
    None,      // not ended (a failure thrown as IOException leaves it so)
    EndOfData, // the writer closed its end, after its last byte
    Broken,    // the peer went while data was still to be written to it, or
               // the pipe ended otherwise (no client on a server end, a
               // message longer than the read, the handle closed under it)
    Cancelled, // a Cancel ended a transfer that waited
};

} // namespace Core
} // namespace Orvane
