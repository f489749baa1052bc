#include "PipeEnd.h"
#include "Deadline.h"
#include "PipeErrorRecord.h"
#include "Throw.h"

#include <Basalt/CallStack.h>
#include <Basalt/Exception.h>

#include <boost/throw_exception.hpp>
#include <glog/logging.h>

#include <algorithm>
#include <iterator>
#include <stdexcept>

namespace Orvane {
namespace Core {
namespace {

using Platform::PipeResult;

// Where the data of both directions ends besides a gone peer, which the
// channel reports as an End of its own.
const PipeEnd::EndOfData sharedEnds[] = {
    {ERROR_MORE_DATA, "Message is longer than the size"},
};

const PipeEnd::EndOfData* Find(const PipeEnd::EndOfData* ends, std::size_t count, DWORD error, bool completion) {
    for (std::size_t i = 0; i < count; ++i) {
        if (ends[i].code == error && (completion || !ends[i].onCompletionOnly))
            return &ends[i];
    }
    return nullptr;
}

[[noreturn]] void ThrowIOException(const boost::source_location& where) {
    boost::throw_exception(IOException() << TagCallStack(GetCallStack()), where);
}

} // namespace

std::unique_ptr<Platform::PipeChannel> PipeEnd::Open(const boost::source_location& where, const std::string& name,
                                                     bool isServer, Platform::PipeDirection way, const char* pipeWords,
                                                     std::chrono::milliseconds wait, PipeNameEncoding encoding) {
    const bool waits = !isServer && wait.count() >= 0;
    Platform::PipeOpened opened =
        waits ? PipeIo::OpenClient(name, way, wait, encoding) : PipeIo::Open(name, isServer, way, encoding);
    const DWORD error = opened.error;
    if (!opened.channel) {
        RecordPipeError(error);
        ORVANE_LOG_AT(where, ERROR) << "Error " << error
                                    << (isServer ? " while creating the pipe " : " while opening the pipe ") << name
                                    << ".";
        // The server did not come in time: the line above has the last
        // code met, 2 or 231.
        if (waits && PipeIo::ServerNotThereYet(error))
            boost::throw_exception(
                TimeoutException() << TagCallStack(GetCallStack()) << TimeoutException::TagTransferred(0), where);
        ThrowIOException(where);
    }
    if (error)
        ORVANE_LOG_AT(where, ERROR) << "Non fatal error " << error << " while creating the " << pipeWords << " " << name
                                    << ".";
    return std::move(opened.channel);
}

std::unique_ptr<Platform::PipeChannel> PipeEnd::AroundNative(const boost::source_location& where, NativeHandle handle,
                                                             HandleOwnership ownership, const char* pipeWords) {
    Platform::PipeOpened opened = Platform::PipeChannel::AroundNative(handle, ownership == HandleOwnership::Taken);
    if (!opened.channel) {
        RecordPipeError(opened.error);
        ORVANE_LOG_AT(where, ERROR) << "Error " << opened.error << " while creating the " << pipeWords
                                    << " from handle.";
        ThrowIOException(where);
    }
    return std::move(opened.channel);
}

PipeEnd::PipeEnd(const boost::source_location& where, const Direction& direction, const std::string& name,
                 bool isServer, std::chrono::milliseconds wait, PipeNameEncoding encoding)
    : direction(direction),
      channel(Open(where, name, isServer, direction.way, direction.pipeWords, wait, encoding)),
      connectPending(isServer),
      connectWaitMs(isServer ? wait.count() : NoTimeout.count()) {
    LogSetup(where, &name);
}

PipeEnd::PipeEnd(const boost::source_location& where, const Direction& direction, HANDLE handle)
    : direction(direction),
      channel(Platform::PipeChannel::Around(handle, false)),
      open(handle != INVALID_HANDLE_VALUE),
      connectPending(false),
      connectWaitMs(NoTimeout.count()) {
    LogSetup(where, nullptr);
}

PipeEnd::PipeEnd(const boost::source_location& where, const Direction& direction,
                 std::unique_ptr<Platform::PipeChannel> channel)
    : direction(direction), channel(std::move(channel)), connectPending(false), connectWaitMs(NoTimeout.count()) {
    LogSetup(where, nullptr);
}

PipeEnd::Call::Call(PipeEnd& end) : end(end) {
    end.callDeadline = end.TransferDeadline();
    end.callMoved = 0;
    end.inCall = true;
}

PipeEnd::Call::~Call() {
    end.inCall = false;
}

Platform::PipeChannel::Clock::time_point PipeEnd::TransferDeadline() const {
    // Passed already: a wait ends at once.
    if (trying)
        return Platform::PipeChannel::Clock::time_point::min();
    if (inCall)
        return callDeadline;
    return DeadlineAfter(std::chrono::milliseconds(timeoutMs.load()));
}

// A time-out is what the caller asked for, not a fault: it is not logged,
// so that a caller that polls does not fill the log.
void PipeEnd::ThrowTimedOut(const boost::source_location& where, std::uint64_t moved) const {
    boost::throw_exception(TimeoutException() << TagCallStack(GetCallStack())
                                              << TimeoutException::TagTransferred((inCall ? callMoved : 0) + moved),
                           where);
}

PipeEnd::~PipeEnd() = default;

void PipeEnd::Cancel() {
    channel->Cancel();
}

void PipeEnd::HoldCancelled(bool held) {
    cancelHeld.store(held);
    if (held)
        channel->Cancel();
}

// A pipe without what its channel made for itself still works until it
// needs it; the failure is only logged. `name` is null for a pipe made
// around a handle.
void PipeEnd::LogSetup(const boost::source_location& where, const std::string* name) {
    for (const Platform::PipeChannel::SetupNote& note : channel->SetupNotes()) {
        if (!note.made && name)
            ORVANE_LOG_AT(where, ERROR) << "Error " << note.error << " while creating the " << note.which << " "
                                        << *name << ".";
        // This line of a pipe made around a handle has always had two spaces
        // before "when" for the overlapped event; whoever matches it keeps
        // finding it.
        if (!note.made && !name)
            ORVANE_LOG_AT(where, ERROR) << "Error " << note.error << " while creating the " << note.which << note.gap
                                        << "when creating the " << direction.pipeWords << " from handle.";
        if (note.error)
            ORVANE_LOG_AT(where, ERROR) << "Non fatal error " << note.error << " while creating the the " << note.which
                                        << " when creating the " << direction.pipeWords
                                        << (name ? " " + *name + "." : std::string(" from handle."));
    }
}

bool PipeEnd::Read(const boost::source_location& where, std::uint8_t* buffer, std::uint64_t size, std::uint64_t* moved,
                   std::uint64_t most) {
    const DWORD request = PipeIo::ChunkOf(size, most);
    return Begin(where) == Start::Go && Finish(where, channel->Read(buffer, request), request, moved);
}

bool PipeEnd::Write(const boost::source_location& where, const std::uint8_t* data, std::uint64_t size,
                    std::uint64_t* moved, std::uint64_t most) {
    const DWORD request = PipeIo::ChunkOf(size, most);
    return Begin(where) == Start::Go && Finish(where, channel->Write(data, request), request, moved);
}

PipeEnd::Tried PipeEnd::TryRead(const boost::source_location& where, std::uint8_t* buffer, std::uint64_t size,
                                std::uint64_t* moved) {
    if (!open)
        return Tried::Ended;
    struct Trying {
        bool& flag;
        explicit Trying(bool& flag) : flag(flag) { flag = true; }
        ~Trying() { flag = false; }
    } tryingNow(trying);
    const DWORD request = PipeIo::ChunkOf(size);
    switch (Begin(where)) {
    case Start::Go:
        break;
    case Start::Stop:
        return Tried::Ended;
    case Start::NotYet:
        return NothingYet();
    }
    const PipeResult result = channel->Read(buffer, request);
    // The wait that could not last: what the read had moved by then, if
    // anything, is its result.
    if (result.kind == PipeResult::Kind::TimedOut) {
        if (result.count == 0)
            return NothingYet();
        *moved = result.count;
        return Tried::Moved;
    }
    return Finish(where, result, request, moved) ? Tried::Moved : Tried::Ended;
}

PipeEnd::Tried PipeEnd::NothingYet() {
    if (watching) {
        std::uint32_t error = 0;
        channel->WatchReads(connectPending, &error);
    }
    return Tried::NothingYet;
}

Platform::Waitable PipeEnd::WaitHandle(const boost::source_location& where) {
    std::uint32_t error = 0;
    const Platform::Waitable handle = channel->WatchReads(open && connectPending, &error);
    if (handle == Platform::kNoWaitable) {
        RecordPipeError(error);
        ORVANE_LOG_AT(where, ERROR) << "Error " << error << " while creating the wait handle of the pipe.";
        ThrowIOException(where);
    }
    watching = true;
    return handle;
}

// Throws once closed.
PipeEnd::Start PipeEnd::Begin(const boost::source_location& where) {
    if (!open)
        boost::throw_exception(PipeClosedError(), where);
    // A Cancel made before this point is forgotten, unless it is held: then
    // it is made again after the reset, so that a hold that came during the
    // reset is not lost either.
    channel->ForgetCancel();
    if (cancelHeld.load())
        channel->Cancel();
    const Platform::PipeChannel::Clock::time_point deadline = TransferDeadline();
    channel->SetDeadline(deadline);
    if (!connectPending)
        return Start::Go;
    connectPending = false;
    // The wait for the client ends at the first of the two deadlines.
    if (connectWaitMs >= 0)
        channel->SetDeadline(std::min(deadline, DeadlineAfter(std::chrono::milliseconds(connectWaitMs))));
    // A failure is only logged: the transfer that follows then ends by the
    // failure rules. A client that came and went before the connect is the
    // ordinary end of the data, which the transfer then meets.
    const PipeResult result = channel->Connect();
    channel->SetDeadline(deadline);
    // No client in time: the end still listens, and the next transfer
    // waits for one again.
    if (result.kind == PipeResult::Kind::TimedOut) {
        connectPending = true;
        if (trying)
            return Start::NotYet;
        ThrowTimedOut(where, 0);
    }
    if (result.kind == PipeResult::Kind::End)
        ORVANE_LOG_AT(where, WARNING) << "Cannot connect the pipe, error " << result.error << ".";
    else if (result.kind != PipeResult::Kind::Done) {
        RecordPipeError(result.error);
        ORVANE_LOG_AT(where, ERROR) << "Cannot connect the pipe, error " << result.error << ".";
    }
    // Cancelled while waiting for the client. A direction whose transfer
    // ends on a pipe without its client (a read: ERROR_PIPE_LISTENING) goes
    // on and meets that end. For the other, going on would throw and leave a
    // server end that could never accept a client: the transfer is
    // cancelled here.
    connectCancelled = result.kind == PipeResult::Kind::Cancelled;
    if (connectCancelled && !EndOf(ERROR_PIPE_LISTENING, Stage::Start)) {
        ORVANE_LOG_AT(where, WARNING) << "io was canceled";
        Close(where, PipeEnding::Cancelled);
        return Start::Stop;
    }
    return Start::Go;
}

bool PipeEnd::Finish(const boost::source_location& where, const PipeResult& result, DWORD request,
                     std::uint64_t* moved) {
    switch (result.kind) {
    case PipeResult::Kind::Done:
        // A file or terminal given as a pipe ends with an empty read, not
        // with a broken pipe; without this a Default Read would spin on it.
        if (result.count != 0 || request == 0 || channel->IsPipe() || !direction.emptyTransferEnds) {
            *moved = result.count;
            callMoved += result.count;
            return true;
        }
        [[fallthrough]];
    case PipeResult::Kind::End:
        ORVANE_LOG_AT(where, WARNING) << closedByPeer;
        // A writer that has gone has ended its data; a reader that has gone
        // leaves ours unsent.
        return Close(where, Reads() ? PipeEnding::EndOfData : PipeEnding::Broken);
    case PipeResult::Kind::Cancelled:
        ORVANE_LOG_AT(where, WARNING) << "io was canceled";
        return Close(where, PipeEnding::Cancelled);
    case PipeResult::Kind::TimedOut:
        ThrowTimedOut(where, result.count);
    case PipeResult::Kind::Failed:
        break;
    }
    if (result.stage == Stage::Wait) {
        RecordPipeError(result.error);
        ORVANE_LOG_AT(where, ERROR) << "Error " << result.error << " while waiting for the pipe.";
        ThrowIOException(where);
    }
    return Fail(where, result.error, result.stage);
}

const PipeEnd::EndOfData* PipeEnd::EndOf(DWORD error, Stage stage) const {
    const bool completion = stage == Stage::Completion;
    if (const EndOfData* end = Find(sharedEnds, std::size(sharedEnds), error, completion))
        return end;
    return Find(direction.ends, direction.endCount, error, completion);
}

// Ends a failed transfer by its code: the direction's ends of data close the
// pipe and give false, anything else is thrown and leaves the pipe open.
bool PipeEnd::Fail(const boost::source_location& where, DWORD error, Stage stage) {
    if (const EndOfData* end = EndOf(error, stage)) {
        ORVANE_LOG_AT(where, WARNING) << end->warning;
        return Close(where, error == ERROR_HANDLE_EOF && Reads() ? PipeEnding::EndOfData : PipeEnding::Broken);
    }
    RecordPipeError(error);
    ORVANE_LOG_AT(where, ERROR) << "Error " << error << " while " << direction.transferWords << " the pipe.";
    ThrowIOException(where);
}

// Enters the invalid state. Only a handle this end owns is closed: a shared
// one (duplex pipe, standard streams) is closed by its owner.
bool PipeEnd::Close(const boost::source_location& where, PipeEnding why) {
    if (const std::uint32_t error = channel->Close()) {
        RecordPipeError(error);
        ORVANE_LOG_AT(where, ERROR) << "Cannot close the pipe, error " << error << ".";
    }
    open = false;
    // The end a cancelled connect led to is the Cancel's.
    ending.store(connectCancelled ? PipeEnding::Cancelled : why);
    return false;
}

bool PipeEnd::Reads() const {
    return direction.way == Platform::PipeDirection::Inbound;
}

PipeEnding PipeEnd::Ending(bool reading) const {
    return reading == Reads() ? ending.load() : PipeEnding::None;
}

} // namespace Core
} // namespace Orvane
