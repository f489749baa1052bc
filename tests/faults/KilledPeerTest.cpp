// A peer process killed with SIGKILL at random points of a transfer, a few
// hundred times with different seeds: before it connects, between frames,
// inside a frame, inside a pipe chunk. The receiver always ends, and what
// it got is a prefix of what was sent, byte for byte, in whole messages.
#include "faults/FaultTestSupport.h"

#include <gtest/gtest.h>

using namespace Orvane::Core;
using namespace OrvaneTest;

namespace {

constexpr int kStreamCases = 200;
constexpr int kChannelCases = 150;
constexpr int kWriterCases = 100;

// Where the kill lands: a quarter of the cases at a random moment after the
// start (often before the peer has connected), the others once the receiver
// has seen a random amount, plus a random few hundred microseconds.
struct KillPoint {
    bool early;
    std::uint64_t progress;
    std::chrono::microseconds delay;
};

KillPoint PickKillPoint(SeededRandom& random, std::uint64_t maxProgress) {
    KillPoint point;
    point.early = random.Next() % 4 == 0;
    point.progress = random.Between(0, maxProgress);
    point.delay = std::chrono::microseconds(point.early ? random.Between(0, 20000) : random.Between(0, 500));
    return point;
}

void WaitForKillPoint(const KillPoint& point, const std::atomic<std::uint64_t>& progress,
                      const std::atomic<bool>& ended) {
    if (!point.early) {
        const auto deadline = std::chrono::steady_clock::now() + kWatchdog;
        while (progress.load() < point.progress && !ended.load() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    std::this_thread::sleep_for(point.delay);
}

TEST(KilledPeer, AStreamReceiverGetsAPrefixOfWhatWasSent) {
    Tally tally{"killed stream sender"};
    for (std::uint64_t seed = 1; seed <= CaseCount(kStreamCases); ++seed) {
        SeededRandom random(seed);
        const KillPoint point = PickKillPoint(random, 400 * 1024);
        const std::string name = FaultPipeName("stream");
        auto server = DataInputPipe::Create(name, true);
        std::atomic<std::uint64_t> progress{0};
        std::atomic<bool> ended{false};
        ChildProcess peer(FaultPeerPath(), {"stream", name, std::to_string(seed)}, PeerOptions());
        auto receiving = std::async(std::launch::async, [&] {
            std::string received;
            std::vector<std::uint8_t> buffer(random.Between(1, 9000));
            for (;;) {
                std::uint64_t count = 0;
                try {
                    count = server->Read(buffer.data(), buffer.size());
                } catch (const std::invalid_argument&) {
                    break;
                }
                received.append(reinterpret_cast<const char*>(buffer.data()), static_cast<std::size_t>(count));
                progress = received.size();
                if (count < buffer.size())
                    break;
            }
            ended = true;
            return received;
        });
        WaitForKillPoint(point, progress, ended);
        const bool connected = KillPeer(peer);
        if (connected) {
            ASSERT_TRUE(EndsWithin(receiving, kWatchdog)) << "seed " << seed << ": hang after the peer died";
        } else {
            ASSERT_TRUE(EndedOrFreed(CancelUntilEnded(receiving, [&] { server->Cancel(); }), peer))
                << "seed " << seed << ": hang";
        }
        const std::string received = receiving.get();
        if (!connected) {
            EXPECT_EQ(received.size(), 0u) << "seed " << seed;
        }
        ASSERT_EQ(received, StreamBytes(seed, 0, received.size())) << "seed " << seed << ": not a prefix";
        ++tally.cases;
        ++tally.faults;
        tally.bytes += received.size();
    }
}

TEST(KilledPeer, AChannelPublishesOnlyWholeMessagesInOrder) {
    Tally tally{"killed message sender"};
    for (std::uint64_t seed = 1; seed <= CaseCount(kChannelCases); ++seed) {
        SeededRandom random(seed + 1000);
        const KillPoint point = PickKillPoint(random, 60);
        const std::string name = FaultPipeName("messages");
        SizeListener listener;
        auto channel = CommunicationChannel::Create(DataInputPipe::Create(name, true), new NullOutput, true);
        channel->SetListener(&listener);
        std::atomic<std::uint64_t> progress{0};
        std::atomic<bool> ended{false};
        ChildProcess peer(FaultPeerPath(), {"messages", name, std::to_string(seed)}, PeerOptions());
        auto receiving = std::async(std::launch::async, [&] {
            Received received = ReadMessages(*channel, seed, &progress);
            ended = true;
            return received;
        });
        WaitForKillPoint(point, progress, ended);
        if (KillPeer(peer)) {
            ASSERT_TRUE(EndsWithin(receiving, kWatchdog)) << "seed " << seed << ": hang after the peer died";
        } else {
            ASSERT_TRUE(EndedOrFreed(CancelUntilEnded(receiving, [&] { CancelInput(*channel); }), peer))
                << "seed " << seed << ": hang";
        }
        const Received received = receiving.get();
        ExpectWholeMessagesInOrder(received, listener, seed);
        channel->SetListener(nullptr);
        ++tally.cases;
        ++tally.faults;
        tally.bytes += received.bytes;
    }
}

// The sending side of the same faults. Straight on the pipe: a channel's
// Write is two pipe Writes, and the second one, after the first broke the
// pipe, would only add the "Pipe is invalid" exception.
TEST(KilledPeer, AWriterToAKilledReaderEndsWithoutHanging) {
    Tally tally{"killed stream receiver", "sent"};
    for (std::uint64_t seed = 1; seed <= CaseCount(kWriterCases); ++seed) {
        SeededRandom random(seed + 2000);
        const KillPoint point = PickKillPoint(random, 1024 * 1024);
        const std::string name = FaultPipeName("sink");
        auto server = DataOutputPipe::Create(name, true);
        std::atomic<std::uint64_t> progress{0};
        std::atomic<bool> ended{false};
        ChildProcess peer(FaultPeerPath(), {"sink", name}, PeerOptions());
        // Sends until the pipe breaks, which a short count reports.
        auto sending = std::async(std::launch::async, [&] {
            std::uint64_t sent = 0;
            for (;;) {
                const std::string chunk = StreamBytes(seed, sent, random.Between(1, 20000));
                const std::uint64_t count =
                    server->Write(reinterpret_cast<const std::uint8_t*>(chunk.data()), chunk.size());
                sent += count;
                progress = sent;
                if (count != chunk.size())
                    break;
            }
            ended = true;
            return sent;
        });
        WaitForKillPoint(point, progress, ended);
        if (KillPeer(peer)) {
            ASSERT_TRUE(EndsWithin(sending, kWatchdog)) << "seed " << seed << ": hang after the peer died";
        } else {
            ASSERT_TRUE(EndedOrFreed(CancelUntilEnded(sending, [&] { server->Cancel(); }), peer))
                << "seed " << seed << ": hang";
        }
        tally.bytes += sending.get();
        ++tally.cases;
        ++tally.faults;
    }
}

} // namespace
