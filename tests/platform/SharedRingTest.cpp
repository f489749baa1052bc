// The ring in shared memory on its own: bytes in order through every wrap,
// and what a peer of the same user that writes its own counts, hands over
// a block it could still change, stops or is killed can do to this end: end
// the connection, never make it read outside the ring, crash or hang.
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "SharedRing.h"
#include "TestSupport.h"

using namespace PlatformTest;
using Orvane::Platform::IoResult;
using Orvane::Platform::SharedRing;
using Orvane::Platform::UniqueFd;
using Side = SharedRing::Side;

namespace {

constexpr std::uint32_t kSmall = SharedRing::kMinCapacity;

// Where the counts lie in the block's first page, one cache line each, for
// a peer that writes them itself.
enum Count : std::size_t { kWritten = 0, kRead = 8, kReaderAsleep = 16, kWriterAsleep = 24, kWriterDone = 32 };

std::uint8_t PatternAt(std::uint64_t position) {
    return static_cast<std::uint8_t>(position * 31 + (position >> 9));
}

bool IsFailure(const IoResult& result, DWORD error) {
    return result.status == IoResult::Status::Failed && result.error == error;
}

// One side made here, the other adopted, as the two ends of a connection
// make them; `connection` stands for their socket.
struct RingPair {
    explicit RingPair(Side created, std::uint32_t capacity = kSmall) : createdSide(created) {
        int ends[2];
        ok = ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) == 0;
        if (!ok)
            return;
        connection[0].Reset(ends[0]);
        connection[1].Reset(ends[1]);
        mine = SharedRing::Create(created, capacity, connection[0].Get(), &memory, &peerBell);
        ok = mine != nullptr;
    }
    // The other side in this process.
    bool AdoptHere() {
        const Side other = createdSide == Side::Writer ? Side::Reader : Side::Writer;
        theirs = SharedRing::Adopt(other, memory.Get(), std::move(peerBell), connection[1].Get());
        return theirs != nullptr;
    }
    SharedRing* Writer() const { return createdSide == Side::Writer ? mine.get() : theirs.get(); }
    SharedRing* Reader() const { return createdSide == Side::Reader ? mine.get() : theirs.get(); }

    const Side createdSide;
    bool ok = false;
    UniqueFd connection[2];
    UniqueFd memory;
    UniqueFd peerBell;
    std::unique_ptr<SharedRing> mine;
    std::unique_ptr<SharedRing> theirs;
};

// The block as a peer that ignores the rules sees it.
class PeerView {
public:
    explicit PeerView(int memory, std::uint32_t capacity) : size_(SharedRing::kHeaderBytes + capacity) {
        void* block = ::mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_SHARED, memory, 0);
        block_ = block == MAP_FAILED ? nullptr : static_cast<std::uint8_t*>(block);
    }
    ~PeerView() {
        if (block_)
            ::munmap(block_, size_);
    }
    PeerView(const PeerView&) = delete;
    PeerView& operator=(const PeerView&) = delete;

    bool Ok() const { return block_ != nullptr; }
    void Set(Count count, std::uint64_t value) { Slot(count).store(value); }
    std::uint64_t Get(Count count) const { return Slot(count).load(); }
    // Writes the pattern for stream positions [from, to) and publishes `to`.
    void Publish(std::uint64_t from, std::uint64_t to) {
        const std::uint64_t mask = size_ - SharedRing::kHeaderBytes - 1;
        for (std::uint64_t p = from; p < to; ++p)
            block_[SharedRing::kHeaderBytes + (p & mask)] = PatternAt(p);
        Set(kWritten, to);
    }

private:
    std::atomic<std::uint64_t>& Slot(Count count) const {
        return reinterpret_cast<std::atomic<std::uint64_t>*>(block_)[count];
    }

    std::size_t size_;
    std::uint8_t* block_ = nullptr;
};

