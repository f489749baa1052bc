#pragma once

// What stands behind the C interface's opaque handles, and the guard every
// C function runs its body in, so that no exception leaves the library.

#include <OrvaneIO/DataBitInput.h>
#include <OrvaneIO/DataBitOutput.h>
#include <OrvaneIO/EventLoop.h>
#include <OrvaneIO/IByteDataInput.h>
#include <OrvaneIO/IByteDataOutput.h>
#include <OrvaneIO/IDataChannel.h>
#include <OrvaneIO/IDataInput.h>
#include <OrvaneIO/IDataOutput.h>
#include <OrvaneIO/Timeout.h>
#include <OrvaneIO/orvane.h>

#include "../Internal/PipeErrorRecord.h"
#include "OwnedStrings.h"

#include <boost/intrusive_ptr.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace Orvane {
namespace Core {
namespace CApi {

// How a stream tells that a transfer ended early: streams that move whole
// requests (Default protocol) by a short count, chunked ones (Raw protocol,
// standard streams) by a count of 0, the others never.
enum class Ends { Never, ShortCount, ZeroCount };

inline bool EndedEarly(Ends ends, std::uint64_t size, std::uint64_t count) {
    switch (ends) {
    case Ends::ShortCount:
        return count < size;
    case Ends::ZeroCount:
        return size != 0 && count == 0;
    case Ends::Never:
        break;
    }
    return false;
}

// Set by a cancel, so that the transfer it ends reports ORVANE_E_CANCELLED
// instead of an end of data. Shared by the two handles of a duplex pipe,
// whose Cancel reaches the reading direction through either face.
struct CancelFlags {
    std::atomic<bool> read{false};
    std::atomic<bool> write{false};
};

// Records the calling thread's message and system code (0: none) and
// returns `status`.
int Fail(int status, const char* function, const char* subject, const char* text, std::uint32_t code = 0) noexcept;

// What a call's failure may say beyond its exception.
struct FailureContext {
    // The thread's count of pipe failures when the call began: a pipe that
    // failed during the call has recorded its code since.
    std::uint64_t pipeFailures;
    // The call opens a pipe: its causes get statuses of their own.
    bool opensPipe;
};

// Maps the exception being handled to a status and records its message.
int FailOnCurrentException(const char* function, const char* subject, const FailureContext& context) noexcept;

template <class Body>
int GuardWith(bool opensPipe, const char* function, const char* subject, Body&& body) noexcept {
    const FailureContext context{PipeErrorCount(), opensPipe};
    try {
        return body();
    } catch (...) {
        return FailOnCurrentException(function, subject, context);
    }
}

// Runs `body` (which returns a status) so that nothing it throws escapes.
// `subject` (a pipe name or path, may be null) goes into the message.
template <class Body>
int Guard(const char* function, const char* subject, Body&& body) noexcept {
    return GuardWith(false, function, subject, body);
}

// The same for a call that opens the pipe `name`: its failure's cause has
// a status of its own where a caller acts on it.
template <class Body>
int GuardPipeOpen(const char* function, const char* name, Body&& body) noexcept {
    return GuardWith(true, function, name, body);
}

inline int NullArgument(const char* function) noexcept {
    return Fail(ORVANE_E_INVALID_ARGUMENT, function, nullptr, "a required handle or pointer is null");
}

inline int Unsupported(const char* function, const char* what) noexcept {
    return Fail(ORVANE_E_UNSUPPORTED, function, nullptr, what);
}

// The status of a transfer that moved `count` of `size` bytes: a cancel
// wins over the end it caused; `endStatus` is what an uncancelled early end
// gives (ORVANE_OK for reads, ORVANE_E_BROKEN_PIPE for writes).
int TransferStatus(const char* function, Ends ends, std::atomic<bool>* cancelled, std::uint64_t size,
                   std::uint64_t count, int endStatus) noexcept;

// The status of a read that does not wait: nothing there yet is no
// failure, and leaves the thread's message alone.
int TriedStatus(const char* function, TryReadResult result) noexcept;

// Runs a transfer; one that timed out stores what it had moved in `*count`
// before its exception goes on to the guard.
template <class Transfer>
std::uint64_t CountingTimedOut(std::uint64_t* count, Transfer&& transfer) {
    try {
        return transfer();
    } catch (const TimeoutException& timeout) {
        *count = TransferredBefore(timeout);
        throw;
    }
}

// Copies `text` into memory released with orvane_free.
char* CopyOut(const std::string& text);

} // namespace CApi
} // namespace Core
} // namespace Orvane

struct orvane_input {
    boost::intrusive_ptr<Orvane::Core::IByteDataInput> stream;
    // Set for the random-access inputs.
    boost::intrusive_ptr<Orvane::Core::IDataInput> random;
    Orvane::Core::CApi::Ends ends = Orvane::Core::CApi::Ends::Never;
    // Set for the inputs whose Cancel does something.
    std::shared_ptr<Orvane::Core::CApi::CancelFlags> cancel;
};

struct orvane_output {
    boost::intrusive_ptr<Orvane::Core::IByteDataOutput> stream;
    boost::intrusive_ptr<Orvane::Core::IDataOutput> random;
    Orvane::Core::CApi::Ends ends = Orvane::Core::CApi::Ends::Never;
    std::shared_ptr<Orvane::Core::CApi::CancelFlags> cancel;
    // A duplex pipe's Cancel reaches its reading direction only.
    bool cancelReachesReads = false;
    // Set for a string output.
    boost::intrusive_ptr<Orvane::Core::CApi::OwnedStringOutput> string;
};

struct orvane_bit_reader {
    explicit orvane_bit_reader(const boost::intrusive_ptr<Orvane::Core::IDataInput>& input) : bits(input) {}
    Orvane::Core::DataBitInput bits;
};

struct orvane_bit_writer {
    explicit orvane_bit_writer(const boost::intrusive_ptr<Orvane::Core::IDataOutput>& output) : bits(output) {}
    Orvane::Core::DataBitOutput bits;
};
