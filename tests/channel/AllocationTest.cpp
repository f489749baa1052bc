// What the reader allocates: no more than what arrived for a frame that
// lies about its length, and nothing per message in a steady stream.
// The global operator new of this test program is replaced to watch it.
#include "ChannelTestSupport.h"

#include <support/CountingNew.h>

#include <algorithm>
#include <cstring>

using namespace ChannelTest;
using OrvaneTest::AllocationCount;
using OrvaneTest::LargestAllocation;

namespace {

// A frame announcing `announced` bytes and sending `sent`, then the end of
// the input: the reader's largest allocation follows what was sent.
TEST(ChannelAllocation, LyingLengthCostsWhatArrivedNotWhatWasAnnounced) {
    const struct {
        std::uint64_t announced;
        std::size_t sent;
    } cases[] = {
        {std::uint64_t(1) << 62, 10}, {~std::uint64_t(0), 10},          {std::uint64_t(1) << 30, 10},
        {std::uint64_t(1) << 20, 10}, {std::uint64_t(1) << 30, 100000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.announced << " announced, " << c.sent << " sent");
        RecordingListener listener;
        // The wire is built before the count starts.
        std::string wire = Length(c.announced) + Pattern(c.sent, 1);
        boost::intrusive_ptr<IByteDataInput> input(new ShortReadInput(std::move(wire), 1000));
        std::string written;
        OrvaneTest::ResetLargestAllocation();
        {
            auto channel = CommunicationChannel::Create(input, DataOutputString::Create(&written), true);
            channel->SetListener(&listener);
            std::uint8_t buffer[16];
            EXPECT_EQ(channel->Read(buffer, sizeof buffer), 0u);
            channel->SetListener(nullptr);
        }
        // One pipe buffer, or twice what came.
        EXPECT_LE(LargestAllocation(), std::max<std::uint64_t>(4096, 2 * c.sent));
        EXPECT_TRUE(listener.Sizes().empty());
    }
}

// Messages of similar sizes: after the first few, neither the reader nor the
// consumer's Read allocates.
TEST(ChannelAllocation, SteadyStreamOfSimilarMessagesAllocatesNothing) {
    constexpr int kMessages = 300, kWarmUp = 10;
    std::string wire;
    std::vector<std::string> messages;
    for (int i = 0; i < kMessages; ++i) {
        messages.push_back(Pattern(static_cast<std::size_t>(5000 + (i * 37) % 200), static_cast<unsigned>(i)));
        wire += Frame(messages.back());
    }
    std::string written;
    const std::uint64_t beforeCreate = AllocationCount();
    auto channel =
        CommunicationChannel::Create(DataInputString::Create(&wire), DataOutputString::Create(&written), true);
    ASSERT_GT(AllocationCount(), beforeCreate) << "the counting operator new is not in this program";
    std::vector<std::uint8_t> buffer(6000);
    // A few messages settle the message buffer. Read in two pieces, they
    // are published rather than read straight into the waiting consumer's
    // buffer; the steady stream below mixes both ways.
    for (int i = 0; i < kWarmUp; ++i) {
        const std::uint64_t size = messages[static_cast<std::size_t>(i)].size();
        ASSERT_EQ(channel->Read(buffer.data(), 1), 1u);
        ASSERT_EQ(channel->Read(buffer.data() + 1, size - 1), size - 1);
    }
    const std::uint64_t before = AllocationCount();
    const std::uint64_t buffersBefore = OrvaneTest::BufferSizedAllocationCount();
    int intact = 0;
    for (int i = kWarmUp; i < kMessages; ++i) {
        const std::string& message = messages[static_cast<std::size_t>(i)];
        const std::uint64_t count = channel->Read(buffer.data(), message.size());
        intact += count == message.size() && std::memcmp(buffer.data(), message.data(), message.size()) == 0;
    }
    const std::uint64_t allocated = AllocationCount() - before;
    EXPECT_EQ(intact, kMessages - kWarmUp);
    EXPECT_EQ(OrvaneTest::BufferSizedAllocationCount() - buffersBefore, 0u);
#if defined(_WIN32)
    // Boost.Thread's Windows condition variable allocates a small entry for
    // each new generation of waiters, so each of the two waits of a message
    // (the consumer's and the reader's) may cost one; the buffers, checked
    // above, still cost nothing.
    EXPECT_LE(allocated, 2u * (kMessages - kWarmUp));
#else
    EXPECT_EQ(allocated, 0u);
#endif
}

} // namespace
