// orvane bench over stand-in benchmark programs: shell scripts that write a
// fixed Google Benchmark JSON file where --benchmark_out says, so the table,
// the ratios and the chart are checked against known figures.
#include "ToolTestSupport.h"

#include "support/TempFolder.h"

#include <sys/stat.h>

#include <algorithm>

using namespace OrvaneTest;

namespace {

namespace fs = std::filesystem;

// A program that writes `json` to its --benchmark_out file, its own
// arguments to ARGS.txt beside it, and a header to standard error as
// Google Benchmark does.
void WriteBenchProgram(const fs::path& path, const std::string& json) {
    WriteFile(path, "#!/bin/sh\n"
                    "for a; do case \"$a\" in --benchmark_out=*) out=\"${a#--benchmark_out=}\";; esac; done\n"
                    "echo \"$@\" > \"$0.args\"\n"
                    "echo 'Run on (a stand-in)' >&2\n"
                    "cat > \"$out\" <<'EOF'\n" +
                        json + "\nEOF\n");
    ::chmod(path.c_str(), 0755);
}

const char* const kChannelJson = R"({"context": {}, "benchmarks": [
 {"name": "BM_ChannelPipeOneWay/64/real_time", "run_type": "iteration", "bytes_per_second": 2.0e8},
 {"name": "BM_ChannelPipeOneWay/65536/real_time", "run_type": "iteration", "bytes_per_second": 1.5e9},
 {"name": "BM_ZmqPushPull/65536/real_time", "run_type": "iteration", "bytes_per_second": 1.2e9},
 {"name": "BM_RawPipeOneWay/65536/real_time", "run_type": "iteration", "bytes_per_second": 3.0e9},
 {"name": "BM_RawPipeOneWay/64/real_time", "run_type": "iteration", "error_occurred": true, "bytes_per_second": 9e9}
]})";

const char* const kPipeJson = R"({"benchmarks": [
 {"name": "BM_PipeTransfer/iterations:3/real_time", "run_type": "iteration", "bytes_per_second": 8e8},
 {"name": "BM_PipeTransfer/iterations:3/real_time", "run_type": "iteration", "bytes_per_second": 9e8},
 {"name": "BM_PipeTransfer/iterations:3/real_time", "run_type": "iteration", "bytes_per_second": 5e8},
 {"name": "BM_SocketTransfer/iterations:3/real_time", "run_type": "iteration", "bytes_per_second": 1e9}
]})";

struct BenchFolder {
    TempFolder folder;
    BenchFolder() {
        WriteBenchProgram(folder / "channel_bench", kChannelJson);
        WriteBenchProgram(folder / "pipe_bench", kPipeJson);
        WriteFile(folder / "pairs.txt",
                  "pipe_bench BM_PipeTransfer/iterations:3/real_time BM_SocketTransfer/iterations:3/real_time 0.8\n"
                  "channel_bench BM_ChannelPipeOneWay/65536/real_time BM_RawPipeOneWay/65536/real_time 0.9\n");
    }
    ToolResult Run(std::vector<std::string> more, bool quiet = true) {
        std::vector<std::string> arguments = {"bench", "--dir", folder.Path().string()};
        if (quiet)
            arguments.push_back("--quiet");
        arguments.insert(arguments.end(), more.begin(), more.end());
        return RunTool(OrvanePath(), arguments, "", std::chrono::seconds(20));
    }
};

} // namespace

