#pragma once

// Streams and helpers for the channel tests: inputs that return short
// counts, block until fed or cancelled, or throw; an output that records
// each Write; a listener that records what it hears; bounded waits.

#include <OrvaneIO/IByteDataInputEx.h>
#include <OrvaneIO/OrvaneIO.h>

#include "Internal/LibraryProtocolInput.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ChannelTest {

using namespace Orvane;
using namespace Orvane::Core;

constexpr std::chrono::seconds kPatience{10};

// One frame as the channel puts it on the wire.
inline std::string Frame(const std::string& payload) {
    std::string frame(8, '\0');
    std::uint64_t length = payload.size();
    for (int i = 0; i < 8; ++i)
        frame[i] = static_cast<char>((length >> (8 * i)) & 0xff);
    return frame + payload;
}

inline std::string Length(std::uint64_t length) {
    std::string bytes(8, '\0');
    for (int i = 0; i < 8; ++i)
        bytes[i] = static_cast<char>((length >> (8 * i)) & 0xff);
    return bytes;
}

inline const std::uint8_t* Bytes(const std::string& text) {
    return reinterpret_cast<const std::uint8_t*>(text.data());
}

// A payload whose bytes depend on their position and on `seed`, so that a
// misplaced or stale byte shows.
inline std::string Pattern(std::size_t size, unsigned seed) {
    std::string text(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        text[i] = static_cast<char>((i * 131 + seed * 7 + (i >> 8)) & 0xff);
    return text;
}

// Polls `done` until it holds or the patience runs out.
inline bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = kPatience) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Ends the process with a message if the scope does not end in time: for
// steps that would otherwise hang the suite (a join, a destructor).
class Watchdog {
public:
    explicit Watchdog(const char* what, std::chrono::milliseconds limit = kPatience)
        : thread([this, what, limit] {
              std::unique_lock<std::mutex> guard(mutex);
              if (!condition.wait_for(guard, limit, [this] { return disarmed; })) {
                  std::fprintf(stderr, "Watchdog: %s did not finish in time\n", what);
                  std::fflush(stderr);
                  std::abort();
              }
          }) {}
    ~Watchdog() {
        {
            std::lock_guard<std::mutex> guard(mutex);
            disarmed = true;
        }
        condition.notify_all();
        thread.join();
    }

private:
    std::mutex mutex;
    std::condition_variable condition;
    bool disarmed = false;
    std::thread thread;
};

// Ends the Reads of consumer threads that a test started on a mailbox it
// drives itself, as the reader thread would: cancels, wakes and joins them
// under a watchdog, also when the test leaves early.
template <class Mailbox>
struct StopConsumersOnExit {
    Mailbox& mailbox;
    std::vector<std::thread>& consumers;
    ~StopConsumersOnExit() { Stop(); }
    void Stop() {
        mailbox.MarkCancelled();
        mailbox.WakeConsumers();
        Watchdog watchdog("the consumers' Reads");
        for (std::thread& consumer : consumers)
            consumer.join();
        consumers.clear();
    }
};

// The bytes a scripted input hands out: a test pushes them and closes the
// input; the input's own reads take them under `mutex`, waiting on
// `condition`.
class ScriptedBytes {
public:
    void Push(const std::string& bytes) {
        std::lock_guard<std::mutex> guard(mutex);
        data += bytes;
        condition.notify_all();
    }
    void Close() {
        std::lock_guard<std::mutex> guard(mutex);
        closed = true;
        condition.notify_all();
    }

protected:
    mutable std::mutex mutex;
    std::condition_variable condition;
    std::string data;
    bool closed = false;
};

// An input fed by the test. Read blocks until bytes are there, the input is
// closed (then it returns 0) or cancelled (it returns 0 once per Cancel, as
// a pipe gives up a waiting read). Hands out at most `maxPerRead` bytes a
// call.
class FeedInput final : public RefCounted<IByteDataInput>, public ScriptedBytes {
public:
    explicit FeedInput(std::uint64_t maxPerRead = UINT64_MAX) : maxPerRead(maxPerRead) {}

    std::uint64_t Read(std::uint8_t* buffer, std::uint64_t size) override {
        std::unique_lock<std::mutex> guard(mutex);
        ++readCalls;
        condition.notify_all();
        condition.wait(guard, [this] { return !data.empty() || closed || cancels > 0; });
        if (data.empty()) {
            if (cancels > 0)
                --cancels;
            return 0;
        }
        const std::uint64_t count = std::min<std::uint64_t>({size, maxPerRead, data.size()});
        std::copy(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(count), buffer);
        data.erase(0, static_cast<std::size_t>(count));
        consumed += count;
        return count;
    }

