/*
 * Serves one pipe name to a series of clients over a PipeClientQueue that is opened in the
 * constructor. The accepting methods get the next client's ends through Take and wrap them: Duplex
 * makes one stream over a single end, Pair an input and an output pipe over two. The overloads
 * without protocols supply Raw ones for a duplex stream and Default ones for a pair, then call the
 * virtual overloads. A failure is recorded, logged and thrown as IOException; when no client came
 * the result is empty, except that the waiting forms throw TimeoutException at their deadline.
 */
#include <OrvaneIO/PipeAcceptor.h>

#include <OrvaneIO/ByteDataInputDefaultProtocol.h>
#include <OrvaneIO/ByteDataInputRawProtocol.h>
#include <OrvaneIO/ByteDataOutputDefaultProtocol.h>
#include <OrvaneIO/ByteDataOutputRawProtocol.h>

#include "Internal/Deadline.h"
#include "Internal/PipeEnd.h"
#include "Internal/PipeErrorRecord.h"
#include "Internal/PipeIo.h"

#include <Basalt/CallStack.h>
#include <OrvanePlatform/PipeClientQueue.h>

#include <boost/throw_exception.hpp>
#include <glog/logging.h>

#include <algorithm>

namespace Orvane {
namespace Core {
namespace {

using Platform::PipeChannel;
using Platform::PipeClientQueue;
using Platform::PipeResult;

// Never returns null: a failed open is thrown. The exception is given only the call stack, so the
// code has to be recorded and logged before the throw.
std::unique_ptr<PipeClientQueue> OpenQueue(const PipeName& name, std::uint32_t backlog) {
    // A backlog of 0 is raised to 1, so the queue is always opened with room for a waiting client.
    PipeClientQueue::Opened opened = PipeIo::OpenQueue(name.text, std::max<std::uint32_t>(backlog, 1), name.encoding);
    if (!opened.queue) {
        RecordPipeError(opened.error);
        LOG(ERROR) << "Error " << opened.error << " while creating the pipe " << name.text << ".";
        BOOST_THROW_EXCEPTION(IOException() << TagCallStack(GetCallStack()));
    }
    return std::move(opened.queue);
}

class Acceptor final : public RefCounted<PipeAcceptor> {
public:
    // In the initialiser list `name` is the parameter, which still has its encoding; the member
    // keeps only the text, for the error line in Take. If the open fails, OpenQueue throws and no
    // Acceptor comes to exist.
    Acceptor(const PipeName& name, std::uint32_t backlog) : name(name.text), queue(OpenQueue(name, backlog)) {}

    // The protocols are taken by value and go with the call when no client came, so a caller that
    // tries again must pass new ones.
    boost::intrusive_ptr<IByteDataInputOutput> Accept(std::unique_ptr<IByteDataInputProtocol> inputProtocol,
                                                      std::unique_ptr<IByteDataOutputProtocol> outputProtocol,
                                                      std::chrono::milliseconds timeout) override {
        return Duplex(Take(DeadlineAfter(timeout), 1, true), std::move(inputProtocol), std::move(outputProtocol));
    }

    boost::intrusive_ptr<IByteDataInputOutput> TryAccept(
        std::unique_ptr<IByteDataInputProtocol> inputProtocol,
        std::unique_ptr<IByteDataOutputProtocol> outputProtocol) override {
        // The present moment as deadline leaves no time to wait, and `false` turns the time-out
        // that follows into a null result instead of a TimeoutException.
        return Duplex(Take(PipeChannel::Clock::now(), 1, false), std::move(inputProtocol), std::move(outputProtocol));
    }

    Pipes AcceptPipes(std::unique_ptr<IByteDataInputProtocol> inputProtocol,
                      std::unique_ptr<IByteDataOutputProtocol> outputProtocol,
                      std::chrono::milliseconds timeout) override {
        // Asks for two owners because Pair gives one end to each pipe; the number passed here must
        // cover the ends that Pair indexes.
        return Pair(Take(DeadlineAfter(timeout), 2, true), std::move(inputProtocol), std::move(outputProtocol));
    }

    Pipes TryAcceptPipes(std::unique_ptr<IByteDataInputProtocol> inputProtocol,
                         std::unique_ptr<IByteDataOutputProtocol> outputProtocol) override {
        return Pair(Take(PipeChannel::Clock::now(), 2, false), std::move(inputProtocol), std::move(outputProtocol));
    }