TEST(ToolBench, TableHasDistinctHeadingsAndTheMedianRatioAgainstTheGoal) {
    BenchFolder bench;
    const ToolResult result = bench.Run({"--check"});
    // The channel case misses its goal (1.5 / 3.0), so --check fails the run.
    EXPECT_EQ(result.exitCode, 1) << result.err;
    EXPECT_NE(result.out.find("case rate"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("reference rate"), std::string::npos) << result.out;
    EXPECT_EQ(result.out.find("figure"), std::string::npos) << result.out;
    // The median of 8e8, 9e8 and 5e8 against 1e9.
    EXPECT_NE(result.out.find("0.80   0.8   met"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("0.50   0.9   MISSED"), std::string::npos) << result.out;
}

TEST(ToolBench, PlotDrawsEveryMeasuredSizeOfTheChannelSeriesAndThePipePairs) {
    BenchFolder bench;
    const fs::path chart = bench.folder / "chart.svg";
    const ToolResult result = bench.Run({"--plot", chart.string()});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const std::string svg = ReadFile(chart);
    ASSERT_EQ(svg.rfind("<?xml", 0), 0u) << svg.substr(0, 200);
    EXPECT_NE(svg.find("</svg>"), std::string::npos);
    // The channel with two sizes, ZeroMQ and the unframed pipe with one each
    // (the failed run is left out).
    auto count = [&](const std::string& text) {
        std::size_t n = 0;
        for (std::size_t at = svg.find(text); at != std::string::npos; at = svg.find(text, at + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(count("<title>BM_ChannelPipeOneWay "), 2u);
    EXPECT_EQ(count("<title>BM_ZmqPushPull "), 1u);
    EXPECT_EQ(count("<title>BM_RawPipeOneWay "), 1u);
    EXPECT_EQ(count("<polyline"), 3u);
    EXPECT_NE(svg.find("16 MiB"), std::string::npos); // the size axis reaches 16 MiB
    EXPECT_NE(svg.find(">BM_PipeTransfer<"), std::string::npos);
    EXPECT_NE(svg.find(">BM_SocketTransfer<"), std::string::npos);
    EXPECT_NE(svg.find("ratio 0.80"), std::string::npos);
    // Every size of the chart's series is asked for, not just the pairs' one.
    const std::string args = ReadFile(bench.folder / "channel_bench.args");
    EXPECT_NE(args.find("BM_ZmqPushPull"), std::string::npos) << args;
}

TEST(ToolBench, ResultsThatAreNotBenchmarkJsonFailWithTheirFileNamed) {
    for (const std::string json : {"{\"benchmarks\": [", "[1, 2]", "{\"context\": {}}"}) {
        SCOPED_TRACE(json);
        BenchFolder bench;
        WriteBenchProgram(bench.folder / "pipe_bench", json);
        const ToolResult result = bench.Run({});
        EXPECT_EQ(result.exitCode, 1) << result.err;
        EXPECT_NE(result.err.find("benchmark results"), std::string::npos) << result.err;
        EXPECT_NE(result.out.find("not measured"), std::string::npos) << result.out;
    }
}

TEST(ToolBench, QuietHidesTheProgramsHeadersOnStandardError) {
    BenchFolder bench;
    const ToolResult quiet = bench.Run({});
    EXPECT_EQ(quiet.exitCode, 0) << quiet.err;
    EXPECT_EQ(quiet.err.find("Run on"), std::string::npos) << quiet.err;
    const ToolResult shown = bench.Run({}, false);
    EXPECT_EQ(shown.exitCode, 0) << shown.err;
    EXPECT_NE(shown.err.find("Run on (a stand-in)"), std::string::npos) << shown.err;
}

// Installed, orvane has no benchmark programs beside it: run outside a
// source tree, it says in one line where they must be, before anything runs.
TEST(ToolBench, AnInstalledOrvaneSaysWhereTheProgramsMustBe) {
    TempFolder prefix;
    fs::create_directories(prefix / "bin");
    fs::copy_file(OrvanePath(), prefix / "bin" / "orvane");
    const ToolResult result = RunTool("/bin/sh", {"-c", "cd \"$0\" && exec bin/orvane bench", prefix.Path().string()},
                                      "", std::chrono::seconds(20));
    EXPECT_EQ(result.exitCode, 1) << result.err;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    EXPECT_NE(result.err.find("not installed"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("build/release/bench"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("--dir"), std::string::npos) << result.err;
    EXPECT_EQ(result.out, "");
}
