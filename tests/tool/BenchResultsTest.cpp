// Reading Google Benchmark's JSON output in `orvane bench`.
#include "BenchResults.h"

#include "Cli.h"
#include "ToolTestSupport.h"

#include "support/TempFolder.h"

#include <gtest/gtest.h>

using namespace OrvaneTest;
using Orvane::Tool::BenchResults;

namespace {

// A round trip of channel_bench with two repetitions, abridged: the
// allocation counter is 0 in both, so the coefficient-of-variation row
// divides 0 by 0 and the runtime prints `nonNumber` there.
std::string CapturedRoundTrip(const std::string& nonNumber) {
    auto run = [](const std::string& name, const std::string& type, const std::string& aggregate,
                  const std::string& allocs, const std::string& bytesPerSecond) {
        return "    {\n      \"name\": \"" + name + "\",\n      \"family_index\": 0,\n" +
               "      \"run_name\": \"BM_ChannelPipeRoundTrip/64/real_time\",\n      \"run_type\": \"" + type +
               "\",\n      \"repetitions\": 2,\n" +
               (aggregate.empty() ? "" : "      \"aggregate_name\": \"" + aggregate + "\",\n") +
               "      \"time_unit\": \"ns\",\n      \"allocs/msg\": " + allocs +
               ",\n      \"bytes_per_second\": " + bytesPerSecond + "\n    }";
    };
    return "{\n  \"context\": {\n    \"executable\": \"./channel_bench\",\n    \"num_cpus\": 15,\n"
           "    \"library_build_type\": \"debug\"\n  },\n  \"benchmarks\": [\n" +
           run("BM_ChannelPipeRoundTrip/64/real_time", "iteration", "", "0.0000000000000000e+00",
               "1.1334378459616487e+06") +
           ",\n" +
           run("BM_ChannelPipeRoundTrip/64/real_time", "iteration", "", "0.0000000000000000e+00",
               "1.3334378459616487e+06") +
           ",\n" +
           run("BM_ChannelPipeRoundTrip/64/real_time_stddev", "aggregate", "stddev", "0.0000000000000000e+00",
               "1.4e+05") +
           ",\n" + run("BM_ChannelPipeRoundTrip/64/real_time_cv", "aggregate", "cv", nonNumber, "1.0e-01") +
           "\n  ]\n}\n";
}

} // namespace

// Each way a C runtime prints a value that is not a number, or an infinite
// one, where the figure is not needed: the run's own figures still count.
TEST(BenchResultsJson, NonNumbersOutsideTheFiguresUsedReadAsNoFigure) {
    for (const std::string token :
         {"-nan", "nan", "NaN", "-nan(ind)", "nan(0x8000000000000)", "inf", "-inf", "Infinity", "-Infinity", "+inf"}) {
        SCOPED_TRACE(token);
        TempFolder folder;
        const std::string path = (folder / "channel_bench.json").string();
        WriteFile(path, CapturedRoundTrip(token));
        const BenchResults results = BenchResults::Read(path);
        const auto figure = results.Find("BM_ChannelPipeRoundTrip/64/real_time");
        ASSERT_TRUE(figure.has_value());
        EXPECT_DOUBLE_EQ(figure->bytesPerSecond, 1.2334378459616487e+06); // the median of the two runs
    }
}

// The words are kept inside strings, and a bad word is still refused.
TEST(BenchResultsJson, OnlyBareWordsChange) {
    TempFolder folder;
    const std::string path = (folder / "named.json").string();
    WriteFile(path, R"({"benchmarks": [{"name": "BM_nan/inf", "run_type": "iteration", "bytes_per_second": 5,
                        "label": "say \"nan\" -nan"}]})");
    const auto figure = BenchResults::Read(path).Find("BM_nan/inf");
    ASSERT_TRUE(figure.has_value());
    EXPECT_EQ(figure->bytesPerSecond, 5);
    for (const std::string json : {R"({"benchmarks": [{"x": nano}]})", R"({"benchmarks": [{"x": -}]})"}) {
        SCOPED_TRACE(json);
        WriteFile(path, json);
        EXPECT_THROW(BenchResults::Read(path), Orvane::Tool::Failure);
    }
}