    void Cancel() override {
        std::lock_guard<std::mutex> guard(mutex);
        ++cancels;
        ++cancelCalls;
        condition.notify_all();
    }

    std::uint64_t Consumed() const {
        std::lock_guard<std::mutex> guard(mutex);
        return consumed;
    }
    int CancelCalls() const {
        std::lock_guard<std::mutex> guard(mutex);
        return cancelCalls;
    }
    // Waits until a Read is blocked with nothing to hand out.
    bool WaitForBlockedRead(std::uint64_t calls) {
        std::unique_lock<std::mutex> guard(mutex);
        return condition.wait_for(guard, kPatience, [&] { return readCalls >= calls && data.empty(); });
    }

private:
    const std::uint64_t maxPerRead;
    int cancels = 0;
    int cancelCalls = 0;
    std::uint64_t readCalls = 0;
    std::uint64_t consumed = 0;
};

// A pipe-like input: each raw read hands out what has been pushed, at most
// one 4096-byte chunk, waiting while there is nothing; it fails once closed
// and empty, or cancelled, as a pipe that closes itself. It tells where a
// waiting raw read would write. With `LateOnCancel`, a read waiting when
// Cancel comes still writes those bytes a moment later and succeeds, as a
// transfer that completed as it was cancelled. Its Read is its ReadRaw in a
// loop, as a pipe's with the library's Default protocol, and it says so, so
// that the channel reads it by raw transfers as it reads such a pipe.
class ChunkInput final : public RefCounted<IByteDataInputEx>, public ScriptedBytes, public LibraryProtocolInput {
public:
    bool ReadsThroughLibraryProtocol() const override { return true; }
    std::uint64_t Read(std::uint8_t* buffer, std::uint64_t size) override {
        std::uint64_t total = 0;
        std::uint64_t count = 0;
        while (total < size && ReadRaw(buffer + total, size - total, &count))
            total += count;
        return total;
    }
    void Cancel() override {
        std::lock_guard<std::mutex> guard(mutex);
        cancelled = true;
        condition.notify_all();
    }
    bool ReadRaw(std::uint8_t* buffer, std::uint64_t size, std::uint64_t* bytesRead) override {
        std::unique_lock<std::mutex> guard(mutex);
        ++rawCalls;
        waitingInto = buffer;
        condition.notify_all();
        condition.wait(guard, [this] { return !data.empty() || closed || cancelled; });
        waitingInto = nullptr;
        if (cancelled && !late.empty()) {
            const std::string bytes = late.substr(0, static_cast<std::size_t>(std::min<std::uint64_t>(size, 4096)));
            late.clear();
            guard.unlock();
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            std::memcpy(buffer, bytes.data(), bytes.size());
            *bytesRead = bytes.size();
            return true;
        }
        if (data.empty() || cancelled)
            return false;
        const std::uint64_t count = std::min<std::uint64_t>({size, 4096, data.size()});
        std::copy(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(count), buffer);
        data.erase(0, static_cast<std::size_t>(count));
        *bytesRead = count;
        return true;
    }
    std::uint64_t GetBufferSize() override { return 4096; }

    void LateOnCancel(std::string bytes) {
        std::lock_guard<std::mutex> guard(mutex);
        late = std::move(bytes);
    }
    // Waits until a raw read is blocked with nothing left to hand out.
    bool WaitForBlockedRead(int calls) {
        std::unique_lock<std::mutex> guard(mutex);
        return condition.wait_for(guard, kPatience, [&] { return rawCalls >= calls && data.empty(); });
    }
    // Whether, within 20 ms, a raw read waits with nothing left to hand out
    // to write into [begin, end).
    bool WaitingInto(const std::uint8_t* begin, const std::uint8_t* end) {
        std::unique_lock<std::mutex> guard(mutex);
        return condition.wait_for(guard, std::chrono::milliseconds(20), [&] {
            return data.empty() && waitingInto && std::less_equal<const std::uint8_t*>()(begin, waitingInto) &&
                   std::less<const std::uint8_t*>()(waitingInto, end);
        });
    }
    int RawCalls() const {
        std::lock_guard<std::mutex> guard(mutex);
        return rawCalls;
    }

private:
    std::string late;
    bool cancelled = false;
    int rawCalls = 0;
    const std::uint8_t* waitingInto = nullptr;
};