// Whether the ring's wait target is ready within `ms`.
// As the channel polls: the target, and its hang-up's descriptor.
bool Ready(const SharedRing& ring, int ms) {
    const Orvane::Platform::PollTarget target = ring.WaitTarget();
    pollfd fds[2] = {{target.fd, target.events, 0}, {target.hangUp, 0, 0}};
    return ::poll(fds, 2, ms) >= 1;
}

// Attempts, waiting in between as the channel does, until one is not
// WouldBlock; ERROR_TIMEOUT when no wait ended in time.
IoResult Receive(SharedRing& ring, std::uint8_t* buffer, DWORD size) {
    for (;;) {
        const IoResult got = ring.Receive(buffer, size);
        if (got.status != IoResult::Status::WouldBlock)
            return got;
        if (!Ready(ring, kWaitMs))
            return IoResult::Failed(ERROR_TIMEOUT);
    }
}

IoResult SendAll(SharedRing& ring, const std::uint8_t* data, DWORD size) {
    DWORD done = 0;
    while (done < size) {
        const IoResult sent = ring.Send(data + done, size - done);
        if (sent.status == IoResult::Status::Failed)
            return sent;
        if (sent.status == IoResult::Status::Done)
            done += sent.count;
        else if (!Ready(ring, kWaitMs))
            return IoResult::Failed(ERROR_TIMEOUT);
    }
    return IoResult::Done(done);
}

