// Load: a few hundred pipe pairs at once, each carrying channel messages,
// and one channel under a sustained stream. Nothing may be lost, and the
// process must end with the descriptors and threads it started with;
// memory must not grow while the stream runs.
#include <OrvaneIO/OrvaneIO.h>

#include "support/TransferPattern.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using namespace Orvane::Core;
using namespace OrvaneTest;

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitizedHeap = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitizedHeap = true;
#else
constexpr bool kSanitizedHeap = false;
#endif
#else
constexpr bool kSanitizedHeap = false;
#endif

// What /proc says about this process.
struct ProcessFigures {
    int descriptors = 0;
    int threads = 0;
    long rssKb = 0;
};

ProcessFigures Measure() {
    ProcessFigures figures;
    // Regular files are left out: glog opens its log files on the first
    // line of each severity, which an expected end of a pipe may write at
    // any point. What the library opens are sockets, pipes and events. The
    // links are read rather than the descriptors probed, so that nothing
    // touches a descriptor another thread owns.
    if (DIR* folder = opendir("/proc/self/fd")) {
        const int own = dirfd(folder);
        while (dirent* entry = readdir(folder)) {
            if (entry->d_name[0] == '.' || std::atoi(entry->d_name) == own)
                continue;
            char target[256];
            const std::string link = std::string("/proc/self/fd/") + entry->d_name;
            const ssize_t length = readlink(link.c_str(), target, sizeof target);
            if (length > 0 && target[0] != '/')
                ++figures.descriptors;
        }
        closedir(folder);
    }
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "Threads:")
            status >> figures.threads;
        else if (key == "VmRSS:")
            status >> figures.rssKb;
        status.ignore(1 << 16, '\n');
    }
    return figures;
}

// The figures to compare against. One thread is started and joined first,
// so that a helper thread a runtime starts with the first thread (the
// thread sanitizer's) is already counted.
ProcessFigures Baseline() {
    std::thread([] {}).join();
    return Measure();
}

// Threads that have been joined may still show for a moment.
ProcessFigures MeasureSettled(const ProcessFigures& expected) {
    ProcessFigures figures = Measure();
    for (int i = 0; i < 500 && (figures.threads > expected.threads || figures.descriptors > expected.descriptors);
         ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        figures = Measure();
    }
    return figures;
}

class NullOutput final : public RefCounted<IByteDataOutput> {
public:
    std::uint64_t Write(const std::uint8_t*, std::uint64_t size) override { return size; }
};

std::string LoadPipeName(int index) {
    static std::atomic<int> counter{0};
    return "\\\\.\\pipe\\orvane-load-" + std::to_string(getpid()) + "-" + std::to_string(index) + "-" +
           std::to_string(counter++);
}

// One direction between two channels over a named pipe: the receiver
// reads with a reader thread, the sender writes straight to the pipe.
struct PipePair {
    boost::intrusive_ptr<IDataChannel> receiver;
    boost::intrusive_ptr<IDataChannel> sender;

    explicit PipePair(int index) {
        const std::string name = LoadPipeName(index);
        auto in = DataInputPipe::Create(name, true);
        auto out = DataOutputPipe::Create(name, false);
        receiver = CommunicationChannel::Create(in, new NullOutput, true);
        sender = CommunicationChannel::Create(DataInputMemory::Create(nullptr, 0), out, false);
    }
};

const std::uint8_t* Bytes(const std::string& text) {
    return reinterpret_cast<const std::uint8_t*>(text.data());
}

// Reads one message of the size expected, in pieces; false when the bytes
// differ or the channel ends first.
bool ReceiveMessage(IDataChannel& channel, const std::string& expected, std::vector<std::uint8_t>& buffer) {
    std::size_t done = 0;
    while (done < expected.size()) {
        const std::uint64_t ask = std::min<std::uint64_t>(buffer.size(), expected.size() - done);
        const std::uint64_t count = channel.Read(buffer.data(), ask);
        if (count == 0 ||
            expected.compare(done, static_cast<std::size_t>(count), reinterpret_cast<const char*>(buffer.data()),
                             static_cast<std::size_t>(count)) != 0)
            return false;
        done += static_cast<std::size_t>(count);
    }
    return true;
}

