// Cancel from another thread at random moments of a transfer that is under
// way, a hundred times each way. A Cancel that falls between two transfers
// is forgotten by design, so the canceller repeats it until the transfer
// gives up. The transfer always ends, with a prefix of what was sent.
// The senders stop at a random point and then hold their end open: a
// reader that is never short of data never waits, so it would never see
// a Cancel, and the stall is where the last one must land.
#include "faults/FaultTestSupport.h"

#include <gtest/gtest.h>

using namespace Orvane::Core;
using namespace OrvaneTest;

namespace {

constexpr int kCases = 100;

// A random moment: once `progress` has reached a random mark no further
// than where the sender stalls, plus up to half a millisecond.
void WaitForRandomMoment(SeededRandom& random, std::uint64_t maxProgress, const std::atomic<std::uint64_t>& progress) {
    const std::uint64_t mark = random.Between(0, maxProgress);
    const auto deadline = std::chrono::steady_clock::now() + kWatchdog;
    while (progress.load() < mark && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    std::this_thread::sleep_for(std::chrono::microseconds(random.Between(0, 500)));
}

TEST(RandomCancel, AStreamReadEndsWithAPrefixOfWhatWasSent) {
    Tally tally{"cancelled stream read"};
    for (std::uint64_t seed = 1; seed <= CaseCount(kCases); ++seed) {
        SeededRandom random(seed + 3000);
        const std::string name = FaultPipeName("cancel-read");
        auto server = DataInputPipe::Create(name, true);
        const std::uint64_t stall = random.Between(0, 400 * 1024);
        ChildProcess peer(FaultPeerPath(), {"stream", name, std::to_string(seed), std::to_string(stall)},
                          PeerOptions());
        std::atomic<std::uint64_t> progress{0};
        auto receiving = std::async(std::launch::async, [&] {
            std::string received;
            std::vector<std::uint8_t> buffer(4096);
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
            return received;
        });
        WaitForRandomMoment(random, stall, progress);
        ASSERT_TRUE(EndedOrFreed(CancelUntilEnded(receiving, [&] { server->Cancel(); }), peer))
            << "seed " << seed << ": hang";
        const std::string received = receiving.get();
        ASSERT_EQ(received, StreamBytes(seed, 0, received.size())) << "seed " << seed << ": not a prefix";
        ++tally.cases;
        ++tally.faults;
        tally.bytes += received.size();
    }
}

TEST(RandomCancel, AChannelPublishesOnlyWholeMessagesInOrder) {
    Tally tally{"cancelled channel"};
    for (std::uint64_t seed = 1; seed <= CaseCount(kCases); ++seed) {
        SeededRandom random(seed + 4000);
        const std::string name = FaultPipeName("cancel-channel");
        SizeListener listener;
        auto channel = CommunicationChannel::Create(DataInputPipe::Create(name, true), new NullOutput, true);
        channel->SetListener(&listener);
        const std::uint64_t stall = random.Between(0, 60);
        ChildProcess peer(FaultPeerPath(), {"messages", name, std::to_string(seed), std::to_string(stall)},
                          PeerOptions());
        std::atomic<std::uint64_t> progress{0};
        auto receiving = std::async(std::launch::async, [&] { return ReadMessages(*channel, seed, &progress); });
        WaitForRandomMoment(random, stall, progress);
        ASSERT_TRUE(EndedOrFreed(CancelUntilEnded(receiving, [&] { CancelInput(*channel); }), peer))
            << "seed " << seed << ": hang";
        const Received received = receiving.get();
        ExpectWholeMessagesInOrder(received, listener, seed);
        channel->SetListener(nullptr);
        ++tally.cases;
        ++tally.faults;
        tally.bytes += received.bytes;
    }
}

TEST(RandomCancel, AWriteEndsWithoutHanging) {
    Tally tally{"cancelled stream write", "sent"};
    for (std::uint64_t seed = 1; seed <= CaseCount(kCases); ++seed) {
        SeededRandom random(seed + 5000);
        const std::string name = FaultPipeName("cancel-write");
        auto server = DataOutputPipe::Create(name, true);
        const std::uint64_t stall = random.Between(0, 400 * 1024);
        ChildProcess peer(FaultPeerPath(), {"sink", name, std::to_string(stall)}, PeerOptions());
        std::atomic<std::uint64_t> progress{0};
        auto sending = std::async(std::launch::async, [&] {
            std::uint64_t sent = 0;
            for (;;) {
                const std::string chunk = StreamBytes(seed, sent, 1 + sent % 15000);
                std::uint64_t count = 0;
                try {
                    count = server->Write(reinterpret_cast<const std::uint8_t*>(chunk.data()), chunk.size());
                } catch (const std::invalid_argument&) {
                    break; // closed by a Cancel that came between two Writes
                }
                sent += count;
                progress = sent;
                if (count != chunk.size())
                    break;
            }
            return sent;
        });
        WaitForRandomMoment(random, stall, progress);
        ASSERT_TRUE(EndedOrFreed(CancelUntilEnded(sending, [&] { server->Cancel(); }), peer))
            << "seed " << seed << ": hang";
        tally.bytes += sending.get();
        ++tally.cases;
        ++tally.faults;
    }
}

} // namespace
