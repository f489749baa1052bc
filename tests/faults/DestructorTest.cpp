// A channel destroyed at random moments while its reader thread waits: in
// the pipe for the rest of a frame that a stalled peer will never finish,
// while it drains a large frame, or with a message pending. The destructor
// must return, whatever the moment.
#include "faults/FaultTestSupport.h"

#include <gtest/gtest.h>

using namespace Orvane::Core;
using namespace OrvaneTest;

namespace {

constexpr int kCases = 100;

TEST(ChannelDestructor, EndsWhileTheReaderWaitsOnAStalledPeer) {
    Tally tally{"channel destroyed mid-transfer"};
    for (std::uint64_t seed = 1; seed <= CaseCount(kCases); ++seed) {
        SeededRandom random(seed + 6000);
        // The peer sends `stall` whole messages, then half of a 2 MiB frame,
        // then waits without closing.
        const std::uint64_t stall = random.Between(0, 6);
        const std::uint64_t toRead = random.Between(0, stall);
        const std::string name = FaultPipeName("destroy");
        SizeListener listener;
        auto channel = CommunicationChannel::Create(DataInputPipe::Create(name, true), new NullOutput, true);
        channel->SetListener(&listener);
        ChildProcess peer(FaultPeerPath(), {"messages", name, std::to_string(seed), std::to_string(stall)},
                          PeerOptions());
        auto reading = std::async(std::launch::async, [&] { return ReadMessages(*channel, seed, nullptr, toRead); });
        ASSERT_TRUE(EndsWithin(reading, kWatchdog)) << "seed " << seed;
        const Received received = reading.get();
        ASSERT_EQ(received.messages.size(), toRead) << "seed " << seed;
        ExpectWholeMessagesInOrder(received, listener, seed);
        channel->SetListener(nullptr);

        std::this_thread::sleep_for(std::chrono::microseconds(random.Between(0, 3000)));
        auto destroying = std::async(std::launch::async, [&] { channel.reset(); });
        const bool ended = EndsWithin(destroying, kWatchdog);
        // Free a stuck destructor by ending the peer, so that the case fails
        // instead of hanging the suite.
        if (!ended)
            peer.Kill();
        ASSERT_TRUE(ended) << "seed " << seed << ": the destructor hung on a stalled peer";
        destroying.get();
        ++tally.cases;
        ++tally.faults;
        tally.bytes += received.bytes;
    }
}

} // namespace
