// Message throughput and round trips of the communication channel, beside
// references measured in the same run:
//   - a naive stop-and-wait hand-off between two threads (one mutex, two
//     condition variables), the bound of a channel that sleeps on every
//     message;
//   - the raw byte throughput of the transport the channel runs over, and
//     of a plain pipe(2) between the two processes (POSIX);
//   - ZeroMQ's ipc:// transport (PUSH/PULL one way, REQ/REP round trips),
//     when the benchmark was built with libzmq.
// The two processes of a pair are pinned to separate CPUs, and each case
// runs five times unless told otherwise; the table at the end gives each
// ratio as the median over the repetitions with its range (BenchPinning.h,
// which also sets up the case of each process limited to one CPU).
//
// Allocations are counted by the test support's counting operator new; the figure
// reported is per message in steady state (after a short warm-up).
//
// Transports: a memory input (one process, one reader thread); pipes between
// two processes (this program runs itself as the second process, see
// RunPeer); and a blocking in-memory byte pipe between two threads, which
// shows the channel's own cost without the kernel's.
#include <OrvaneIO/OrvaneIO.h>

#include <benchmark/benchmark.h>
#include <support/ChildProcess.h>
#include <support/CountingNew.h>

#include "BenchPinning.h"
#if !defined(_WIN32)
#include "RingSwitch.h"
#endif

#ifdef ORVANE_BENCH_HAVE_ZMQ
#include <zmq.h>
#endif

#if !defined(_WIN32)
#include <fcntl.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

using namespace Orvane;
using namespace Orvane::Core;

// ---------------------------------------------------------------------------
// Allocation counting.

namespace {

// Counts allocations from construction to Report, per message.
class AllocationCounter {
public:
    AllocationCounter() : start(OrvaneTest::AllocationCount()) {}
    void Report(benchmark::State& state, std::uint64_t messages) const {
        const double count = static_cast<double>(OrvaneTest::AllocationCount() - start);
        state.counters["allocs/msg"] = messages ? count / static_cast<double>(messages) : 0.0;
    }

private:
    const std::uint64_t start;
};

void SetThroughput(benchmark::State& state, std::uint64_t messages, std::uint64_t size) {
    state.SetItemsProcessed(static_cast<std::int64_t>(messages));
    state.SetBytesProcessed(static_cast<std::int64_t>(messages * size));
}

std::string Frame(std::uint64_t size) {
    std::string frame(8 + size, '\x5a');
    for (int i = 0; i < 8; ++i)
        frame[i] = static_cast<char>((size >> (8 * i)) & 0xff);
    return frame;
}

// A buffer of `size` bytes that starts `offset` bytes past a page boundary,
// or, with an offset below 0, where a std::vector of that size puts its data
// (16 bytes past one, for large sizes).
class PlacedBuffer {
public:
    PlacedBuffer(std::uint64_t size, std::int64_t offset, std::uint8_t fill = 0)
        : storage(static_cast<std::size_t>(size + (offset < 0 ? 0 : kPage + static_cast<std::uint64_t>(offset))),
                  fill) {
        place = storage.data();
        if (offset >= 0) {
            const auto address = reinterpret_cast<std::uintptr_t>(place);
            place += (kPage - address % kPage) % kPage + static_cast<std::uint64_t>(offset);
        }
    }
    std::uint8_t* data() { return place; }

private:
    static constexpr std::uint64_t kPage = 4096;
    std::vector<std::uint8_t> storage;
    std::uint8_t* place;
};

// ---------------------------------------------------------------------------
// Transports.

// A memory input that holds one frame and hands it out for ever, so that a
// run of any length reads from memory.
class RepeatingFrameInput final : public RefCounted<IByteDataInput> {
public:
    explicit RepeatingFrameInput(std::uint64_t size) : frame(Frame(size)) {}
    std::uint64_t Read(std::uint8_t* buffer, std::uint64_t size) override {
        std::uint64_t done = 0;
        while (done < size) {
            const std::uint64_t count = std::min<std::uint64_t>(size - done, frame.size() - position);
            std::memcpy(buffer + done, frame.data() + position, count);
            done += count;
            position = (position + count) % frame.size();
        }
        return done;
    }

private:
    const std::string frame;
    std::uint64_t position = 0;
};

// A blocking byte pipe between two threads: a ring buffer under a mutex with
// a condition variable each way. Write blocks until everything is in; Read
// blocks until something is there and returns what it can. Cancel (on
// either end) closes it: blocked calls return, later ones return 0.
class Ring {
public:
    explicit Ring(std::size_t capacity) : buffer(capacity) {}

    std::uint64_t Write(const std::uint8_t* data, std::uint64_t size) {
        std::uint64_t done = 0;
        std::unique_lock<std::mutex> guard(mutex);
        while (done < size) {
            writerWaiting = true;
            notFull.wait(guard, [this] { return closed || used < buffer.size(); });
            writerWaiting = false;
            if (closed)
                break;
            const std::size_t count = std::min<std::size_t>(size - done, buffer.size() - used);
            const std::size_t tail = (head + used) % buffer.size();
            const std::size_t first = std::min(count, buffer.size() - tail);
            std::memcpy(&buffer[tail], data + done, first);
            std::memcpy(&buffer[0], data + done + first, count - first);
            used += count;
            done += count;
            if (readerWaiting)
                notEmpty.notify_one();
        }
        return done;
    }