// Reads to the end: every byte must follow the pattern from `from` on.
// The count read, or -1 on a wrong byte, -2 when the end did not come.
long long ReadToEnd(SharedRing& ring, std::uint64_t from = 0) {
    std::vector<std::uint8_t> buffer(3 * kSmall);
    std::uint64_t at = from;
    for (;;) {
        const IoResult got = Receive(ring, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (IsFailure(got, ERROR_BROKEN_PIPE))
            return static_cast<long long>(at - from);
        if (got.status != IoResult::Status::Done)
            return -2;
        for (DWORD i = 0; i < got.count; ++i)
            if (buffer[i] != PatternAt(at + i))
                return -1;
        at += got.count;
    }
}

class SharedRingTest : public ::testing::TestWithParam<Side> {};

// Sizes that meet the ring's end at every offset, larger than the ring, and
// one byte: the reader's copies cut them anew.
TEST_P(SharedRingTest, BytesComeInOrderThroughEveryWrapThenTheEnd) {
    RingPair pair(GetParam());
    ASSERT_TRUE(pair.ok);
    ASSERT_TRUE(pair.AdoptHere());
    SharedRing* writer = pair.Writer();
    SharedRing* reader = pair.Reader();
    const std::vector<DWORD> writes = {1, 7, kSmall - 1, kSmall, kSmall + 5, 64, 3 * kSmall + 11};
    std::uint64_t total = 0;
    for (int round = 0; round < 40; ++round)
        for (DWORD size : writes)
            total += size;
    std::thread writing([&] {
        std::vector<std::uint8_t> data;
        std::uint64_t at = 0;
        for (int round = 0; round < 40; ++round)
            for (DWORD size : writes) {
                data.resize(size);
                for (DWORD i = 0; i < size; ++i)
                    data[i] = PatternAt(at + i);
                if (SendAll(*writer, data.data(), size).status != IoResult::Status::Done)
                    return;
                at += size;
            }
        writer->Close();
    });
    const std::vector<DWORD> reads = {3, kSmall, 100, 1};
    std::vector<std::uint8_t> buffer(kSmall);
    std::uint64_t at = 0;
    bool inOrder = true;
    for (std::size_t n = 0; at < total; ++n) {
        const IoResult got = Receive(*reader, buffer.data(), reads[n % reads.size()]);
        ASSERT_EQ(got.status, IoResult::Status::Done) << "at " << at << " error " << got.error;
        ASSERT_LE(got.count, reads[n % reads.size()]);
        for (DWORD i = 0; i < got.count; ++i)
            inOrder = inOrder && buffer[i] == PatternAt(at + i);
        at += got.count;
    }
    writing.join();
    EXPECT_TRUE(inOrder);
    EXPECT_TRUE(IsFailure(Receive(*reader, buffer.data(), 1), ERROR_BROKEN_PIPE));
}

INSTANTIATE_TEST_SUITE_P(EitherSideMakesTheRing, SharedRingTest, ::testing::Values(Side::Writer, Side::Reader),
                         [](const ::testing::TestParamInfo<Side>& info) {
                             return info.param == Side::Writer ? "WriterMakesIt" : "ReaderMakesIt";
                         });

TEST(SharedRingAlone, AReadOfNothingWaitsForDataAndLeavesIt) {
    RingPair pair(Side::Reader);
    ASSERT_TRUE(pair.ok);
    PeerView peer(pair.memory.Get(), kSmall);
    ASSERT_TRUE(peer.Ok());
    std::uint8_t byte = 0;
    EXPECT_EQ(pair.mine->Receive(&byte, 0).status, IoResult::Status::WouldBlock);
    peer.Publish(0, 1);
    EXPECT_EQ(pair.mine->Receive(&byte, 0).status, IoResult::Status::Done);
    const IoResult got = pair.mine->Receive(&byte, 1);
    EXPECT_EQ(got.count, 1u);
    EXPECT_EQ(byte, PatternAt(0));
}

// The writer's count as a peer sets it: first `before`, of which the
// reader takes `taken`, then `after`, which breaks a rule; the ring stays
// broken when the count is put right again.
struct WrittenCase {
    const char* name;
    std::uint64_t before;
    std::uint64_t taken;
    std::uint64_t after;
};

TEST(SharedRingAlone, AWritersCountThatBreaksTheRulesEndsTheRingForGood) {
    const WrittenCase cases[] = {
        {"past the ring", 0, 0, kSmall + 1},
        {"past the ring after a wrap", 3 * kSmall, 3 * kSmall, 4 * kSmall + 1},
        {"more than the ring past what was read", kSmall, 10, kSmall + 11},
        {"far past", 0, 0, ~0ull},
        {"behind what was read", 100, 100, 50},
        {"back, but ahead of what was read", 100, 10, 50},
        {"back to zero after a wrap", 5 * kSmall, 5 * kSmall - 1, 0},
    };
    for (const WrittenCase& c : cases) {
        SCOPED_TRACE(c.name);
        RingPair pair(Side::Reader);
        ASSERT_TRUE(pair.ok);
        PeerView peer(pair.memory.Get(), kSmall);
        ASSERT_TRUE(peer.Ok());
        std::vector<std::uint8_t> buffer(kSmall);
        // Published and read a ring at a time, so that the rules hold on the way.
        std::uint64_t published = 0, at = 0;
        for (;;) {
            const std::uint64_t step = std::min<std::uint64_t>(c.before - published, kSmall - (published - at));
            peer.Publish(published, published + step);
            published += step;
            const std::uint64_t want = std::min<std::uint64_t>(c.taken - at, published - at);
            if (step == 0 && want == 0)
                break;
            if (want == 0)
                continue;
            const IoResult got = pair.mine->Receive(buffer.data(), static_cast<DWORD>(want));
            ASSERT_EQ(got.count, want);
            for (DWORD i = 0; i < got.count; ++i)
                ASSERT_EQ(buffer[i], PatternAt(at + i));
            at += got.count;
        }
        peer.Set(kWritten, c.after);
        std::memset(buffer.data(), 0xee, buffer.size());
        EXPECT_TRUE(IsFailure(pair.mine->Receive(buffer.data(), kSmall), ERROR_INVALID_DATA));
        EXPECT_EQ(buffer[0], 0xee) << "nothing is copied out of a broken ring";
        peer.Set(kWritten, c.before);
        EXPECT_TRUE(IsFailure(pair.mine->Receive(buffer.data(), kSmall), ERROR_INVALID_DATA));
    }
}

// The reader's count as a peer sets it, once the writer has written
// `written`: each breaks a rule.
struct ReadCase {
    const char* name;
    std::uint64_t firstRead;
    std::uint64_t read;
};

TEST(SharedRingAlone, AReadersCountThatBreaksTheRulesEndsTheRingForGood) {
    const ReadCase cases[] = {
        {"past what was written", 0, kSmall + 1},
        {"far past", 0, ~0ull},
        {"behind what it read before", 100, 99},
        {"back to zero", kSmall, 0},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        RingPair pair(Side::Writer);
        ASSERT_TRUE(pair.ok);
        PeerView peer(pair.memory.Get(), kSmall);
        ASSERT_TRUE(peer.Ok());
        std::vector<std::uint8_t> data(kSmall, 1);
        ASSERT_EQ(pair.mine->Send(data.data(), kSmall).count, kSmall);
        peer.Set(kRead, c.firstRead);
        // The room the read made is taken at once.
        const IoResult filled = pair.mine->Send(data.data(), kSmall);
        if (c.firstRead > 0) {
            ASSERT_EQ(filled.count, c.firstRead);
        }
        peer.Set(kRead, c.read);
        EXPECT_TRUE(IsFailure(pair.mine->Send(data.data(), kSmall), ERROR_INVALID_DATA));
        peer.Set(kRead, kSmall + c.firstRead);
        EXPECT_TRUE(IsFailure(pair.mine->Send(data.data(), 1), ERROR_INVALID_DATA));
    }
}

// Random values among the peer's honest steps: every byte the reader gives
// is the one written at that place of the stream, or the ring is broken
// from then on; nothing else, and nothing read from outside the block.
TEST(SharedRingAlone, RandomCountsNeverYieldBytesOutOfPlace) {
    for (std::uint32_t seed = 1; seed <= 300; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937_64 random(seed);
        RingPair pair(Side::Reader);
        ASSERT_TRUE(pair.ok);
        PeerView peer(pair.memory.Get(), kSmall);
        ASSERT_TRUE(peer.Ok());
        std::vector<std::uint8_t> buffer(2 * kSmall);
        // `seen`: the count as the reader last found it.
        std::uint64_t written = 0, read = 0, seen = 0;
        bool broken = false;
        for (int step = 0; step < 40 && !broken; ++step) {
            const std::uint64_t room = kSmall - (written - read);
            switch (random() % 4) {
            case 0: { // any value at all
                const std::uint64_t value = random() >> (random() % 64);
                const bool fine = value - read <= kSmall && value >= seen;
                peer.Set(kWritten, value);
                const IoResult got = pair.mine->Receive(buffer.data(), static_cast<DWORD>(buffer.size()));
                if (fine) {
                    ASSERT_EQ(got.status, value == read ? IoResult::Status::WouldBlock : IoResult::Status::Done);
                    ASSERT_EQ(got.count, value - read);
                    // Bytes the peer published without writing them are its own affair.
                    written = read = seen = value;
                    continue;
                }
                ASSERT_TRUE(IsFailure(got, ERROR_INVALID_DATA)) << "value " << value;
                broken = true;
                break;
            }
            case 1: { // honest
                const std::uint64_t more = random() % (room + 1);
                peer.Publish(written, written + more);
                written += more;
                break;
            }
            default: { // a read
                const DWORD size = static_cast<DWORD>(random() % buffer.size());
                const IoResult got = pair.mine->Receive(buffer.data(), size);
                seen = written;
                if (written == read || size == 0) {
                    ASSERT_NE(got.status, IoResult::Status::Failed);
                    continue;
                }
                ASSERT_EQ(got.status, IoResult::Status::Done);
                ASSERT_EQ(got.count, std::min<std::uint64_t>(size, written - read));
                for (DWORD i = 0; i < got.count; ++i)
                    ASSERT_EQ(buffer[i], PatternAt(read + i));
                read += got.count;
            }
            }
        }
        if (broken) {
            EXPECT_TRUE(IsFailure(pair.mine->Receive(buffer.data(), 1), ERROR_INVALID_DATA));
        }
    }
}

// What a peer hands over as its block, and whether it may be mapped.
struct BlockCase {
    const char* name;
    off_t size;
    int seals;
};

TEST(SharedRingAlone, OnlyASealedBlockOfTheRightSizeIsMapped) {
    const off_t ring = SharedRing::kHeaderBytes + kSmall;
    const BlockCase cases[] = {
        {"not sealed", ring, 0},
        {"may still shrink", ring, F_SEAL_GROW | F_SEAL_SEAL},
        {"may still grow", ring, F_SEAL_SHRINK | F_SEAL_SEAL},
        {"may still get seals", ring, F_SEAL_GROW | F_SEAL_SHRINK},
        {"a ring of no power of two", SharedRing::kHeaderBytes + kSmall + 512,
         F_SEAL_GROW | F_SEAL_SHRINK | F_SEAL_SEAL},
        {"a ring too small", SharedRing::kHeaderBytes + kSmall / 2, F_SEAL_GROW | F_SEAL_SHRINK | F_SEAL_SEAL},
        {"no ring at all", SharedRing::kHeaderBytes, F_SEAL_GROW | F_SEAL_SHRINK | F_SEAL_SEAL},
        {"not even the counts", 64, F_SEAL_GROW | F_SEAL_SHRINK | F_SEAL_SEAL},
    };
    for (const BlockCase& c : cases) {
        SCOPED_TRACE(c.name);
        UniqueFd block(::memfd_create("hostile", MFD_CLOEXEC | MFD_ALLOW_SEALING));
        ASSERT_TRUE(block.Valid());
        ASSERT_EQ(::ftruncate(block.Get(), c.size), 0);
        if (c.seals) {
            ASSERT_EQ(::fcntl(block.Get(), F_ADD_SEALS, c.seals), 0);
        }
        int bell[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, bell), 0);
        UniqueFd keep(bell[1]);
        EXPECT_EQ(SharedRing::Adopt(Side::Reader, block.Get(), UniqueFd(bell[0]), -1), nullptr);
    }
    // A file that cannot be sealed at all.
    char path[] = "/tmp/orvane-ring-test-XXXXXX";
    UniqueFd file(::mkstemp(path));
    ASSERT_TRUE(file.Valid());
    ::unlink(path);
    ASSERT_EQ(::ftruncate(file.Get(), ring), 0);
    int bell[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, bell), 0);
    UniqueFd keep(bell[1]);
    EXPECT_EQ(SharedRing::Adopt(Side::Reader, file.Get(), UniqueFd(bell[0]), -1), nullptr);
}

