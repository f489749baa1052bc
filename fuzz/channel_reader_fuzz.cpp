// The channel's reading side fed arbitrary bytes: with a reader thread or
// in direct mode, through a memory input or an input that hands out random
// short counts (and may throw where the data ends). Every message it
// publishes must be a well-formed frame of the input, in order, read by a
// plain frame parser; no allocation may outgrow what the input can justify.
#include <OrvaneIO/OrvaneIO.h>

#include <fuzzer/FuzzedDataProvider.h>
#include <glog/logging.h>
#include <sanitizer/allocator_interface.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <vector>

using namespace Orvane::Core;

namespace {

using Bytes = std::vector<std::uint8_t>;

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "channel_reader_fuzz: %s\n", what);
    std::abort();
}

void Check(bool condition, const char* what) {
    if (!condition)
        Fail(what);
}

// The frames a correct reader publishes: 8-byte little-endian length, then
// the payload; a zero length or a frame cut short by the end stops it.
std::vector<Bytes> ParseFrames(const Bytes& stream) {
    std::vector<Bytes> frames;
    std::size_t at = 0;
    while (stream.size() - at >= 8) {
        std::uint64_t length = 0;
        for (int i = 0; i < 8; ++i)
            length |= static_cast<std::uint64_t>(stream[at + i]) << (8 * i);
        at += 8;
        if (length == 0 || length > stream.size() - at)
            break;
        frames.emplace_back(stream.begin() + static_cast<std::ptrdiff_t>(at),
                            stream.begin() + static_cast<std::ptrdiff_t>(at + length));
        at += static_cast<std::size_t>(length);
    }
    return frames;
}

// Small deterministic generator, so that a finding replays exactly.
struct Rng {
    std::uint32_t state;
    std::uint32_t Next() {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    }
};

// Hands out 1 to 17 bytes a call (sometimes the whole request), then either
// 0 or an exception once the data has run out.
class ShortCountInput final : public RefCounted<IByteDataInput> {
public:
    ShortCountInput(const Bytes& data, std::uint32_t seed, bool throwAtEnd)
        : data(data), rng{seed}, throwAtEnd(throwAtEnd) {}

    std::uint64_t Read(std::uint8_t* buffer, std::uint64_t size) override {
        const std::uint64_t left = data.size() - position;
        if (left == 0 && throwAtEnd)
            throw std::runtime_error("fuzz input ended");
        const std::uint32_t pick = rng.Next();
        std::uint64_t count = pick % 4 == 0 ? size : 1 + pick % 17;
        count = std::min({count, size, left});
        std::copy(data.begin() + static_cast<std::ptrdiff_t>(position),
                  data.begin() + static_cast<std::ptrdiff_t>(position + count), buffer);
        position += count;
        return count;
    }

private:
    const Bytes& data;
    std::uint64_t position = 0;
    Rng rng;
    const bool throwAtEnd;
};

// The largest single allocation while a channel runs, from the sanitizer's
// allocation hook.
std::atomic<bool> watching{false};
std::atomic<std::size_t> largestAllocation{0};

void OnMalloc(const volatile void*, std::size_t size) {
    if (!watching.load(std::memory_order_relaxed))
        return;
    std::size_t seen = largestAllocation.load(std::memory_order_relaxed);
    while (size > seen && !largestAllocation.compare_exchange_weak(seen, size, std::memory_order_relaxed)) {
    }
}

void OnFree(const volatile void*) {}

class SizeListener final : public IByteDataInputListener {
public:
    void OnDataAvailable(std::uint64_t size) override {
        std::lock_guard<std::mutex> guard(mutex);
        sizes.push_back(size);
    }
    std::uint64_t SizeOf(std::size_t index) {
        std::lock_guard<std::mutex> guard(mutex);
        Check(index < sizes.size(), "a message was handed out before its listener call");
        return sizes[index];
    }
    std::size_t Count() {
        std::lock_guard<std::mutex> guard(mutex);
        return sizes.size();
    }

private:
    std::mutex mutex;
    std::vector<std::uint64_t> sizes;
};

// Holds the reader thread's first Read until the listener is set, so that
// the listener hears of every message.
class GatedInput final : public RefCounted<IByteDataInput> {
public:
    explicit GatedInput(boost::intrusive_ptr<IByteDataInput> inner) : inner(std::move(inner)) {}

    std::uint64_t Read(std::uint8_t* buffer, std::uint64_t size) override {
        {
            std::unique_lock<std::mutex> guard(mutex);
            opened.wait(guard, [this] { return isOpen; });
        }
        return inner->Read(buffer, size);
    }
    void Cancel() override { Open(); }
    void Open() {
        {
            std::lock_guard<std::mutex> guard(mutex);
            isOpen = true;
        }
        opened.notify_all();
    }

private:
    const boost::intrusive_ptr<IByteDataInput> inner;
    std::mutex mutex;
    std::condition_variable opened;
    bool isOpen = false;
};

class NullOutput final : public RefCounted<IByteDataOutput> {
public:
    std::uint64_t Write(const std::uint8_t*, std::uint64_t size) override { return size; }
};