    std::uint64_t Read(std::uint8_t* data, std::uint64_t size) {
        std::unique_lock<std::mutex> guard(mutex);
        readerWaiting = true;
        notEmpty.wait(guard, [this] { return closed || used > 0; });
        readerWaiting = false;
        if (used == 0)
            return 0;
        const std::size_t count = std::min<std::size_t>(size, used);
        const std::size_t first = std::min(count, buffer.size() - head);
        std::memcpy(data, &buffer[head], first);
        std::memcpy(data + first, &buffer[0], count - first);
        head = (head + count) % buffer.size();
        used -= count;
        if (writerWaiting)
            notFull.notify_one();
        return count;
    }

    void Close() {
        std::lock_guard<std::mutex> guard(mutex);
        closed = true;
        notEmpty.notify_all();
        notFull.notify_all();
    }

private:
    std::mutex mutex;
    std::condition_variable notEmpty, notFull;
    std::vector<std::uint8_t> buffer;
    std::size_t head = 0, used = 0;
    bool closed = false, readerWaiting = false, writerWaiting = false;
};

class RingInput final : public RefCounted<IByteDataInput> {
public:
    explicit RingInput(std::shared_ptr<Ring> ring) : ring(std::move(ring)) {}
    std::uint64_t Read(std::uint8_t* buffer, std::uint64_t size) override { return ring->Read(buffer, size); }
    void Cancel() override { ring->Close(); }

private:
    std::shared_ptr<Ring> ring;
};

class RingOutput final : public RefCounted<IByteDataOutput> {
public:
    explicit RingOutput(std::shared_ptr<Ring> ring) : ring(std::move(ring)) {}
    std::uint64_t Write(const std::uint8_t* data, std::uint64_t size) override { return ring->Write(data, size); }
    void Cancel() override { ring->Close(); }

private:
    std::shared_ptr<Ring> ring;
};

// One direction of a transport: the two ends of a byte stream.
struct Link {
    boost::intrusive_ptr<IByteDataInput> input;
    boost::intrusive_ptr<IByteDataOutput> output;
    std::function<void()> close;
};

// The pipe of the in-process transport: as big as a kernel pipe's buffer is
// likely to be (64 KiB).
Link MakeRingLink() {
    auto ring = std::make_shared<Ring>(64 * 1024);
    return {new RingInput(ring), new RingOutput(ring), [ring] { ring->Close(); }};
}

// ---------------------------------------------------------------------------
// (a) One process, a memory input: the reader thread hands each message to
// the consumer.

void ChannelMemory(benchmark::State& state) {
    const auto size = static_cast<std::uint64_t>(state.range(0));
    std::vector<std::uint8_t> message(size);
    std::string written;
    auto channel =
        CommunicationChannel::Create(new RepeatingFrameInput(size), DataOutputString::Create(&written), true);
    for (int i = 0; i < 4; ++i)
        channel->Read(message.data(), size);
    AllocationCounter counter;
    for (auto _ : state) {
        if (channel->Read(message.data(), size) != size)
            state.SkipWithError("short message");
        benchmark::DoNotOptimize(message.data());
    }
    counter.Report(state, state.iterations());
    SetThroughput(state, state.iterations(), size);
}

// Reference: stop-and-wait between two threads with one mutex and two
// condition variables; the producer copies each message in, the consumer
// copies it out.
void NaiveHandoff(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    const auto total = static_cast<std::uint64_t>(state.max_iterations);
    std::vector<std::uint8_t> source(size, 0x5a), slot(size), target(size);
    std::mutex mutex;
    std::condition_variable full, empty;
    bool pending = false;
    std::thread producer([&] {
        for (std::uint64_t i = 0; i < total; ++i) {
            std::unique_lock<std::mutex> guard(mutex);
            empty.wait(guard, [&] { return !pending; });
            std::memcpy(slot.data(), source.data(), size);
            pending = true;
            full.notify_one();
        }
    });
    AllocationCounter counter;
    for (auto _ : state) {
        std::unique_lock<std::mutex> guard(mutex);
        full.wait(guard, [&] { return pending; });
        std::memcpy(target.data(), slot.data(), size);
        pending = false;
        empty.notify_one();
    }
    counter.Report(state, state.iterations());
    producer.join();
    SetThroughput(state, state.iterations(), size);
}

// ---------------------------------------------------------------------------
// (b) One way over a byte pipe: one side writes frames through a channel
// without a reader, the other reads them through a channel with one.

void ChannelOneWay(benchmark::State& state, Link (*makeLink)()) {
    const auto size = static_cast<std::uint64_t>(state.range(0));
    constexpr std::uint64_t warmUp = 4;
    const std::uint64_t total = static_cast<std::uint64_t>(state.max_iterations) + warmUp;
    Link link = makeLink();
    std::string unused;
    std::string none;
    auto receiver = CommunicationChannel::Create(link.input, DataOutputString::Create(&unused), true);
    std::thread producer([&, output = link.output] {
        auto sender = CommunicationChannel::Create(DataInputString::Create(&none), output, false);
        const std::vector<std::uint8_t> message(size, 0x5a);
        for (std::uint64_t i = 0; i < total; ++i)
            sender->Write(message.data(), size);
    });
    link.output.reset();
    std::vector<std::uint8_t> message(size);
    for (std::uint64_t i = 0; i < warmUp; ++i)
        receiver->Read(message.data(), size);
    AllocationCounter counter;
    for (auto _ : state) {
        if (receiver->Read(message.data(), size) != size)
            state.SkipWithError("short message");
    }
    counter.Report(state, state.iterations());
    producer.join();
    receiver.reset();
    SetThroughput(state, state.iterations(), size);
}

// Reference: the bytes of the same frames moved raw over the pipe, read in
// the reader's largest chunk.
void RawOneWay(benchmark::State& state, Link (*makeLink)()) {
    const auto size = static_cast<std::uint64_t>(state.range(0));
    const std::uint64_t total = static_cast<std::uint64_t>(state.max_iterations);
    Link link = makeLink();
    std::thread producer([&, output = link.output] {
        const std::string frame = Frame(size);
        for (std::uint64_t i = 0; i < total; ++i)
            output->Write(reinterpret_cast<const std::uint8_t*>(frame.data()), frame.size());
    });
    link.output.reset();
    std::vector<std::uint8_t> frame(8 + size);
    for (auto _ : state) {
        std::uint64_t done = 0;
        while (done < frame.size())
            done += link.input->Read(frame.data() + done, frame.size() - done);
    }
    producer.join();
    SetThroughput(state, state.iterations(), size);
}

// ---------------------------------------------------------------------------
// (c) Round trips of small messages: each side a channel with a reader
// thread; the far side echoes every message.

void ChannelRoundTrip(benchmark::State& state, Link (*makeLink)()) {
    const auto size = static_cast<std::uint64_t>(state.range(0));
    constexpr std::uint64_t warmUp = 4;
    const std::uint64_t total = static_cast<std::uint64_t>(state.max_iterations) + warmUp;
    Link there = makeLink(), back = makeLink();
    auto near = CommunicationChannel::Create(back.input, there.output, true);
    std::thread echo([&, input = there.input, output = back.output] {
        auto far = CommunicationChannel::Create(input, output, true);
        std::vector<std::uint8_t> message(size);
        for (std::uint64_t i = 0; i < total; ++i) {
            far->Read(message.data(), size);
            far->Write(message.data(), size);
        }
    });
    there.input.reset();
    back.output.reset();
    std::vector<std::uint8_t> message(size, 0x5a);
    for (std::uint64_t i = 0; i < warmUp; ++i) {
        near->Write(message.data(), size);
        near->Read(message.data(), size);
    }
    AllocationCounter counter;
    for (auto _ : state) {
        near->Write(message.data(), size);
        if (near->Read(message.data(), size) != size)
            state.SkipWithError("short reply");
    }
    counter.Report(state, state.iterations());
    echo.join();
    near.reset();
    SetThroughput(state, state.iterations(), size);
}

// Reference: a ping-pong between two threads with one mutex and two
// condition variables.
void NaiveRoundTrip(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    const auto total = static_cast<std::uint64_t>(state.max_iterations);
    std::vector<std::uint8_t> request(size, 0x5a), reply(size), slot(size);
    std::mutex mutex;
    std::condition_variable asked, answered;
    int turn = 0; // 0: idle, 1: request pending, 2: reply pending
    std::thread echo([&] {
        for (std::uint64_t i = 0; i < total; ++i) {
            std::unique_lock<std::mutex> guard(mutex);
            asked.wait(guard, [&] { return turn == 1; });
            turn = 2;
            answered.notify_one();
        }
    });
    for (auto _ : state) {
        std::unique_lock<std::mutex> guard(mutex);
        std::memcpy(slot.data(), request.data(), size);
        turn = 1;
        asked.notify_one();
        answered.wait(guard, [&] { return turn == 2; });
        std::memcpy(reply.data(), slot.data(), size);
        turn = 0;
    }
    echo.join();
    SetThroughput(state, state.iterations(), size);
}

// ---------------------------------------------------------------------------
// Two processes: this program is started again as the peer, with
// "--peer MODE ARGUMENTS..." (see RunPeer). This process holds the server
// ends of a pair of pipes, as process A of the typical exchange does.

// The peer process of one run: this program again. Wait (and the
// destructor) reaps it, killing it if it has not ended in time, so that no
// run leaves a process behind.
class PeerProcess {
public:
    explicit PeerProcess(const std::vector<std::string>& arguments,
                         const OrvaneTest::ChildProcess::Options& options = {}) {
        std::vector<std::string> all{"--peer"};
        all.insert(all.end(), arguments.begin(), arguments.end());
        try {
            child = std::make_unique<OrvaneTest::ChildProcess>(OrvaneTest::ThisProgramPath(), all, options);
        } catch (const std::exception&) {
            // Started() says so; the case is skipped.
        }
    }

