/*
 * Keeps the code of the last recorded pipe failure and a count of failures, both per thread, and
 * turns codes into a name and a text through a fixed table. The pipe code writes through
 * RecordPipeError; GetLastPipeError describes what the calling thread last recorded.
 */
#include <OrvaneIO/PipeErrors.h>

#include "Internal/PipeErrorRecord.h"

namespace Orvane {
namespace Core {
namespace {

struct Described {
    std::uint32_t code;
    const char* name;
    const char* text;
};

// The codes the pipe code meets, on both platforms (the POSIX backend turns
// each errno into one of these).
const Described described[] = {
    {1, "ERROR_INVALID_FUNCTION", "the operation does not apply to this end"},
    {2, "ERROR_FILE_NOT_FOUND", "no server has created the pipe"},
    {3, "ERROR_PATH_NOT_FOUND", "the folder of the pipe does not exist"},
    {4, "ERROR_TOO_MANY_OPEN_FILES", "too many open files"},
    {5, "ERROR_ACCESS_DENIED",
     "access denied: the pipe's server or folder belongs to another user, the pipe folder is unsafe, or the end does "
     "not move data that way"},
    {6, "ERROR_INVALID_HANDLE", "the handle is not an open pipe or stream"},
    {8, "ERROR_NOT_ENOUGH_MEMORY", "not enough memory"},
    {31, "ERROR_GEN_FAILURE", "a system error without a closer code"},
    {38, "ERROR_HANDLE_EOF", "the end of the file"},
    {50, "ERROR_NOT_SUPPORTED", "not supported"},
    {87, "ERROR_INVALID_PARAMETER", "an invalid parameter"},
    {109, "ERROR_BROKEN_PIPE", "the writer has closed its end"},
    {112, "ERROR_DISK_FULL", "no space left on the device"},
    {123, "ERROR_INVALID_NAME", "the pipe name is invalid (or, read as UTF-8, is not UTF-8)"},
    {206, "ERROR_FILENAME_EXCED_RANGE", "the pipe name or its path is too long"},
    {231, "ERROR_PIPE_BUSY", "the pipe is busy: another server has the name, or the server already has its client"},
    {232, "ERROR_NO_DATA", "the reader has closed its end"},
    {233, "ERROR_PIPE_NOT_CONNECTED", "no process is on the other end of the pipe"},
    {234, "ERROR_MORE_DATA", "the message is longer than the read"},
    {258, "WAIT_TIMEOUT", "the wait timed out"},
    {535, "ERROR_PIPE_CONNECTED", "a client is already connected"},
    {536, "ERROR_PIPE_LISTENING", "the server end has no client yet"},
    {995, "ERROR_OPERATION_ABORTED", "the operation was aborted: the handle was closed under it"},
    {996, "ERROR_IO_INCOMPLETE", "the operation was still under way"},
    {997, "ERROR_IO_PENDING", "the operation is under way"},
    {1117, "ERROR_IO_DEVICE", "an input/output error of the device"},
    {1460, "ERROR_TIMEOUT", "the operation timed out"},
};

// Being thread-local, a failure recorded on one thread is not seen by GetLastPipeError on another.
// Nothing here sets the code back to 0, so it outlives later calls that succeed.
thread_local std::uint32_t lastCode = 0;
thread_local std::uint64_t recorded = 0;

} // namespace

void RecordPipeError(std::uint32_t code) {
    lastCode = code;
    ++recorded;
}

// The count tells a new failure from an old one even when both have the same code: two failures
// with 109 in a row leave lastCode as it was but raise the count by 2.
std::uint64_t PipeErrorCount() {
    return recorded;
}

PipeError DescribePipeError(std::uint32_t code) {
    PipeError error;
    error.code = code;
    // 0 stands for no failure, so it returns before any text is set.
    if (code == 0)
        return error;
    // Stays in place for a code that the table lacks: 1234 gets this text and no name, while 109
    // gets "ERROR_BROKEN_PIPE" and its own text.
    error.text = "a system error";
    // Runs through the whole table without stopping at a match, so codes must stay unique: of two
    // entries with one code, the later would win.
    for (const Described& known : described) {
        if (known.code == code) {
            error.name = known.name;
            error.text = known.text;
        }
    }
    return error;
}

PipeError GetLastPipeError() {
    return DescribePipeError(lastCode);
}

} // namespace Core
} // namespace Orvane