    void Cancel() override { queue->Cancel(); }

    NativeHandle GetWaitHandle() const override { return queue->Ready(); }

private:
    // The ends of the next client, `owners` of them; none after a Cancel,
    // or when none came by the deadline and `throwsOnTimeout` is false.
    std::vector<std::unique_ptr<PipeChannel>> Take(PipeChannel::Clock::time_point deadline, unsigned owners,
                                                   bool throwsOnTimeout) {
        PipeClientQueue::Taken taken = queue->Take(deadline, owners);
        switch (taken.result.kind) {
        case PipeResult::Kind::Done:
            // `ends` is a member of a local, which a plain return would try to copy, and a vector
            // of unique_ptr cannot be copied.
            return std::move(taken.ends);
        case PipeResult::Kind::TimedOut:
            if (throwsOnTimeout)
                BOOST_THROW_EXCEPTION(TimeoutException()
                                      << TagCallStack(GetCallStack()) << TimeoutException::TagTransferred(0));
            return {};
        case PipeResult::Kind::Cancelled:
        // A cancelled or ended queue is no error: nothing is recorded or logged, and the empty
        // vector becomes null in Duplex and an empty Pipes in Pair.
        case PipeResult::Kind::End:
            return {};
        // The one kind that leaves the switch, for the reporting below.
        case PipeResult::Kind::Failed:
            break;
        }
        RecordPipeError(taken.result.error);
        LOG(ERROR) << "Error " << taken.result.error << " while accepting a client of the pipe " << name << ".";
        BOOST_THROW_EXCEPTION(IOException() << TagCallStack(GetCallStack()));
    }

    static boost::intrusive_ptr<IByteDataInputOutput> Duplex(std::vector<std::unique_ptr<PipeChannel>> ends,
                                                             std::unique_ptr<IByteDataInputProtocol> inputProtocol,
                                                             std::unique_ptr<IByteDataOutputProtocol> outputProtocol) {
        if (ends.empty())
            return nullptr;
        return MakeDuplexPipe(std::move(ends[0]), std::move(inputProtocol), std::move(outputProtocol));
    }

    static Pipes Pair(std::vector<std::unique_ptr<PipeChannel>> ends,
                      std::unique_ptr<IByteDataInputProtocol> inputProtocol,
                      std::unique_ptr<IByteDataOutputProtocol> outputProtocol) {
        if (ends.empty())
            return {};
        return {MakeInputPipe(std::move(ends[0]), std::move(inputProtocol)),
                MakeOutputPipe(std::move(ends[1]), std::move(outputProtocol))};
    }

    const std::string name;
    const std::unique_ptr<PipeClientQueue> queue;
};

} // namespace

PipeAcceptor::PipeAcceptor() = default;
PipeAcceptor::~PipeAcceptor() = default;

boost::intrusive_ptr<PipeAcceptor> PipeAcceptor::Create(const std::string& name, std::uint32_t backlog) {
    return Create(PipeName{name}, backlog);
}

boost::intrusive_ptr<PipeAcceptor> PipeAcceptor::Create(const PipeName& name, std::uint32_t backlog) {
    return new Acceptor(name, backlog);
}

boost::intrusive_ptr<IByteDataInputOutput> PipeAcceptor::Accept(std::chrono::milliseconds timeout) {
    return Accept(std::make_unique<ByteDataInputRawProtocol>(), std::make_unique<ByteDataOutputRawProtocol>(), timeout);
}

boost::intrusive_ptr<IByteDataInputOutput> PipeAcceptor::TryAccept() {
    // Makes new protocols on each call, so polling with this overload creates and drops a pair
    // whenever no client is there.
    return TryAccept(std::make_unique<ByteDataInputRawProtocol>(), std::make_unique<ByteDataOutputRawProtocol>());
}

PipeAcceptor::Pipes PipeAcceptor::AcceptPipes(std::chrono::milliseconds timeout) {
    return AcceptPipes(std::make_unique<ByteDataInputDefaultProtocol>(),
                       std::make_unique<ByteDataOutputDefaultProtocol>(), timeout);
}

PipeAcceptor::Pipes PipeAcceptor::TryAcceptPipes() {
    return TryAcceptPipes(std::make_unique<ByteDataInputDefaultProtocol>(),
                          std::make_unique<ByteDataOutputDefaultProtocol>());
}

} // namespace Core
} // namespace Orvane