    bool Started() const { return child != nullptr; }

    // The exit code; -1 when the peer was killed or did not start.
    int Wait(std::chrono::seconds limit = std::chrono::seconds(30)) { return child ? child->Wait(limit) : -1; }

private:
    std::unique_ptr<OrvaneTest::ChildProcess> child;
};

// The server ends in this process; the peer opens the client ends.
struct ServerPipes {
    std::string toPeer = GeneratePipeName();
    std::string fromPeer = GeneratePipeName();
    boost::intrusive_ptr<IByteDataOutputEx> output = DataOutputPipe::Create(toPeer, true);
    boost::intrusive_ptr<IByteDataInputEx> input = DataInputPipe::Create(fromPeer, true);
};

std::string Text(std::uint64_t value) {
    return std::to_string(value);
}

// After the timed loop: the peer's end of the stream, ours, and the peer's
// exit.
void FinishExchange(benchmark::State& state, IDataChannel& channel, PeerProcess& peer) {
    std::uint8_t byte;
    if (channel.Read(&byte, 1) != 0)
        state.SkipWithError("the peer sent more than asked");
    channel.Write(nullptr, 0);
    if (peer.Wait() != 0)
        state.SkipWithError("the peer failed");
}

// (b) One way between two processes over Default-protocol pipes: the peer
// writes through a channel, this process reads through one with a reader.
// Both ends' buffers lie `offset` bytes past a page boundary (PlacedBuffer).
void ChannelPipeOneWayFrom(benchmark::State& state, std::int64_t offset) {
    const auto size = static_cast<std::uint64_t>(state.range(0));
    constexpr std::uint64_t warmUp = 4;
    const std::uint64_t total = static_cast<std::uint64_t>(state.max_iterations) + warmUp;
    ServerPipes pipes;
    PeerProcess peer({"channel-send", pipes.toPeer, pipes.fromPeer, Text(size), Text(total), std::to_string(offset)});
    if (!peer.Started()) {
        state.SkipWithError("cannot start the peer");
        return;
    }
    auto channel = CommunicationChannel::Create(pipes.input, pipes.output, true);
    PlacedBuffer buffer(size, offset);
    std::uint8_t* const message = buffer.data();
    for (std::uint64_t i = 0; i < warmUp; ++i)
        channel->Read(message, size);
    AllocationCounter counter;
    for (auto _ : state) {
        if (channel->Read(message, size) != size) {
            state.SkipWithError("short message");
            break;
        }
    }
    counter.Report(state, state.iterations());
    FinishExchange(state, *channel, peer);
    SetThroughput(state, state.iterations(), size);
}

void ChannelPipeOneWay(benchmark::State& state) {
    ChannelPipeOneWayFrom(state, -1);
}

#if !defined(_WIN32)
// The same through the pipes, with the rings in shared memory switched off.
void ChannelPipeOneWayNoRing(benchmark::State& state) {
    const RingsOff off;
    ChannelPipeOneWayFrom(state, -1);
}
#endif

// The same with buffers at a chosen place in their page: /<size>/<offset>.
void ChannelPipeOneWayPlaced(benchmark::State& state) {
    ChannelPipeOneWayFrom(state, state.range(1));
}

// One channel read by several consumer threads at once, each Read taking
// one whole 64-byte message: /<consumers>. The same case with one consumer
// is its reference.
void ChannelPipeConsumers(benchmark::State& state) {
    constexpr std::uint64_t size = 64;
    const auto consumers = static_cast<std::size_t>(state.range(0));
    constexpr std::uint64_t warmUp = 4;
    const auto timed = static_cast<std::uint64_t>(state.max_iterations);
    ServerPipes pipes;
    PeerProcess peer({"channel-send", pipes.toPeer, pipes.fromPeer, Text(size), Text(timed + warmUp)});
    if (!peer.Started()) {
        state.SkipWithError("cannot start the peer");
        return;
    }
    auto channel = CommunicationChannel::Create(pipes.input, pipes.output, true);
    std::uint8_t message[size];
    for (std::uint64_t i = 0; i < warmUp; ++i)
        channel->Read(message, size);
    std::atomic<std::uint64_t> claimed{0};
    std::atomic<bool> failed{false};
    AllocationCounter counter;
    // One batch of every message: the consumers share them out.
    while (state.KeepRunningBatch(static_cast<benchmark::IterationCount>(timed))) {
        std::vector<std::thread> threads;
        for (std::size_t i = 0; i < consumers; ++i)
            threads.emplace_back([&] {
                std::uint8_t mine[size];
                while (claimed.fetch_add(1) < timed)
                    if (channel->Read(mine, size) != size) {
                        failed = true;
                        break;
                    }
            });
        for (std::thread& thread : threads)
            thread.join();
    }
    counter.Report(state, timed);
    if (failed)
        state.SkipWithError("short message");
    else
        FinishExchange(state, *channel, peer);
    SetThroughput(state, timed, size);
}

// Reference: the bytes of the same frames over the same pipes, written and
// read whole with the pipes' Default protocols.
void RawPipeOneWay(benchmark::State& state) {
    const auto size = static_cast<std::uint64_t>(state.range(0));
    const std::uint64_t total = static_cast<std::uint64_t>(state.max_iterations);
    ServerPipes pipes;
    PeerProcess peer({"raw-send", pipes.fromPeer, Text(size), Text(total)});
    if (!peer.Started()) {
        state.SkipWithError("cannot start the peer");
        return;
    }
    std::vector<std::uint8_t> frame(8 + size);
    for (auto _ : state) {
        if (pipes.input->Read(frame.data(), frame.size()) != frame.size()) {
            state.SkipWithError("short frame");
            break;
        }
    }
    if (peer.Wait() != 0)
        state.SkipWithError("the peer failed");
    SetThroughput(state, state.iterations(), size);
}

// (c) Round trips between two processes, each side a channel with a reader
// thread; the peer echoes every message.
void ChannelPipeRoundTrip(benchmark::State& state) {
    const auto size = static_cast<std::uint64_t>(state.range(0));
    ServerPipes pipes;
    PeerProcess peer({"channel-echo", pipes.toPeer, pipes.fromPeer, Text(size)});
    if (!peer.Started()) {
        state.SkipWithError("cannot start the peer");
        return;
    }
    auto channel = CommunicationChannel::Create(pipes.input, pipes.output, true);
    std::vector<std::uint8_t> message(size, 0x5a);
    for (int i = 0; i < 4; ++i) {
        channel->Write(message.data(), size);
        channel->Read(message.data(), size);
    }
    AllocationCounter counter;
    for (auto _ : state) {
        channel->Write(message.data(), size);
        if (channel->Read(message.data(), size) != size) {
            state.SkipWithError("short reply");
            break;
        }
    }
    counter.Report(state, state.iterations());
    // The peer answers our end of the stream with its own.
    channel->Write(nullptr, 0);
    std::uint8_t byte;
    if (channel->Read(&byte, 1) != 0 || peer.Wait() != 0)
        state.SkipWithError("the peer failed");
    SetThroughput(state, state.iterations(), size);
}

int PeerChannelSend(const std::string& toPeer, const std::string& fromPeer, std::uint64_t size, std::uint64_t count,
                    std::int64_t offset) {
    auto channel = CommunicationChannel::Create(DataInputPipe::Create(toPeer, false),
                                                DataOutputPipe::Create(fromPeer, false), true);
    PlacedBuffer message(size, offset, 0x5a);
    for (std::uint64_t i = 0; i < count; ++i)
        if (channel->Write(message.data(), size) != size)
            return 1;
    channel->Write(nullptr, 0);
    // Until the other side's end of the stream, so that it reads everything
    // before this end goes.
    std::uint8_t byte;
    return channel->Read(&byte, 1) == 0 ? 0 : 1;
}

int PeerRawSend(const std::string& fromPeer, std::uint64_t size, std::uint64_t count) {
    auto output = DataOutputPipe::Create(fromPeer, false);
    const std::string frame = Frame(size);
    for (std::uint64_t i = 0; i < count; ++i)
        if (output->Write(reinterpret_cast<const std::uint8_t*>(frame.data()), frame.size()) != frame.size())
            return 1;
    return 0;
}

int PeerChannelEcho(const std::string& toPeer, const std::string& fromPeer, std::uint64_t size) {
    auto channel = CommunicationChannel::Create(DataInputPipe::Create(toPeer, false),
                                                DataOutputPipe::Create(fromPeer, false), true);
    std::vector<std::uint8_t> message(size);
    for (;;) {
        const std::uint64_t count = channel->Read(message.data(), size);
        if (count == 0)
            break;
        channel->Write(message.data(), count);
    }
    channel->Write(nullptr, 0);
    return 0;
}

#if !defined(_WIN32)
// Reference for large messages: the same bytes without framing over a plain
// pipe(2) between the two processes, the peer's standard output, with
// 4096-byte read(2) and write(2) calls (larger calls ran slower here, as
// the pipe's lock is held for the whole copy of a call), the pipe grown as
// the library's pipes grow; both ends' buffers placed as in
// BM_ChannelPipeOneWayPlaced: /<size>/<offset>.
constexpr std::uint64_t kPlainCall = 4096;

void PosixPipeOneWayPlaced(benchmark::State& state) {
    const auto size = static_cast<std::uint64_t>(state.range(0));
    constexpr std::uint64_t warmUp = 4;
    const std::uint64_t total = static_cast<std::uint64_t>(state.max_iterations) + warmUp;
    int ends[2];
    if (::pipe(ends) != 0) {
        state.SkipWithError("pipe failed");
        return;
    }
#ifdef F_SETPIPE_SZ
    ::fcntl(ends[1], F_SETPIPE_SZ, 256 * 1024);
#endif
    OrvaneTest::ChildProcess::Options options;
    options.stdoutHandle = ends[1];
    PeerProcess peer({"posix-send", Text(size), Text(total), std::to_string(state.range(1))}, options);
    ::close(ends[1]);
    if (!peer.Started()) {
        ::close(ends[0]);
        state.SkipWithError("cannot start the peer");
        return;
    }
    PlacedBuffer buffer(size, state.range(1));
    const auto readMessage = [&] {
        for (std::uint64_t done = 0; done < size;) {
            const ssize_t count = ::read(ends[0], buffer.data() + done, std::min(kPlainCall, size - done));
            if (count <= 0)
                return false;
            done += static_cast<std::uint64_t>(count);
        }
        return true;
    };
    for (std::uint64_t i = 0; i < warmUp; ++i)
        readMessage();
    for (auto _ : state) {
        if (!readMessage()) {
            state.SkipWithError("short message");
            break;
        }
    }
    ::close(ends[0]);
    if (peer.Wait() != 0)
        state.SkipWithError("the peer failed");
    SetThroughput(state, state.iterations(), size);
}

int PeerPosixSend(std::uint64_t size, std::uint64_t count, std::int64_t offset) {
    PlacedBuffer message(size, offset, 0x5a);
    for (std::uint64_t i = 0; i < count; ++i)
        for (std::uint64_t done = 0; done < size;) {
            const ssize_t written = ::write(1, message.data() + done, std::min(kPlainCall, size - done));
            if (written <= 0)
                return 1;
            done += static_cast<std::uint64_t>(written);
        }
    return 0;
}
#endif

// ---------------------------------------------------------------------------
// ZeroMQ over ipc:// between two processes, the peer being this program.

#ifdef ORVANE_BENCH_HAVE_ZMQ
std::string ZmqEndpoint(const char* what) {
    static std::atomic<int> serial{0};
    return "ipc:///tmp/orvane-bench-" + std::to_string(getpid()) + "-" + what + "-" + std::to_string(serial++);
}

// A socket in a context of its own. `linger` is how long closing waits for
// messages not yet sent (a sender's last messages must still go).
struct ZmqSocket {
    ZmqSocket(int type, int linger) : context(zmq_ctx_new()), socket(zmq_socket(context, type)) {
        zmq_setsockopt(socket, ZMQ_LINGER, &linger, sizeof linger);
    }
    ~ZmqSocket() {
        zmq_close(socket);
        zmq_ctx_term(context);
    }
    void* context;
    void* socket;
};

void ZmqPushPullFrom(benchmark::State& state, std::int64_t offset) {
    const auto size = static_cast<std::size_t>(state.range(0));
    constexpr std::uint64_t warmUp = 4;
    const std::uint64_t total = static_cast<std::uint64_t>(state.max_iterations) + warmUp;
    const std::string endpoint = ZmqEndpoint("pushpull");
    ZmqSocket pull(ZMQ_PULL, 0);
    // A peer that went early ends the case with an error, not a hang.
    const int patience = 20000;
    zmq_setsockopt(pull.socket, ZMQ_RCVTIMEO, &patience, sizeof patience);
    // No receive limit: with the default of 1000 messages, tiny messages
    // that fill the socket beyond it (1 byte, about 100 000 at once) stall
    // the receiving side for good after its first reads.
    const int unlimited = 0;
    zmq_setsockopt(pull.socket, ZMQ_RCVHWM, &unlimited, sizeof unlimited);
    zmq_bind(pull.socket, endpoint.c_str());
    PeerProcess peer({"zmq-push", endpoint, Text(size), Text(total), std::to_string(offset)});
    if (!peer.Started()) {
        state.SkipWithError("cannot start the peer");
        return;
    }
    PlacedBuffer message(size, offset);
    for (std::uint64_t i = 0; i < warmUp; ++i)
        zmq_recv(pull.socket, message.data(), size, 0);
    AllocationCounter counter;
    for (auto _ : state) {
        if (zmq_recv(pull.socket, message.data(), size, 0) != static_cast<int>(size)) {
            state.SkipWithError("zmq_recv failed");
            break;
        }
    }
    counter.Report(state, state.iterations());
    if (peer.Wait() != 0)
        state.SkipWithError("the peer failed");
    SetThroughput(state, state.iterations(), size);
}

void ZmqPushPull(benchmark::State& state) {
    ZmqPushPullFrom(state, -1);
}

// Buffers placed as in BM_ChannelPipeOneWayPlaced: /<size>/<offset>.
void ZmqPushPullPlaced(benchmark::State& state) {
    ZmqPushPullFrom(state, state.range(1));
}

void ZmqReqRep(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    const std::uint64_t total = static_cast<std::uint64_t>(state.max_iterations) + 4;
    const std::string endpoint = ZmqEndpoint("reqrep");
    ZmqSocket req(ZMQ_REQ, 0);
    const int patience = 20000;
    zmq_setsockopt(req.socket, ZMQ_RCVTIMEO, &patience, sizeof patience);
    zmq_bind(req.socket, endpoint.c_str());
    PeerProcess peer({"zmq-rep", endpoint, Text(size), Text(total)});
    if (!peer.Started()) {
        state.SkipWithError("cannot start the peer");
        return;
    }
    std::vector<std::uint8_t> message(size, 0x5a);
    for (int i = 0; i < 4; ++i) {
        zmq_send(req.socket, message.data(), size, 0);
        zmq_recv(req.socket, message.data(), size, 0);
    }
    AllocationCounter counter;
    for (auto _ : state) {
        zmq_send(req.socket, message.data(), size, 0);
        if (zmq_recv(req.socket, message.data(), size, 0) != static_cast<int>(size)) {
            state.SkipWithError("zmq_recv failed");
            break;
        }
    }
    counter.Report(state, state.iterations());
    if (peer.Wait() != 0)
        state.SkipWithError("the peer failed");
    SetThroughput(state, state.iterations(), size);
}

int PeerZmqPush(const std::string& endpoint, std::size_t size, std::uint64_t count, std::int64_t offset) {
    ZmqSocket push(ZMQ_PUSH, 10000);
    zmq_connect(push.socket, endpoint.c_str());
    PlacedBuffer message(size, offset, 0x5a);
    for (std::uint64_t i = 0; i < count; ++i)
        if (zmq_send(push.socket, message.data(), size, 0) != static_cast<int>(size))
            return 1;
    return 0;
}

int PeerZmqRep(const std::string& endpoint, std::size_t size, std::uint64_t count) {
    ZmqSocket rep(ZMQ_REP, 10000);
    zmq_connect(rep.socket, endpoint.c_str());
    std::vector<std::uint8_t> message(size);
    for (std::uint64_t i = 0; i < count; ++i) {
        if (zmq_recv(rep.socket, message.data(), size, 0) != static_cast<int>(size))
            return 1;
        zmq_send(rep.socket, message.data(), size, 0);
    }
    return 0;
}
#endif

// ---------------------------------------------------------------------------
// Registration and the table of ratios.

const std::int64_t kSizes[] = {64, 4 << 10, 64 << 10, 1 << 20};
// The one-way cases over pipes and ZeroMQ also run at these sizes: the
// channel from 1 B to 16 MiB with ZeroMQ beside it.
const std::int64_t kScalingSizes[] = {1, 1 << 10, 16 << 20};
// Large messages with both ends' buffers page-aligned and not (a place in
// the page that is no multiple of 8).
const std::int64_t kPlacedSizes[] = {64 << 10, 1 << 20, 16 << 20};
const std::int64_t kPlaces[] = {0, 100};
const std::int64_t kConsumerCounts[] = {1, 8};

struct Figures {
    double messagesPerSecond = 0;
    double bytesPerSecond = 0;
};

// Prints each run as usual and keeps the figures of every repetition for
// the ratios.
class CollectingReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.error_occurred || run.run_type != Run::RT_Iteration)
                continue;
            auto counter = [&](const char* name) {
                const auto found = run.counters.find(name);
                return found == run.counters.end() ? 0.0 : static_cast<double>(found->second);
            };
            results[run.benchmark_name()].push_back(Figures{counter("items_per_second"), counter("bytes_per_second")});
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, std::vector<Figures>> results;
};

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n == 0 ? 0 : (n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2);
}

