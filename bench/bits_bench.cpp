// Bit fields per second. References: a plain MSB-first reader with a 64-bit
// cache over the same bytes, inlined in the loop, for fields of 1 to 32 bits
// (BM_ReadBitsWidth against BM_PlainReaderWidth); and one virtual Read (or
// Write) of one byte per byte, called directly.
#include <OrvaneIO/DataBitInput.h>
#include <OrvaneIO/DataBitOutput.h>
#include <OrvaneIO/DataInputMemory.h>
#include <OrvaneIO/DataOutputString.h>

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

// 2^20 bytes, that is 8388608 bits, are handled in each iteration.
constexpr std::size_t kBytes = 1u << 20;

const std::vector<std::uint8_t>& Source() {
    static const std::vector<std::uint8_t> source = [] {
        std::vector<std::uint8_t> bytes(kBytes);
        for (std::size_t i = 0; i < kBytes; ++i)
            bytes[i] = static_cast<std::uint8_t>(i * 131);
        return bytes;
    }();
    return source;
}

// Each timed loop is a function of its own, starting on a cache line, so
// that a change of the code around it (the library's inline part, another
// case) does not move the loop and change its speed: with the loops inline,
// a change to the library's inline code alone moved the plain reader's rate
// by a fifth.
#if defined(__GNUC__)
#define ORVANE_BENCH_LOOP __attribute__((noinline, aligned(64)))
#else
#define ORVANE_BENCH_LOOP __declspec(noinline)
#endif

ORVANE_BENCH_LOOP std::uint64_t LibraryFields(Orvane::Core::DataBitInput& reader, std::uint64_t fields,
                                              std::uint64_t width) {
    std::uint64_t sum = 0;
    for (std::uint64_t i = 0; i < fields; ++i)
        sum += reader.ReadBits(width);
    return sum;
}

// Fields of `width` bits until the input runs out, then start over; the
// restart is outside the timing.
void ReadFields(benchmark::State& state, std::uint64_t width) {
    const std::uint64_t fields = kBytes * 8 / width;
    std::uint64_t total = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto input = Orvane::Core::DataInputMemory::Create(Source().data(), kBytes);
        Orvane::Core::DataBitInput reader(input);
        state.ResumeTiming();
        benchmark::DoNotOptimize(LibraryFields(reader, fields, width));
        total += fields;
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(total));
    state.SetBytesProcessed(static_cast<std::int64_t>(total * width / 8));
}

// The reference reader: bytes shifted into a 64-bit cache while it has room
// for a whole one, fields taken from its top.
class PlainBitReader {
public:
    PlainBitReader(const std::uint8_t* data, std::size_t size) : next(data), end(data + size) {}

    // `count` from 1 to 32.
    std::uint64_t Read(unsigned count) {
        if (bits < count) {
            while (bits <= 56 && next != end) {
                cache |= static_cast<std::uint64_t>(*next++) << (56 - bits);
                bits += 8;
            }
        }
        const std::uint64_t value = cache >> (64 - count);
        cache <<= count;
        bits -= count;
        return value;
    }

private:
    const std::uint8_t* next;
    const std::uint8_t* const end;
    std::uint64_t cache = 0;
    unsigned bits = 0;
};

// Fields of the argument's width over a memory input, then the same over the
// plain reader.
void BM_ReadBitsWidth(benchmark::State& state) {
    ReadFields(state, static_cast<std::uint64_t>(state.range(0)));
}

// The reader is the loop's own, so that it lives in registers.
ORVANE_BENCH_LOOP std::uint64_t PlainFields(std::uint64_t fields, unsigned width) {
    PlainBitReader reader(Source().data(), kBytes);
    std::uint64_t sum = 0;
    for (std::uint64_t i = 0; i < fields; ++i)
        sum += reader.Read(width);
    return sum;
}

void BM_PlainReaderWidth(benchmark::State& state) {
    const unsigned width = static_cast<unsigned>(state.range(0));
    const std::uint64_t fields = kBytes * 8 / width;
    std::uint64_t total = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(PlainFields(fields, width));
        total += fields;
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(total));
    state.SetBytesProcessed(static_cast<std::int64_t>(total * width / 8));
}

// An item is one byte here and in BM_ReadBits8, so their item rates compare directly. For
// BM_ReadBits3, compare bytes per second.
void BM_InputReadOneByte(benchmark::State& state) {
    std::uint64_t total = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto input = Orvane::Core::DataInputMemory::Create(Source().data(), kBytes);
        state.ResumeTiming();
        std::uint8_t byte = 0;
        std::uint64_t sum = 0;
        for (std::size_t i = 0; i < kBytes; ++i) {
            input->Read(&byte, 1);
            sum += byte;
        }
        benchmark::DoNotOptimize(sum);
        total += kBytes;
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(total));
    state.SetBytesProcessed(static_cast<std::int64_t>(total));
}

void BM_ReadBits8(benchmark::State& state) {
    ReadFields(state, 8);
}
void BM_ReadBits3(benchmark::State& state) {
    ReadFields(state, 3);
}

void BM_OutputWriteOneByte(benchmark::State& state) {
    std::uint64_t total = 0;
    std::string target;
    // Reserved once, outside the loop, to keep the growth of the string out of the timing; clear()
    // does not give the memory back.
    target.reserve(kBytes);
    for (auto _ : state) {
        state.PauseTiming();
        target.clear();
        auto output = Orvane::Core::DataOutputString::Create(&target);
        state.ResumeTiming();
        for (std::size_t i = 0; i < kBytes; ++i)
            output->Write(&Source()[i], 1);
        benchmark::DoNotOptimize(target.data());
        total += kBytes;
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(total));
    state.SetBytesProcessed(static_cast<std::int64_t>(total));
}

void BM_WriteBits3(benchmark::State& state) {
    const std::uint64_t fields = kBytes * 8 / 3;
    std::uint64_t total = 0;
    std::string target;
    target.reserve(kBytes);
    for (auto _ : state) {
        state.PauseTiming();
        target.clear();
        Orvane::Core::DataBitOutput writer(Orvane::Core::DataOutputString::Create(&target));
        state.ResumeTiming();
        for (std::uint64_t i = 0; i < fields; ++i)
            writer.WriteBits(static_cast<std::uint8_t>(i), 3);
        // The 2796202 fields make 8388606 bits, so the last byte has only 6 of its 8 when the loop
        // ends. Flushing inside the timed part counts that final write too.
        writer.Flush();
        benchmark::DoNotOptimize(target.data());
        total += fields;
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(total));
    state.SetBytesProcessed(static_cast<std::int64_t>(total * 3 / 8));
}

} // namespace

BENCHMARK(BM_ReadBitsWidth)->Arg(1)->Arg(3)->Arg(8)->Arg(13)->Arg(32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainReaderWidth)->Arg(1)->Arg(3)->Arg(8)->Arg(13)->Arg(32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InputReadOneByte)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadBits8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadBits3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OutputWriteOneByte)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteBits3)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