TEST(SharedRingAlone, OnlyAStreamSocketIsTakenForTheBell) {
    RingPair pair(Side::Writer);
    ASSERT_TRUE(pair.ok);
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    UniqueFd writeEnd(ends[1]);
    EXPECT_EQ(SharedRing::Adopt(Side::Reader, pair.memory.Get(), UniqueFd(ends[0]), -1), nullptr);
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, ends), 0);
    UniqueFd other(ends[1]);
    EXPECT_EQ(SharedRing::Adopt(Side::Reader, pair.memory.Get(), UniqueFd(ends[0]), -1), nullptr);
}

// The seals hold against the peer that has the block: its size cannot
// change under this end's mapping, nor can it be sealed against writes.
TEST(SharedRingAlone, APeerCannotResizeOrSealTheBlockItWasGiven) {
    RingPair pair(Side::Reader);
    ASSERT_TRUE(pair.ok);
    const int memory = pair.memory.Get();
    EXPECT_NE(::ftruncate(memory, 0), 0);
    EXPECT_NE(::ftruncate(memory, SharedRing::kHeaderBytes), 0);
    EXPECT_NE(::ftruncate(memory, 1 << 30), 0);
    EXPECT_NE(::fcntl(memory, F_ADD_SEALS, F_SEAL_FUTURE_WRITE), 0);
    PeerView peer(memory, kSmall);
    ASSERT_TRUE(peer.Ok());
    peer.Publish(0, 10);
    std::uint8_t buffer[16];
    EXPECT_EQ(pair.mine->Receive(buffer, sizeof buffer).count, 10u);
}

