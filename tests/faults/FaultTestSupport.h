#pragma once

// What the fault-injection cases share: the peer program, pipe names, a
// receiver that gathers a byte stream or a channel's messages and checks
// them against what the peer sends, and bounded waits.

#include <OrvaneIO/OrvaneIO.h>

#include "support/ChildProcess.h"
#include "support/TransferPattern.h"

#include <gtest/gtest.h>

#if defined(_WIN32)
#include <process.h>
#else
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace OrvaneTest {

inline std::string FaultPeerPath() {
    return ORVANE_FAULT_PEER_PATH;
}

inline int ProcessId() {
#if defined(_WIN32)
    return _getpid();
#else
    return getpid();
#endif
}

inline std::string FaultPipeName(const char* what) {
    static std::atomic<int> counter{0};
    return std::string("\\\\.\\pipe\\orvane-fault-") + what + "-" + std::to_string(ProcessId()) + "-" +
           std::to_string(counter++);
}

// The number of seeds a table of cases runs: `base` in CI, that many times
// ORVANE_FAULT_ROUNDS when it is set, for a longer hunt.
inline std::uint64_t CaseCount(std::uint64_t base) {
    const char* rounds = std::getenv("ORVANE_FAULT_ROUNDS");
    const long factor = rounds ? std::atol(rounds) : 1;
    return base * static_cast<std::uint64_t>(factor > 0 ? factor : 1);
}

// The watchdog of every wait: far longer than any case needs, so that only
// a hang reaches it.
constexpr std::chrono::seconds kWatchdog{10};

// A fault peer, its standard output piped so that it can say when it has
// connected.
inline ChildProcess::Options PeerOptions() {
    ChildProcess::Options options;
    options.pipeStdout = true;
    return options;
}

// Kills the peer with SIGKILL and reaps it. True when it had connected
// first: its end was open, so its death alone must end the transfer. A
// peer killed before that leaves a server end waiting for a client, which
// only a Cancel ends.
inline bool KillPeer(ChildProcess& peer) {
    peer.Kill();
    EXPECT_EQ(peer.Wait(kWatchdog), -1) << "the peer ended before it was killed";
    return peer.ReadStdoutToEnd(kWatchdog).find("connected") != std::string::npos;
}

template <class T>
bool EndsWithin(std::future<T>& future, std::chrono::milliseconds limit) {
    return future.wait_for(limit) == std::future_status::ready;
}

// Calls `cancel` every millisecond until `future` is ready or the watchdog
// fires. A Cancel that comes between two transfers is forgotten by design,
// so one call is not enough at a random moment. True when it ended.
template <class T, class Cancel>
bool CancelUntilEnded(std::future<T>& future, Cancel cancel) {
    const auto deadline = std::chrono::steady_clock::now() + kWatchdog;
    while (future.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        cancel();
    }
    return true;
}

// When a transfer did not end in time, kills the peer so that its end of
// the pipe breaks and the transfer returns: the case then fails instead of
// leaving a future that blocks the suite forever. Returns `ended`.
inline bool EndedOrFreed(bool ended, ChildProcess& peer) {
    if (!ended)
        peer.Kill();
    return ended;
}

// A channel has one Cancel behind both of its faces; through the input's.
inline void CancelInput(Orvane::Core::IDataChannel& channel) {
    static_cast<Orvane::Core::IByteDataInput&>(channel).Cancel();
}

// Reads a pipe until it ends: a short Default read (end, broken pipe or
// cancel), or "Pipe is invalid" once it has closed itself.
inline std::string ReadUntilEnd(Orvane::Core::IByteDataInput& input) {
    std::string received;
    std::vector<std::uint8_t> buffer(32 * 1024);
    for (;;) {
        std::uint64_t count = 0;
        try {
            count = input.Read(buffer.data(), buffer.size());
        } catch (const std::invalid_argument&) {
            break;
        }
        received.append(reinterpret_cast<const char*>(buffer.data()), static_cast<std::size_t>(count));
        if (count < buffer.size())
            break;
    }
    return received;
}

// Records each announced size, on the channel's reader thread.
class SizeListener final : public Orvane::Core::IByteDataInputListener {
public:
    void OnDataAvailable(std::uint64_t size) override {
        std::lock_guard<std::mutex> guard(mutex);
        sizes.push_back(size);
    }
    std::vector<std::uint64_t> Sizes() const {
        std::lock_guard<std::mutex> guard(mutex);
        return sizes;
    }

private:
    mutable std::mutex mutex;
    std::vector<std::uint64_t> sizes;
};

// What a consumer of a channel saw: whole messages, and whether it ended
// inside one.
struct Received {
    std::vector<std::string> messages;
    std::uint64_t bytes = 0;
    bool endedInsideAMessage = false;
};

// Takes every byte and drops it: the unused direction of a channel.
class NullOutput final : public Orvane::Core::RefCounted<Orvane::Core::IByteDataOutput> {
public:
    std::uint64_t Write(const std::uint8_t*, std::uint64_t size) override { return size; }
};

// Reads messages off a channel with a reader thread until its Read returns
// 0, each in pieces up to the size of the message sent at its place; at
// most `limit`. `progress` follows the count of whole messages.
inline Received ReadMessages(Orvane::Core::IDataChannel& channel, std::uint64_t seed,
                             std::atomic<std::uint64_t>* progress = nullptr, std::uint64_t limit = UINT64_MAX) {
    Received received;
    std::vector<std::uint8_t> buffer(5000);
    while (received.messages.size() < limit) {
        const std::string expected = Message(seed, received.messages.size());
        std::string message;
        while (message.size() < expected.size()) {
            const std::uint64_t ask = std::min<std::uint64_t>(buffer.size(), expected.size() - message.size());
            const std::uint64_t count = channel.Read(buffer.data(), ask);
            if (count == 0)
                break;
            message.append(reinterpret_cast<const char*>(buffer.data()), static_cast<std::size_t>(count));
        }
        if (message.empty())
            return received;
        received.bytes += message.size();
        received.endedInsideAMessage = message.size() != expected.size();
        received.messages.push_back(std::move(message));
        if (received.endedInsideAMessage)
            return received;
        if (progress)
            *progress = received.messages.size();
    }
    return received;
}

// Checks that every message is the one sent at its place, and that the
// listener was told of each one with its size.
inline void ExpectWholeMessagesInOrder(const Received& received, const SizeListener& listener, std::uint64_t seed) {
    EXPECT_FALSE(received.endedInsideAMessage) << "seed " << seed;
    for (std::size_t i = 0; i < received.messages.size(); ++i)
        ASSERT_EQ(received.messages[i], Message(seed, i)) << "seed " << seed << ", message " << i;
    const auto sizes = listener.Sizes();
    ASSERT_GE(sizes.size(), received.messages.size()) << "seed " << seed;
    for (std::size_t i = 0; i < received.messages.size(); ++i)
        EXPECT_EQ(sizes[i], received.messages[i].size()) << "seed " << seed << ", message " << i;
}

// A tally of a table of cases, printed once for the README's figures.
struct Tally {
    const char* what;
    const char* bytesAre = "checked";
    int cases = 0;
    int faults = 0;
    std::uint64_t bytes = 0;
    ~Tally() {
        std::printf("[ tally ] %s: %d cases, %d faults injected, %llu bytes %s\n", what, cases, faults,
                    static_cast<unsigned long long>(bytes), bytesAre);
    }
};

} // namespace OrvaneTest