// Reads from a string, at most `maxPerRead` bytes a call; 0 at its end.
class ShortReadInput final : public RefCounted<IByteDataInput> {
public:
    ShortReadInput(std::string data, std::uint64_t maxPerRead) : data(std::move(data)), maxPerRead(maxPerRead) {}

    std::uint64_t Read(std::uint8_t* buffer, std::uint64_t size) override {
        const std::uint64_t count = std::min<std::uint64_t>({size, maxPerRead, data.size() - position});
        std::copy(data.begin() + static_cast<std::ptrdiff_t>(position),
                  data.begin() + static_cast<std::ptrdiff_t>(position + count), buffer);
        position += count;
        return count;
    }

private:
    const std::string data;
    const std::uint64_t maxPerRead;
    std::uint64_t position = 0;
};

// Hands out `prefix`, then throws from Read.
class ThrowingInput final : public RefCounted<IByteDataInput> {
public:
    ThrowingInput(std::string prefix, std::function<void()> thrower)
        : prefix(std::move(prefix)), thrower(std::move(thrower)) {}

    std::uint64_t Read(std::uint8_t* buffer, std::uint64_t size) override {
        if (position == prefix.size())
            thrower();
        const std::uint64_t count = std::min<std::uint64_t>(size, prefix.size() - position);
        std::copy(prefix.begin() + static_cast<std::ptrdiff_t>(position),
                  prefix.begin() + static_cast<std::ptrdiff_t>(position + count), buffer);
        position += count;
        return count;
    }

private:
    const std::string prefix;
    const std::function<void()> thrower;
    std::uint64_t position = 0;
};

// Records every Write as one string; reports `reported(size)` as taken.
class RecordingOutput final : public RefCounted<IByteDataOutput> {
public:
    explicit RecordingOutput(std::function<std::uint64_t(std::uint64_t)> reported =
                                 [](std::uint64_t size) { return size; })
        : reported(std::move(reported)) {}

    std::uint64_t Write(const std::uint8_t* data, std::uint64_t size) override {
        std::lock_guard<std::mutex> guard(mutex);
        writes.emplace_back(reinterpret_cast<const char*>(data), static_cast<std::size_t>(size));
        const std::uint64_t count = reported(size);
        taken.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(std::min(count, size)));
        return count;
    }
    void Cancel() override {
        std::lock_guard<std::mutex> guard(mutex);
        ++cancelCalls;
    }

    std::vector<std::string> Writes() const {
        std::lock_guard<std::mutex> guard(mutex);
        return writes;
    }
    // The bytes the output said it took, in order: what a peer would read.
    std::string Taken() const {
        std::lock_guard<std::mutex> guard(mutex);
        return taken;
    }
    int CancelCalls() const {
        std::lock_guard<std::mutex> guard(mutex);
        return cancelCalls;
    }

private:
    mutable std::mutex mutex;
    const std::function<std::uint64_t(std::uint64_t)> reported;
    std::string taken;
    std::vector<std::string> writes;
    int cancelCalls = 0;
};

// Records the sizes it is told of; `onCall` runs inside each call.
class RecordingListener : public IByteDataInputListener {
public:
    void OnDataAvailable(std::uint64_t size) override {
        std::function<void(std::uint64_t)> action;
        {
            std::lock_guard<std::mutex> guard(mutex);
            sizes.push_back(size);
            action = onCall;
        }
        if (action)
            action(size);
    }

    std::vector<std::uint64_t> Sizes() const {
        std::lock_guard<std::mutex> guard(mutex);
        return sizes;
    }
    void OnCall(std::function<void(std::uint64_t)> action) {
        std::lock_guard<std::mutex> guard(mutex);
        onCall = std::move(action);
    }

private:
    mutable std::mutex mutex;
    std::vector<std::uint64_t> sizes;
    std::function<void(std::uint64_t)> onCall;
};

// Reads one whole message of `size` bytes from a channel.
inline std::string ReadMessage(IByteDataInput& channel, std::uint64_t size) {
    std::string text(static_cast<std::size_t>(size), '\0');
    const std::uint64_t count = channel.Read(reinterpret_cast<std::uint8_t*>(&text[0]), size);
    text.resize(static_cast<std::size_t>(count));
    return text;
}

} // namespace ChannelTest