// A peer that publishes part and then nothing: the reader waits, and only
// the connection's hang-up ends the wait, after the bytes that were there.
TEST(SharedRingAlone, APeerThatStopsHoldsOnlyItsOwnConnection) {
    RingPair reading(Side::Reader);
    ASSERT_TRUE(reading.ok);
    PeerView writer(reading.memory.Get(), kSmall);
    ASSERT_TRUE(writer.Ok());
    writer.Publish(0, 100);
    writer.Set(kReaderAsleep, 0);
    std::vector<std::uint8_t> buffer(kSmall);
    EXPECT_EQ(reading.mine->Receive(buffer.data(), 40).count, 40u);
    EXPECT_EQ(reading.mine->Receive(buffer.data(), kSmall).count, 60u);
    EXPECT_EQ(reading.mine->Receive(buffer.data(), kSmall).status, IoResult::Status::WouldBlock);
    EXPECT_EQ(writer.Get(kReaderAsleep), 1u) << "the reader marks itself asleep before it waits";
    EXPECT_FALSE(Ready(*reading.mine, 50));
    // The connection's hang-up alone: a peer may have left its bell to another process.
    reading.connection[1].Reset();
    EXPECT_TRUE(Ready(*reading.mine, kWaitMs));
    EXPECT_TRUE(IsFailure(Receive(*reading.mine, buffer.data(), kSmall), ERROR_BROKEN_PIPE));

    RingPair writing(Side::Writer);
    ASSERT_TRUE(writing.ok);
    ASSERT_EQ(SendAll(*writing.mine, buffer.data(), kSmall).count, kSmall);
    EXPECT_EQ(writing.mine->Send(buffer.data(), 1).status, IoResult::Status::WouldBlock);
    EXPECT_FALSE(Ready(*writing.mine, 50));
    // The bell's hang-up alone.
    writing.peerBell.Reset();
    EXPECT_TRUE(Ready(*writing.mine, kWaitMs));
    EXPECT_TRUE(IsFailure(SendAll(*writing.mine, buffer.data(), 1), ERROR_NO_DATA));
}