TEST(Load, HundredsOfPipePairsCarryChannelMessagesAtOnce) {
    constexpr int kWantedPairs = 300;
    constexpr int kMessagesPerPair = 20;
    const ProcessFigures before = Baseline();

    // The descriptors of one pair, measured, decide how many fit under the
    // limit with room to spare.
    int perPair = 0;
    {
        const ProcessFigures empty = Measure();
        PipePair probe(-1);
        perPair = Measure().descriptors - empty.descriptors;
    }
    ASSERT_GT(perPair, 0);
    // The soft limit is often far below the hard one; this process may use
    // all it is allowed.
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
        ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    }
    const long room = static_cast<long>(limit.rlim_cur) - before.descriptors - 64;
    const int pairs = static_cast<int>(std::min<long>(kWantedPairs, room / perPair));
    ASSERT_GE(pairs, 10) << "descriptor limit " << limit.rlim_cur << " leaves no room for a load test";
    if (pairs < kWantedPairs)
        std::printf("[ load ] descriptor limit %llu: %d pairs instead of %d\n",
                    static_cast<unsigned long long>(limit.rlim_cur), pairs, kWantedPairs);

    std::atomic<int> failures{0};
    std::atomic<std::uint64_t> bytes{0};
    {
        std::vector<std::unique_ptr<PipePair>> all;
        for (int i = 0; i < pairs; ++i)
            all.push_back(std::make_unique<PipePair>(i));
        std::vector<std::thread> workers;
        for (int i = 0; i < pairs; ++i)
            workers.emplace_back([&, i] {
                PipePair& pair = *all[static_cast<std::size_t>(i)];
                std::vector<std::uint8_t> buffer(3000);
                for (int j = 0; j < kMessagesPerPair; ++j) {
                    const std::string message = Message(static_cast<std::uint64_t>(i), static_cast<std::uint64_t>(j));
                    if (pair.sender->Write(Bytes(message), message.size()) != message.size() ||
                        !ReceiveMessage(*pair.receiver, message, buffer)) {
                        ++failures;
                        return;
                    }
                    bytes += message.size();
                }
                // The end of the stream ends the reader: no message follows.
                pair.sender->Write(nullptr, 0);
                if (pair.receiver->Read(buffer.data(), 1) != 0)
                    ++failures;
            });
        for (std::thread& worker : workers)
            worker.join();
        const ProcessFigures busy = Measure();
        // At least the pipe of each pair is open at once (a pair's count
        // varies by one with when the server's listening end closes).
        EXPECT_GE(busy.descriptors, before.descriptors + pairs);
    }
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(bytes.load() > 0, true);

    const ProcessFigures after = MeasureSettled(before);
    EXPECT_EQ(after.descriptors, before.descriptors) << "descriptors left behind";
    EXPECT_EQ(after.threads, before.threads) << "threads left behind";
    std::printf("[ tally ] load: %d pipe pairs (%d descriptors each), %d messages, %llu bytes checked; "
                "RSS %ld kB before, %ld kB after\n",
                pairs, perPair, pairs * kMessagesPerPair, static_cast<unsigned long long>(bytes.load()), before.rssKb,
                after.rssKb);
}

// Runs for ORVANE_SOAK_SECONDS (3 in the test run, a minute in
// scripts/soak.sh). Memory is compared between the end of a warm-up and the
// end of the run, both with the stream flowing, so that the allocator's
// first growth does not count.
TEST(Soak, OneChannelUnderASustainedStreamNeitherLosesNorGrows) {
    const char* setting = std::getenv("ORVANE_SOAK_SECONDS");
    const double seconds = setting ? std::atof(setting) : 3.0;
    const auto warmUp = std::chrono::duration<double>(seconds / 5);
    const auto runFor = std::chrono::duration<double>(seconds);
    const ProcessFigures before = Baseline();

    std::uint64_t sent = 0, received = 0, bytes = 0;
    bool allEqual = true;
    ProcessFigures warm, end;
    {
        PipePair pair(0);
        std::atomic<bool> stop{false};
        std::thread sender([&] {
            for (std::uint64_t index = 0; !stop.load(); ++index) {
                const std::string message = Message(42, index % 4096);
                if (pair.sender->Write(Bytes(message), message.size()) != message.size())
                    break;
                ++sent;
            }
            pair.sender->Write(nullptr, 0);
        });
        std::vector<std::uint8_t> buffer(4096);
        const auto start = std::chrono::steady_clock::now();
        bool warmed = false;
        for (std::uint64_t index = 0;; ++index) {
            const auto elapsed = std::chrono::steady_clock::now() - start;
            if (!warmed && elapsed >= warmUp) {
                warm = Measure();
                warmed = true;
            }
            if (elapsed >= runFor && !stop.load()) {
                end = Measure();
                stop = true;
            }
            const std::string expected = Message(42, index % 4096);
            if (!ReceiveMessage(*pair.receiver, expected, buffer)) {
                // Only the end of the stream may stop it, once asked.
                allEqual = stop.load() && pair.receiver->Read(buffer.data(), 1) == 0;
                break;
            }
            ++received;
            bytes += expected.size();
        }
        sender.join();
    }
    EXPECT_TRUE(allEqual) << "a message was lost or changed";
    EXPECT_EQ(received, sent);
    // A pipe's end makes the two descriptors its waits use at its first
    // wait, which may come after the warm-up (the writer's, once the
    // reader first falls behind): that many at most, never more per message.
    constexpr int kWaitDescriptorsOfBothEnds = 4;
    EXPECT_GE(end.descriptors, warm.descriptors);
    EXPECT_LE(end.descriptors, warm.descriptors + kWaitDescriptorsOfBothEnds);
    EXPECT_EQ(end.threads, warm.threads);
    // A steady stream reuses its buffers: allow the allocator some slack,
    // not a per-message growth (that would be megabytes by now). Under the
    // sanitizers freed blocks sit in a quarantine, so RSS grows by design;
    // their leak checker covers those builds instead.
    if (!kSanitizedHeap) {
        EXPECT_LT(end.rssKb - warm.rssKb, 8 * 1024)
            << "RSS grew from " << warm.rssKb << " kB to " << end.rssKb << " kB";
    }
    const ProcessFigures after = MeasureSettled(before);
    EXPECT_EQ(after.descriptors, before.descriptors);
    EXPECT_EQ(after.threads, before.threads);
    std::printf("[ tally ] soak: %.0f s, %llu messages, %llu bytes checked; RSS %ld kB after warm-up, %ld kB at "
                "the end; %d descriptors, %d threads\n",
                seconds, static_cast<unsigned long long>(received), static_cast<unsigned long long>(bytes), warm.rssKb,
                end.rssKb, end.descriptors, end.threads);
}

} // namespace
