// orvane bench: runs the benchmark programs and prints each case of
// bench/pairs.txt beside the reference it is measured against in the same
// run, with the ratio and its goal.
#include "BenchPairs.h"
#include "BenchPlot.h"
#include "BenchResults.h"
#include "ChildPrograms.h"
#include "Commands.h"
#include "Progress.h"
#include "SystemTools.h"
#include "TextTable.h"
#include "ToolLog.h"

#include <OrvaneIO/IPCTools.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <system_error>

namespace Orvane::Tool {
namespace {

namespace fs = std::filesystem;

// The bench folder of the build the tool belongs to (build/PRESET/tools/
// orvane/orvane beside build/PRESET/bench), else build/release/bench below
// the current folder; nothing when neither is there (an installed orvane
// run outside a source tree: the benchmarks are not installed).
std::optional<fs::path> DefaultBenchFolder() {
    // With an error code the file system calls report trouble as a plain false, so a folder that
    // cannot be examined counts as absent.
    std::error_code ignored;
    try {
        // From build/release/tools/orvane/orvane the two steps up lead to build/release, and so to
        // build/release/bench. A Failure on the way only drops this candidate; the one below the
        // current folder is still tried.
        const fs::path beside = fs::path(ExecutablePath()).parent_path() / ".." / ".." / "bench";
        if (fs::is_directory(beside, ignored))
            return fs::weakly_canonical(beside, ignored);
    } catch (const Failure&) {
    }
    const fs::path below = fs::path("build") / "release" / "bench";
    if (fs::is_directory(below, ignored))
        return below;
    return std::nullopt;
}

// Puts a backslash before each character that is special in a regular expression, the backslash
// included, so that a case name matches only itself: "a.b" becomes "a\.b".
std::string RegexEscaped(const std::string& text) {
    std::string escaped;
    for (char c : text) {
        if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos)
            escaped.push_back('\\');
        escaped.push_back(c);
    }
    return escaped;
}

// The cases of `program` named in the pairs, with or without run options,
// and with `plot` every size of the chart's series.
std::string FilterFor(const std::vector<BenchPair>& pairs, const std::string& program, bool plot) {
    // A set, so that a reference shared by several pairs stands in the filter once.
    std::set<std::string> names;
    for (const BenchPair& pair : pairs)
        if (pair.program == program)
            names.insert({pair.caseName, pair.reference});
    if (plot && program == kPlotProgram)
        names.insert(PlotSeriesNames().begin(), PlotSeriesNames().end());
    std::string alternatives;
    for (const std::string& name : names)
        alternatives += (alternatives.empty() ? "" : "|") + RegexEscaped(name);
    // Names A and B give ^(A|B)(/.*)?$, which takes A and A/64 but not AB: the anchors keep a name
    // from matching longer ones, and the optional tail lets run options through.
    return "^(" + alternatives + ")(/.*)?$";
}

std::string Rate(double perSecond, bool bytes) {
    if (bytes)
        return FormatBytes(perSecond) + "/s";
    char text[32];
    if (perSecond >= 1e6)
        std::snprintf(text, sizeof text, "%.2f M/s", perSecond / 1e6);
    else if (perSecond >= 1e3)
        std::snprintf(text, sizeof text, "%.1f k/s", perSecond / 1e3);
    else
        std::snprintf(text, sizeof text, "%.1f /s", perSecond);
    return text;
}

// Settles which programs to run, runs them one after another with their results going to temporary
// JSON files, then builds the table from what could be read. A program that fails does not stop
// the rest; it is remembered in `failed`, while `missed` gathers goals not reached and cases not
// measured.
int RunBench(const Arguments& arguments) {
    // A folder given with --dir is taken as it is, with no fall back to the default places.
    const std::optional<fs::path> found =
        arguments.Value("--dir") ? fs::path(*arguments.Value("--dir")) : DefaultBenchFolder();
    if (!found)
        throw Failure("the benchmark programs are not installed with orvane: they are built in a source tree "
                      "(scripts/build.sh release puts them in build/release/bench); run orvane bench there, or "
                      "name their folder with --dir");
    const fs::path folder = *found;
    std::error_code ignored;
    if (!fs::is_directory(folder, ignored))
        throw Failure("no benchmark programs in " + folder.string() +
                      ": build them (scripts/build.sh release) or name their folder with --dir");
    const std::string pairsPath = arguments.Value("--pairs").value_or((folder / "pairs.txt").string());
    const std::vector<BenchPair> pairs = ReadBenchPairs(pairsPath);
    const bool all = arguments.Flag("--all");
    const std::optional<std::string> plot = arguments.Value("--plot");

    // The vector keeps the order in which the pairs first mention each program; the set only tells
    // whether a name is new.
    std::vector<std::string> programs;
    std::set<std::string> seen;
    for (const BenchPair& pair : pairs)
        if (seen.insert(pair.program).second)
            programs.push_back(pair.program);
    // The chart needs its program even when no pair names it. Putting it in `seen` also keeps
    // --all from adding it twice.
    if (plot && seen.insert(kPlotProgram).second)
        programs.push_back(kPlotProgram);
    if (all) {
        // Folder order is unspecified, so the extra programs are collected in a set, which sorts
        // them, and run after those of the pairs.
        std::set<std::string> more;
        for (const auto& entry : fs::directory_iterator(folder, ignored)) {
            const std::string name = entry.path().filename().string();
            if (name.size() > 6 && name.compare(name.size() - 6, 6, "_bench") == 0 && !seen.count(name))
                more.insert(name);
        }
        programs.insert(programs.end(), more.begin(), more.end());
    }

    std::map<std::string, BenchResults> results;
    bool failed = false;
#ifndef _WIN32
    // The Windows prefix builds its own Google Benchmark, as a release build.
    if (!arguments.Flag("--quiet"))
        Say("Debian's Google Benchmark library is a debug build: its \"***WARNING*** Library was built as "
            "DEBUG\" is about that library, not about the code measured");
#endif
    for (const std::string& program : programs) {
        const fs::path path = folder / program;
        // A missing program fails the run, but the others still get measured.
        if (!fs::is_regular_file(path, ignored)) {
            Say("no program " + path.string());
            failed = true;
            continue;
        }
        // The figures come through a file of their own, because the program's standard output
        // carries its readable report.
        const std::string json = Core::GenerateTempFileName() + ".json";
        std::vector<std::string> options = {"--benchmark_out=" + json, "--benchmark_out_format=json"};
        // With --all no filter is passed, so each program runs all its cases.
        if (!all && seen.count(program))
            options.push_back("--benchmark_filter=" + FilterFor(pairs, program, plot.has_value()));
        // Last, so that the caller's own options win.
        options.insert(options.end(), arguments.PassThrough().begin(), arguments.PassThrough().end());
        Say("running " + program);
        // Google Benchmark writes its header (the machine, the caches, the
        // load) to standard error, so quiet discards both.
        Core::Subprocess::Options streams;
        // Without --quiet the programs' standard output is sent to the tool's standard error, so
        // that standard output carries the table alone.
        if (arguments.Flag("--quiet")) {
            streams.output = Core::Subprocess::Stream::Null();
            streams.error = Core::Subprocess::Stream::Null();
        } else if (StandardErrorHandle() != Core::kNoNativeHandle) {
            streams.output = Core::Subprocess::Stream::Handle(StandardErrorHandle());
        }
        // Benchmarks may take any length of time, so the wait has no limit. A wait that yields no
        // exit code counts as -1, a failure.
        const int code = StartProgram(path.string(), options, streams)->Wait(Core::NoTimeout).value_or(-1);
        if (code != 0) {
            Say(program + " failed with exit code " + std::to_string(code));
            failed = true;
        } else {
            // Results are read only after exit code 0. A file that cannot be read fails the run
            // without ending it, and its pairs then show as not measured.
            try {
                results.emplace(program, BenchResults::Read(json));
            } catch (const Failure& error) {
                Say(error.what());
                failed = true;
            }
        }
        // Removed after success and failure alike; a file that was not written is no error here.
        fs::remove(json, ignored);
    }

    // The rows follow the pairs, not the results, so each pair has its row even when its program
    // did not run, and extra cases run by --all get none.
    TextTable table;
    table.AddRow({"program", "case", "case rate", "reference", "reference rate", "ratio", "goal", "verdict"});
    bool missed = false;
    for (const BenchPair& pair : pairs) {
        char goalText[32] = "-";
        if (pair.goal)
            std::snprintf(goalText, sizeof goalText, "%g", *pair.goal);
        const std::string goal = goalText;
        // Case and reference are looked up in the results of the same program, so that the ratio
        // compares figures from one run.
        const auto found = results.find(pair.program);
        std::optional<BenchFigure> figure, reference;
        if (found != results.end()) {
            figure = found->second.Find(pair.caseName);
            reference = found->second.Find(pair.reference);
        }
        // The side that was measured gets an empty cell, the other "not measured". The pair counts
        // as missed even without a goal.
        if (!figure || !reference) {
            table.AddRow({pair.program, pair.caseName, figure ? "" : "not measured", pair.reference,
                          reference ? "" : "not measured", "-", goal, "-"});
            missed = true;
            continue;
        }
        // Both sides must use one unit: if only one reports bytes per second, both are compared on
        // items per second.
        const bool bytes = figure->bytesPerSecond > 0 && reference->bytesPerSecond > 0;
        const double mine = bytes ? figure->bytesPerSecond : figure->itemsPerSecond;
        const double theirs = bytes ? reference->bytesPerSecond : reference->itemsPerSecond;
        // This also keeps zero from becoming the divisor below.
        if (mine <= 0 || theirs <= 0) {
            table.AddRow({pair.program, pair.caseName, "no rate", pair.reference, "no rate", "-", goal, "-"});
            missed = true;
            continue;
        }
        // A case at 300 against a reference at 200 has the ratio 1.5, which meets a goal of 1.2.
        // The verdict uses the unrounded ratio, so 0.996 prints as "1.00" and still misses a goal
        // of 1.
        const double ratio = mine / theirs;
        char ratioText[32];
        std::snprintf(ratioText, sizeof ratioText, "%.2f", ratio);
        std::string verdict = "-";
        if (pair.goal) {
            verdict = ratio >= *pair.goal ? "met" : "MISSED";
            missed = missed || ratio < *pair.goal;
        }
        table.AddRow({pair.program, pair.caseName, Rate(mine, bytes), pair.reference, Rate(theirs, bytes), ratioText,
                      goal, verdict});
    }
    std::printf("\n");
    table.Print(stdout);
    // Pushes the table out before work on the chart begins.
    std::fflush(stdout);
    if (plot) {
        WriteBenchPlot(*plot, results, pairs);
        Say("chart written to " + *plot);
    }
    // A failed program gives 1 with or without --check; a missed goal or an unmeasured case does
    // so only with it.
    if (failed)
        return 1;
    return arguments.Flag("--check") && missed ? 1 : 0;
}

} // namespace

