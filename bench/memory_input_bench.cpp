// The memory input's Read against a plain memcpy of the same blocks from the
// same source, so that the two figures read as a ratio.
#include <OrvaneIO/DataInputMemory.h>

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

// Larger than the caches would make both sides measure memory bandwidth
// only; this keeps the per-call cost of Read visible.
constexpr std::size_t kSourceSize = 4u << 20;

const std::vector<std::uint8_t>& Source() {
    static const std::vector<std::uint8_t> source(kSourceSize, 0x5A);
    return source;
}

void BM_Memcpy(benchmark::State& state) {
    const std::size_t block = static_cast<std::size_t>(state.range(0));
    const std::uint8_t* source = Source().data();
    std::vector<std::uint8_t> target(block);
    std::size_t offset = 0;
    for (auto _ : state) {
        if (offset + block > kSourceSize)
            offset = 0;
        std::memcpy(target.data(), source + offset, block);
        offset += block;
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(block));
}

void BM_MemoryInputRead(benchmark::State& state) {
    const std::uint64_t block = static_cast<std::uint64_t>(state.range(0));
    boost::intrusive_ptr<Orvane::Core::IDataInput> input =
        Orvane::Core::DataInputMemory::Create(Source().data(), kSourceSize);
    std::vector<std::uint8_t> target(block);
    for (auto _ : state) {
        if (input->GetPosition() + block > kSourceSize)
            input->SetPosition(0);
        benchmark::DoNotOptimize(input->Read(target.data(), block));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(block));
}

} // namespace

BENCHMARK(BM_Memcpy)->Arg(4 << 10)->Arg(64 << 10);
BENCHMARK(BM_MemoryInputRead)->Arg(4 << 10)->Arg(64 << 10);

BENCHMARK_MAIN();
