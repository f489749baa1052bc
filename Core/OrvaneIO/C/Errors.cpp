// Status codes, the thread's last message, and the strings handed to callers.
#include "Handles.h"
#include "Statuses.h"

#include "../Internal/Throw.h"

#include <Basalt/Exception.h>
#include <OrvaneIO/Timeout.h>
#include <OrvaneIO/PipeErrors.h>
#include <OrvaneIO/Subprocess.h>
#include <OrvanePlatform/ModulePin.h>

#include <boost/exception/get_error_info.hpp>

#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

namespace Orvane {
namespace Core {
namespace CApi {
namespace {

// The message stays until the next failure on the thread. When the text
// itself cannot be stored, a fixed one stands in.
struct LastError {
    std::string text;
    const char* view = "";
    std::uint32_t code = 0;
};

thread_local LastError lastError;

// The thread's message. Its destructor runs at the thread's end, which a
// DLL survives only if it stays loaded until then: see PinLibraryModule.
LastError& ThreadLastError() {
    Platform::PinLibraryModule();
    return lastError;
}

// The first line only: the library puts the call stack after it.
std::string FirstLine(const char* text) {
    const char* end = std::strchr(text, '\n');
    return end ? std::string(text, end) : std::string(text);
}

// The library puts the call stack after an argument's message; the caller
// gets the message alone.
int FailWithFirstLine(Reason reason, const char* function, const char* subject, const char* text) noexcept {
    try {
        return Fail(StatusOf(reason), function, subject, FirstLine(text).c_str());
    } catch (...) {
        return Fail(StatusOf(reason), function, subject, "invalid argument");
    }
}

// The statuses of the causes a caller opening a pipe acts on.
Reason OpeningReason(std::uint32_t code) {
    switch (code) {
    case 2: // ERROR_FILE_NOT_FOUND
        return Reason::NoServer;
    case 231: // ERROR_PIPE_BUSY
        return Reason::Busy;
    case 5: // ERROR_ACCESS_DENIED
        return Reason::AccessDenied;
    case 123: // ERROR_INVALID_NAME
        return Reason::BadName;
    default:
        return Reason::Io;
    }
}

// A stream's failure, with the code of the pipe failure behind it when one
// came during the call: "<what>: error 2 (ERROR_FILE_NOT_FOUND): no server
// has created the pipe".
int FailOnIOException(const char* function, const char* subject, const FailureContext& context,
                      const IOException& exception) noexcept {
    const char* const text = exception.what();
    // A child that could not be started carries its system's code.
    if (const std::uint32_t* code = boost::get_error_info<Subprocess::TagSystemError>(exception))
        return Fail(StatusOf(Reason::Io), function, subject, text, *code);
    if (PipeErrorCount() == context.pipeFailures)
        return Fail(StatusOf(Reason::Io), function, subject, text);
    const PipeError error = GetLastPipeError();
    const Reason reason = context.opensPipe ? OpeningReason(error.code) : Reason::Io;
    try {
        std::string message = text;
        message += ": error " + std::to_string(error.code);
        if (*error.name)
            message += std::string(" (") + error.name + ")";
        message += std::string(": ") + error.text;
        return Fail(StatusOf(reason), function, subject, message.c_str(), error.code);
    } catch (...) {
        return Fail(StatusOf(reason), function, subject, text, error.code);
    }
}

} // namespace

int Fail(int status, const char* function, const char* subject, const char* text, std::uint32_t code) noexcept {
    LastError& last = ThreadLastError();
    last.code = code;
    try {
        std::string message = function;
        if (subject) {
            message += ": ";
            message += subject;
        }
        message += ": ";
        message += text;
        last.text.swap(message);
        last.view = last.text.c_str();
    } catch (...) {
        last.view = "out of memory while recording the error";
    }
    return status;
}

int FailOnCurrentException(const char* function, const char* subject, const FailureContext& context) noexcept {
    try {
        throw;
    } catch (const std::bad_alloc&) {
        return Fail(StatusOf(Reason::NoMemory), function, subject, "out of memory");
    } catch (const std::length_error& error) {
        return Fail(StatusOf(Reason::NoMemory), function, subject, error.what());
    } catch (const TimeoutException& error) {
        return Fail(StatusOf(Reason::TimedOut), function, subject, error.what());
    } catch (const IOException& error) {
        return FailOnIOException(function, subject, context, error);
    } catch (const PipeClosedError& error) {
        return FailWithFirstLine(Reason::Closed, function, subject, error.what());
    } catch (const std::invalid_argument& error) {
        return FailWithFirstLine(Reason::InvalidArgument, function, subject, error.what());
    } catch (const std::exception& error) {
        return Fail(StatusOf(Reason::Failed), function, subject, error.what());
    } catch (...) {
        return Fail(StatusOf(Reason::Failed), function, subject, "unknown exception");
    }
}

int TransferStatus(const char* function, Ends ends, std::atomic<bool>* cancelled, std::uint64_t size,
                   std::uint64_t count, int endStatus) noexcept {
    if (!EndedEarly(ends, size, count))
        return ORVANE_OK;
    if (cancelled && cancelled->exchange(false))
        return Fail(ORVANE_E_CANCELLED, function, nullptr, "the transfer was cancelled");
    if (endStatus == ORVANE_E_BROKEN_PIPE)
        return Fail(endStatus, function, nullptr, "the reader has gone");
    return endStatus;
}

int TriedStatus(const char* function, TryReadResult result) noexcept {
    switch (result) {
    case TryReadResult::Read:
    case TryReadResult::Ended:
        break;
    case TryReadResult::NothingYet:
        return ORVANE_E_WOULD_BLOCK;
    case TryReadResult::Cancelled:
        return Fail(ORVANE_E_CANCELLED, function, nullptr, "the transfer was cancelled");
    }
    return ORVANE_OK;
}

char* CopyOut(const std::string& text) {
    char* copy = static_cast<char*>(std::malloc(text.size() + 1));
    if (!copy)
        throw std::bad_alloc();
    std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

} // namespace CApi
} // namespace Core
} // namespace Orvane

using namespace Orvane::Core::CApi;

extern "C" {

const char* orvane_last_error_message(void) {
    return ThreadLastError().view;
}

uint32_t orvane_last_error_code(void) {
    return ThreadLastError().code;
}

const char* orvane_status_name(int status) {
    const char* name = StatusName(status);
    return name ? name : "unknown status";
}

void orvane_free(void* memory) {
    std::free(memory);
}

} // extern "C"