// With a reader thread: read each message in random pieces, up to
// `stopAfter` messages, then drop the channel (possibly with one pending).
void RunReaderThread(const boost::intrusive_ptr<IByteDataInput>& input, const std::vector<Bytes>& frames,
                     std::size_t stopAfter, Rng& rng) {
    SizeListener listener;
    std::vector<Bytes> received;
    {
        boost::intrusive_ptr<GatedInput> gate = new GatedInput(input);
        auto channel = CommunicationChannel::Create(gate, new NullOutput, true);
        channel->SetListener(&listener);
        gate->Open();
        Bytes buffer(64);
        while (received.size() < stopAfter) {
            Bytes message;
            bool ended = false;
            do {
                const std::uint64_t ask = 1 + rng.Next() % buffer.size();
                const std::uint64_t got = channel->Read(buffer.data(), ask);
                Check(got <= ask, "Read handed out more than asked");
                if (got == 0) {
                    ended = true;
                    break;
                }
                message.insert(message.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(got));
            } while (message.size() < listener.SizeOf(received.size()));
            if (ended) {
                Check(message.empty(), "the channel ended inside a message");
                break;
            }
            Check(message.size() == listener.SizeOf(received.size()), "a message longer than announced");
            received.push_back(std::move(message));
        }
        channel->SetListener(nullptr);
    }
    Check(received.size() <= frames.size(), "more messages than frames in the input");
    for (std::size_t i = 0; i < received.size(); ++i)
        Check(received[i] == frames[i], "a message differs from its frame");
    // A channel read to its end has published every frame; an input that
    // throws does so only where its data ends, so that loses nothing either.
    if (received.size() < stopAfter)
        Check(received.size() == frames.size(), "a well-formed frame was not published");
    Check(listener.Count() >= received.size() && listener.Count() <= received.size() + 1,
          "listener calls do not match the messages");
}

// Without a reader thread the channel adds nothing: ReadDataSize takes 8
// bytes (0 when fewer arrive), Read passes the input's bytes through.
void RunDirect(const boost::intrusive_ptr<IByteDataInput>& input, const Bytes& stream, bool inputThrows, Rng& rng) {
    auto channel = CommunicationChannel::Create(input, new NullOutput, false);
    std::size_t at = 0;
    Bytes buffer(64);
    try {
        for (;;) {
            const std::uint64_t length = channel->ReadDataSize();
            std::uint64_t expected = 0;
            if (stream.size() - at >= 8)
                for (int i = 0; i < 8; ++i)
                    expected |= static_cast<std::uint64_t>(stream[at + i]) << (8 * i);
            Check(length == expected, "ReadDataSize differs from the length in the input");
            at = std::min(stream.size(), at + 8);
            if (length == 0)
                break;
            std::uint64_t left = length;
            while (left != 0) {
                const std::uint64_t ask = std::min<std::uint64_t>(left, 1 + rng.Next() % buffer.size());
                const std::uint64_t got = channel->Read(buffer.data(), ask);
                Check(got <= ask && got <= stream.size() - at, "Read handed out more than there was");
                Check(std::equal(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(got),
                                 stream.begin() + static_cast<std::ptrdiff_t>(at)),
                      "Read changed the input's bytes");
                at += static_cast<std::size_t>(got);
                left -= got;
                if (got == 0)
                    break;
            }
            if (left != 0)
                break;
        }
        Check(channel->IsDataAvailable() == false, "a message is pending without a reader thread");
    } catch (const std::runtime_error&) {
        // The input's own exception reaches the caller unchanged.
        Check(inputThrows, "an exception the input did not throw");
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The reader thread logs an input's exception; keep the fuzzer's output
    // to findings.
    FLAGS_minloglevel = google::GLOG_FATAL;
    __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider provider(data, size);
    const std::uint8_t mode = provider.ConsumeIntegral<std::uint8_t>();
    Rng rng{provider.ConsumeIntegral<std::uint32_t>()};
    const std::size_t stopAfter = (mode & 8) ? provider.ConsumeIntegralInRange<std::size_t>(0, 4) : SIZE_MAX;
    const Bytes stream = provider.ConsumeRemainingBytes<std::uint8_t>();
    const std::vector<Bytes> frames = ParseFrames(stream);

    const bool shortCounts = mode & 2;
    const bool inputThrows = shortCounts && (mode & 4);
    boost::intrusive_ptr<IByteDataInput> input;
    if (shortCounts)
        input = new ShortCountInput(stream, rng.Next(), inputThrows);
    else
        input = DataInputMemory::Create(stream.data(), stream.size());

    largestAllocation = 0;
    watching = true;
    if (mode & 1)
        RunReaderThread(input, frames, stopAfter, rng);
    else
        RunDirect(input, stream, inputThrows, rng);
    watching = false;

    // The payload buffer grows with the bytes that arrive, never by the
    // announced length alone: at most twice the input plus one 64 KiB chunk.
    Check(largestAllocation <= 2 * stream.size() + 64 * 1024 + 4096, "an allocation beyond what the input holds");
    return 0;
}