// Every case runs on the wall clock: the threads that do the work block.
// The names are then BM_Case/<size>/real_time, as bench/pairs.txt has them.
void Register() {
    auto configure = [](benchmark::internal::Benchmark* benchmark, bool allSizes,
                        bool scaling = false) -> benchmark::internal::Benchmark* {
        if (allSizes)
            for (const std::int64_t size : kSizes)
                benchmark->Arg(size);
        else
            benchmark->Arg(64);
        if (scaling)
            for (const std::int64_t size : kScalingSizes)
                benchmark->Arg(size);
        return benchmark->UseRealTime();
    };
    configure(benchmark::RegisterBenchmark("BM_ChannelMemory", ChannelMemory), true);
    configure(benchmark::RegisterBenchmark("BM_NaiveHandoff", NaiveHandoff), true);
    configure(benchmark::RegisterBenchmark("BM_ChannelPipeOneWay", ChannelPipeOneWay), true, true);
#if !defined(_WIN32)
    configure(benchmark::RegisterBenchmark("BM_ChannelPipeOneWayNoRing", ChannelPipeOneWayNoRing), true);
#endif
    configure(benchmark::RegisterBenchmark("BM_RawPipeOneWay", RawPipeOneWay), true);
#ifdef ORVANE_BENCH_HAVE_ZMQ
    configure(benchmark::RegisterBenchmark("BM_ZmqPushPull", ZmqPushPull), true)->Arg(1)->Arg(1 << 10)->Arg(16 << 20);
#endif
    configure(benchmark::RegisterBenchmark("BM_ChannelPipeRoundTrip", ChannelPipeRoundTrip), true);
#ifdef ORVANE_BENCH_HAVE_ZMQ
    configure(benchmark::RegisterBenchmark("BM_ZmqReqRep", ZmqReqRep), true);
#endif
    configure(benchmark::RegisterBenchmark("BM_NaiveRoundTrip", NaiveRoundTrip), false);
    auto placed = [](benchmark::internal::Benchmark* benchmark) {
        for (const std::int64_t size : kPlacedSizes)
            for (const std::int64_t place : kPlaces)
                benchmark->Args({size, place});
        benchmark->UseRealTime();
    };
    placed(benchmark::RegisterBenchmark("BM_ChannelPipeOneWayPlaced", ChannelPipeOneWayPlaced));
#if !defined(_WIN32)
    placed(benchmark::RegisterBenchmark("BM_PosixPipeOneWayPlaced", PosixPipeOneWayPlaced));
#endif
#ifdef ORVANE_BENCH_HAVE_ZMQ
    placed(benchmark::RegisterBenchmark("BM_ZmqPushPullPlaced", ZmqPushPullPlaced));
#endif
    auto* consumers = benchmark::RegisterBenchmark("BM_ChannelPipeConsumers", ChannelPipeConsumers);
    for (const std::int64_t count : kConsumerCounts)
        consumers->Arg(count);
    consumers->UseRealTime();
    configure(benchmark::RegisterBenchmark("BM_ChannelRingOneWay", ChannelOneWay, MakeRingLink), true);
    configure(benchmark::RegisterBenchmark("BM_RawRingOneWay", RawOneWay, MakeRingLink), true);
    configure(benchmark::RegisterBenchmark("BM_ChannelRingRoundTrip", ChannelRoundTrip, MakeRingLink), false);
}