// Joins the command's description to RunBench. The option names listed here must stay the same as
// the strings RunBench asks for.
Command BenchCommand() {
    CommandSpec usage;
    usage.name = "bench";
    usage.arguments = "[-- BENCHMARK_OPTIONS]";
    usage.takesPassThrough = true;
    usage.summary = "run the benchmarks and print each case against its reference";
    usage.details = "Runs the benchmark programs named in pairs.txt, each restricted to the cases\n"
                    "named there (every program of the folder and every case with --all), then\n"
                    "prints one table: each case, its figure, the reference measured in the same\n"
                    "run, the ratio case/reference (on bytes per second where both report it, else\n"
                    "items per second) and the goal from pairs.txt. With repetitions the median is\n"
                    "used. Options after -- go to every program (Google Benchmark's, e.g.\n"
                    "--benchmark_repetitions=5). The programs' own output goes to standard error.\n"
                    "\n"
                    "The programs are looked for in the bench folder of the build this orvane\n"
                    "belongs to (build/PRESET/bench), else in build/release/bench below the current\n"
                    "folder; benchmarks are not installed, so an installed orvane needs --dir (or\n"
                    "to be run in a source tree that has built them).\n"
                    "pairs.txt is looked for in that folder (the build copies bench/pairs.txt).\n"
                    "\n"
                    "With --plot FILE.svg it also draws the results: the channel's throughput by\n"
                    "message size (1 B to 16 MiB) with ZeroMQ and the unframed pipe beside it\n"
                    "(every size of those cases of channel_bench is run), and each pipe case\n"
                    "against its reference.\n"
                    "\n"
                    "Exits with 1 when a program is missing or fails, or with --check when a goal\n"
                    "is missed or a case was not measured; 2 for bad usage.\n";
    // The options with an empty second field are those RunBench reads with Flag; the ones that
    // name a DIR or FILE it reads with Value.
    usage.options = {{"--dir", "DIR", "the folder of the benchmark programs"},
                     {"--pairs", "FILE", "the pairs file (default DIR/pairs.txt)"},
                     {"--all", "", "run every case of every *_bench program in DIR"},
                     {"--quiet", "", "hide the programs' own output, their headers on standard error too"},
                     {"--plot", "FILE", "also draw the results as an SVG chart in FILE"},
                     {"--check", "", "exit with 1 when a goal is missed or a case was not measured"}};
    return {usage, RunBench};
}

} // namespace Orvane::Tool