TEST(SharedRingAlone, TheReadersCloseEndsAWriterWaitingForRoom) {
    RingPair pair(Side::Writer);
    ASSERT_TRUE(pair.ok);
    ASSERT_TRUE(pair.AdoptHere());
    std::vector<std::uint8_t> data(2 * kSmall, 5);
    std::thread closing([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        pair.theirs->Close();
    });
    EXPECT_TRUE(IsFailure(SendAll(*pair.mine, data.data(), static_cast<DWORD>(data.size())), ERROR_NO_DATA));
    closing.join();
}

// Where a peer in another process is killed: what it had published comes,
// in order, then the end; nothing waits past its death.
enum class Step { BeforeWriting, AfterAPartOfAMessage, AsleepOnAFullRing, AfterItsClose };

struct KilledCase {
    const char* name;
    Step step;
    std::uint64_t published;
};

TEST(SharedRingAlone, AWriterKilledAtAnyStepLeavesTheReaderWhatItPublished) {
    const KilledCase cases[] = {
        {"before writing", Step::BeforeWriting, 0},
        {"after a part of a message", Step::AfterAPartOfAMessage, 1000},
        {"asleep on a full ring", Step::AsleepOnAFullRing, kSmall},
        {"after its close", Step::AfterItsClose, 77},
    };
    for (const KilledCase& c : cases) {
        SCOPED_TRACE(c.name);
        RingPair pair(Side::Reader);
        ASSERT_TRUE(pair.ok);
        int told[2];
        ASSERT_EQ(::pipe2(told, O_CLOEXEC), 0);
        UniqueFd hear(told[0]), tell(told[1]);
        const pid_t pid = StartChild([&] {
            pair.mine.reset();
            std::unique_ptr<SharedRing> ring =
                SharedRing::Adopt(Side::Writer, pair.memory.Get(), std::move(pair.peerBell), pair.connection[1].Get());
            if (!ring)
                return 1;
            std::vector<std::uint8_t> data(2 * kSmall);
            for (std::size_t i = 0; i < data.size(); ++i)
                data[i] = PatternAt(i);
            switch (c.step) {
            case Step::BeforeWriting:
                break;
            case Step::AfterAPartOfAMessage:
                ring->Send(data.data(), static_cast<DWORD>(c.published));
                break;
            case Step::AsleepOnAFullRing: {
                ring->Send(data.data(), kSmall);
                ring->Send(data.data() + kSmall, 1);
                break;
            }
            case Step::AfterItsClose:
                ring->Send(data.data(), static_cast<DWORD>(c.published));
                ring->Close();
                break;
            }
            ::write(tell.Get(), "k", 1);
            for (;;)
                ::pause();
        });
        ASSERT_GT(pid, 0);
        pair.connection[1].Reset();
        pair.peerBell.Reset();
        tell.Reset();
        char step = 0;
        pollfd ready{hear.Get(), POLLIN, 0};
        ASSERT_EQ(::poll(&ready, 1, kWaitMs), 1);
        ASSERT_EQ(::read(hear.Get(), &step, 1), 1);
        ::kill(pid, SIGKILL);
        EXPECT_EQ(WaitChild(pid), -SIGKILL);
        EXPECT_EQ(ReadToEnd(*pair.mine), static_cast<long long>(c.published));
    }
}

