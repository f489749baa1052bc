// File streams against plain stdio with the same block size, on a file in
// the temporary folder (so mostly the page cache: what is measured is the
// layer's own cost). The output flushes every Write, so its reference does
// fwrite then fflush too.
#include <OrvaneIO/DataInputFile.h>
#include <OrvaneIO/DataOutputFile.h>

#include <benchmark/benchmark.h>

#if !defined(_WIN32)
#include <unistd.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace {

// 64 MiB, or 67,108,864 bytes: the length of the input file and the limit at which the write loops
// go back to the start. It is a whole multiple of the block sizes registered below, 16384 blocks
// of 4 KiB or 1024 of 64 KiB, so a read pass ends exactly at the end of the file with no short
// tail.
constexpr std::size_t kFileSize = 64u << 20;

// One folder for the run, removed at exit.
struct Files {
    std::filesystem::path folder;
    std::filesystem::path input;
    std::filesystem::path output;

    Files() {
#if defined(_WIN32)
        // No mkdtemp: a random name, created only if it is new.
        std::random_device random;
        for (int attempt = 0; attempt < 100 && folder.empty(); ++attempt) {
            const auto candidate =
                std::filesystem::temp_directory_path() / ("orvane-bench-" + std::to_string(random()));
            // Returns false when the name already exists, so folder stays empty and the loop draws
            // another number.
            if (std::filesystem::create_directory(candidate))
                folder = candidate;
        }
        if (folder.empty())
            std::abort();
#else
        std::string pattern = (std::filesystem::temp_directory_path() / "orvane-bench-XXXXXX").string();
        // mkdtemp writes the chosen name over the X's in place, so it needs a mutable buffer, and
        // pattern then holds the real path.
        if (mkdtemp(&pattern[0]) == nullptr)
            std::abort();
        folder = pattern;
#endif
        input = folder / "input.bin";
        output = folder / "output.bin";
        std::FILE* file = std::fopen(input.string().c_str(), "wb");
        const std::vector<char> chunk(1u << 20, 'x');
        // Runs 64 times with the 1 MiB chunk. A size that is not a multiple of the chunk would be
        // rounded up.
        for (std::size_t written = 0; written < kFileSize; written += chunk.size())
            std::fwrite(chunk.data(), 1, chunk.size(), file);
        std::fclose(file);
    }
    ~Files() {
        // The error_code overload reports failure without throwing, since an exception leaving a
        // destructor would terminate the program.
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
};

const Files& TheFiles() {
    // Built on the first call, which each benchmark makes before its timed loop, so filling the
    // input file is not measured.
    static const Files files;
    return files;
}

void SetBytes(benchmark::State& state, std::size_t block) {
    // Each iteration counts as one block, even when it wraps, because the read that hits the end
    // delivers nothing.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(block));
}

void BM_Fread(benchmark::State& state) {
    const std::size_t block = static_cast<std::size_t>(state.range(0));
    std::FILE* file = std::fopen(TheFiles().input.string().c_str(), "rb");
    std::vector<std::uint8_t> buffer(block);
    for (auto _ : state) {
        // At the end of the file fread returns 0, so the same iteration rewinds and reads again,
        // and still yields a full block.
        if (std::fread(buffer.data(), 1, block, file) != block) {
            std::fseek(file, 0, SEEK_SET);
            std::fread(buffer.data(), 1, block, file);
        }
        benchmark::DoNotOptimize(buffer.data());
    }
    std::fclose(file);
    SetBytes(state, block);
}

void BM_FileInputRead(benchmark::State& state) {
    const std::uint64_t block = static_cast<std::uint64_t>(state.range(0));
    auto input = Orvane::Core::DataInputFile::Create(Orvane::ioPath(TheFiles().input));
    std::vector<std::uint8_t> buffer(block);
    for (auto _ : state) {
        if (input->Read(buffer.data(), block) != block) {
            input->SetPosition(0);
            input->Read(buffer.data(), block);
        }
        benchmark::DoNotOptimize(buffer.data());
    }
    SetBytes(state, block);
}

void BM_FwriteFflush(benchmark::State& state) {
    const std::size_t block = static_cast<std::size_t>(state.range(0));
    std::FILE* file = std::fopen(TheFiles().output.string().c_str(), "wb");
    const std::vector<std::uint8_t> buffer(block, 0x42);
    std::size_t written = 0;
    for (auto _ : state) {
        // With 64 KiB blocks this first holds after 1024 writes, so later writes overwrite the
        // same range and the file stays within kFileSize.
        if (written + block > kFileSize) {
            std::fseek(file, 0, SEEK_SET);
            written = 0;
        }
        std::fwrite(buffer.data(), 1, block, file);
        std::fflush(file);
        written += block;
    }
    std::fclose(file);
    SetBytes(state, block);
}

void BM_FileOutputWrite(benchmark::State& state) {
    const std::uint64_t block = static_cast<std::uint64_t>(state.range(0));
    auto output = Orvane::Core::DataOutputFile::Create(Orvane::ioPath(TheFiles().output));
    const std::vector<std::uint8_t> buffer(block, 0x42);
    std::uint64_t written = 0;
    for (auto _ : state) {
        if (written + block > kFileSize) {
            output->SetPosition(0);
            written = 0;
        }
        output->Write(buffer.data(), block);
        written += block;
    }
    SetBytes(state, block);
}

} // namespace

// Both sides of each pair take the same 4096 and 65536 byte blocks, so their throughput compares
// directly.
BENCHMARK(BM_Fread)->Arg(4 << 10)->Arg(64 << 10);
BENCHMARK(BM_FileInputRead)->Arg(4 << 10)->Arg(64 << 10);
BENCHMARK(BM_FwriteFflush)->Arg(4 << 10)->Arg(64 << 10);
BENCHMARK(BM_FileOutputWrite)->Arg(4 << 10)->Arg(64 << 10);

BENCHMARK_MAIN();