// Each ratio is the median of the case's messages per second over the
// median of its reference's; the range beside it is that of the ratios of
// the repetitions taken in pairs (the i-th of each), which ran side by side.
void PrintRatios(const std::map<std::string, std::vector<Figures>>& results) {
    auto find = [&](const std::string& name) -> const std::vector<Figures>* {
        const auto found = results.find(name + "/real_time");
        return found == results.end() || found->second.empty() ? nullptr : &found->second;
    };
    auto median = [](const std::vector<Figures>& runs, double Figures::*field) {
        std::vector<double> values;
        for (const Figures& run : runs)
            values.push_back(run.*field);
        return Median(values);
    };
    std::printf("\n%-32s %12s %10s   %s\n", "case (medians)", "msg/s", "MB/s",
                "ratio to each reference: median [lowest-highest of the repetitions]");
    auto line = [&](const std::string& name, const std::vector<std::string>& references) {
        const std::vector<Figures>* runs = find(name);
        if (!runs)
            return;
        const double rate = median(*runs, &Figures::messagesPerSecond);
        std::printf("%-32s %12.0f %10.1f  ", name.c_str(), rate, median(*runs, &Figures::bytesPerSecond) / 1e6);
        for (const std::string& reference : references) {
            const std::vector<Figures>* other = find(reference);
            if (!other)
                continue;
            const double base = median(*other, &Figures::messagesPerSecond);
            if (base <= 0)
                continue;
            double lowest = 0, highest = 0;
            const std::size_t pairs = std::min(runs->size(), other->size());
            for (std::size_t i = 0; i < pairs; ++i) {
                const double ratio = (*other)[i].messagesPerSecond > 0
                                         ? (*runs)[i].messagesPerSecond / (*other)[i].messagesPerSecond
                                         : 0;
                lowest = i == 0 ? ratio : std::min(lowest, ratio);
                highest = i == 0 ? ratio : std::max(highest, ratio);
            }
            std::printf(" %s %.2fx [%.2f-%.2f]", reference.c_str(), rate / base, lowest, highest);
        }
        std::printf("\n");
    };
    for (const std::int64_t size : kSizes) {
        const std::string s = "/" + std::to_string(size);
        line("BM_ChannelMemory" + s, {"BM_NaiveHandoff" + s});
        line("BM_ChannelPipeOneWay" + s,
             {"BM_NaiveHandoff" + s, "BM_RawPipeOneWay" + s, "BM_ZmqPushPull" + s, "BM_ChannelPipeOneWayNoRing" + s});
        line("BM_ChannelPipeOneWayNoRing" + s, {"BM_ZmqPushPull" + s});
        line("BM_ChannelRingOneWay" + s, {"BM_RawRingOneWay" + s});
        line("BM_ChannelPipeRoundTrip" + s, {"BM_ZmqReqRep" + s});
    }
    line("BM_ChannelPipeRoundTrip/64", {"BM_NaiveRoundTrip/64"});
    line("BM_ChannelRingRoundTrip/64", {"BM_NaiveRoundTrip/64"});
    for (const std::int64_t size : kPlacedSizes)
        for (const std::int64_t place : kPlaces) {
            const std::string s = "/" + std::to_string(size) + "/" + std::to_string(place);
            line("BM_ChannelPipeOneWayPlaced" + s, {"BM_ZmqPushPullPlaced" + s, "BM_PosixPipeOneWayPlaced" + s});
            line("BM_PosixPipeOneWayPlaced" + s, {"BM_ZmqPushPullPlaced" + s});
        }
    for (const std::int64_t count : kConsumerCounts)
        if (count != 1)
            line("BM_ChannelPipeConsumers/" + std::to_string(count), {"BM_ChannelPipeConsumers/1"});
    std::printf("\nchannel one way over pipes by size, beside ZeroMQ PUSH/PULL over ipc://\n");
    std::vector<std::int64_t> all(std::begin(kSizes), std::end(kSizes));
    all.insert(all.end(), std::begin(kScalingSizes), std::end(kScalingSizes));
    std::sort(all.begin(), all.end());
    for (const std::int64_t size : all)
        line("BM_ChannelPipeOneWay/" + std::to_string(size), {"BM_ZmqPushPull/" + std::to_string(size)});
}