TEST(SharedRingAlone, AReaderKilledAtAnyStepEndsTheWriters) {
    // How much the reader takes before it is killed: nothing, part, all.
    for (const DWORD taken : {0u, 100u, kSmall}) {
        SCOPED_TRACE("taken " + std::to_string(taken));
        RingPair pair(Side::Writer);
        ASSERT_TRUE(pair.ok);
        int told[2];
        ASSERT_EQ(::pipe2(told, O_CLOEXEC), 0);
        UniqueFd hear(told[0]), tell(told[1]);
        const pid_t pid = StartChild([&] {
            pair.mine.reset();
            std::unique_ptr<SharedRing> ring =
                SharedRing::Adopt(Side::Reader, pair.memory.Get(), std::move(pair.peerBell), pair.connection[1].Get());
            ::write(tell.Get(), "a", 1);
            std::vector<std::uint8_t> buffer(kSmall);
            DWORD got = 0;
            while (ring && got < taken) {
                const IoResult read = Receive(*ring, buffer.data(), taken - got);
                if (read.status != IoResult::Status::Done)
                    return 1;
                got += read.count;
            }
            ::write(tell.Get(), "k", 1);
            for (;;)
                ::pause();
        });
        ASSERT_GT(pid, 0);
        pair.connection[1].Reset();
        pair.peerBell.Reset();
        tell.Reset();
        std::vector<std::uint8_t> data(4 * kSmall, 3);
        char step = 0;
        pollfd ready{hear.Get(), POLLIN, 0};
        ASSERT_EQ(::poll(&ready, 1, kWaitMs), 1);
        ASSERT_EQ(::read(hear.Get(), &step, 1), 1);
        ASSERT_EQ(SendAll(*pair.mine, data.data(), kSmall).count, kSmall);
        ASSERT_EQ(::poll(&ready, 1, kWaitMs), 1);
        ASSERT_EQ(::read(hear.Get(), &step, 1), 1);
        ::kill(pid, SIGKILL);
        EXPECT_EQ(WaitChild(pid), -SIGKILL);
        EXPECT_TRUE(IsFailure(SendAll(*pair.mine, data.data(), static_cast<DWORD>(data.size())), ERROR_NO_DATA));
    }
}

} // namespace