// The second process of the cases between two processes.
int RunPeer(const std::vector<std::string>& args) {
    auto number = [&](std::size_t i) {
        return static_cast<std::uint64_t>(std::strtoull(args[i].c_str(), nullptr, 10));
    };
    try {
        if ((args.size() == 5 || args.size() == 6) && args[0] == "channel-send")
            return PeerChannelSend(args[1], args[2], number(3), number(4),
                                   args.size() == 6 ? std::strtoll(args[5].c_str(), nullptr, 10) : -1);
        if (args.size() == 4 && args[0] == "raw-send")
            return PeerRawSend(args[1], number(2), number(3));
        if (args.size() == 4 && args[0] == "channel-echo")
            return PeerChannelEcho(args[1], args[2], number(3));
#if !defined(_WIN32)
        if (args.size() == 4 && args[0] == "posix-send")
            return PeerPosixSend(number(1), number(2), std::strtoll(args[3].c_str(), nullptr, 10));
#endif
#ifdef ORVANE_BENCH_HAVE_ZMQ
        if (args.size() == 5 && args[0] == "zmq-push")
            return PeerZmqPush(args[1], number(2), number(3), std::strtoll(args[4].c_str(), nullptr, 10));
        if (args.size() == 4 && args[0] == "zmq-rep")
            return PeerZmqRep(args[1], number(2), number(3));
#endif
    } catch (const std::exception& error) {
        std::fprintf(stderr, "channel_bench peer: %s\n", error.what());
        return 4;
    }
    std::fprintf(stderr, "channel_bench peer: bad arguments\n");
    return 5;
}

} // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::string(argv[1]) == "--peer") {
        BenchPinning::PinPeer();
        return RunPeer(std::vector<std::string>(argv + 2, argv + argc));
    }
    const std::string pinning = BenchPinning::PinPair();
    if (!pinning.empty())
        std::fprintf(stderr, "%s\n", pinning.c_str());
    std::vector<char*> arguments = BenchPinning::WithRepetitions(argc, argv, false);
    int count = static_cast<int>(arguments.size()) - 1;
    benchmark::Initialize(&count, arguments.data());
    if (benchmark::ReportUnrecognizedArguments(count, arguments.data()))
        return 1;
    Register();
    CollectingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    PrintRatios(reporter.results);
    benchmark::Shutdown();
    return 0;
}
