/*
 * Turns the text of a Google Benchmark JSON report into throughput figures that can be looked up
 * by case. Reading first replaces number words that JSON lacks, then parses the tree and files the
 * runs by name, repetitions apart from ready-made medians. Lookups reduce the repetitions to a
 * median on demand and fall back on a reported median. A failure to open or parse the file, or a
 * missing result list, surfaces as a Failure naming the file.
 */
#include "BenchResults.h"

#include "Cli.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>

namespace Orvane::Tool {
namespace {

// The options Google Benchmark appends to a name for how it was run.
bool IsRunOption(const std::string& part) {
    // rfind with position 0 can match only at the start, so this is a prefix test: "iterations:5"
    // passes, while a benchmark argument such as "4096" does not.
    for (const char* prefix : {"min_time:", "min_warmup_time:", "iterations:", "repeats:", "threads:"})
        if (part.rfind(prefix, 0) == 0)
            return true;
    return part == "real_time" || part == "process_time" || part == "manual_time";
}

// Needs at least one figure: with none, half is 0 and half - 1 would wrap round. Both callers
// check for empty first. The two members are sorted separately, so the result may join values from
// different repetitions.
BenchFigure Median(std::vector<BenchFigure> figures) {
    auto middle = [&](auto member) {
        std::vector<double> values;
        for (const BenchFigure& figure : figures)
            values.push_back(figure.*member);
        std::sort(values.begin(), values.end());
        const std::size_t half = values.size() / 2;
        // For 1, 2, 4, 9 half is 2 and the result (2 + 4) / 2 = 3; for three values it is the one
        // at index 1.
        return values.size() % 2 ? values[half] : (values[half - 1] + values[half]) / 2;
    };
    return {middle(&BenchFigure::bytesPerSecond), middle(&BenchFigure::itemsPerSecond)};
}

// Google Benchmark prints a figure that is not a number as the C runtime
// does (a counter that is 0 in every repetition has "-nan" for its
// coefficient of variation), which JSON has no word for. Each such bare
// word becomes null, which reads as no figure; text inside strings is kept.
std::string WithoutBareNonNumbers(const std::string& json) {
    auto lower = [&](std::size_t at) { return static_cast<char>(std::tolower(static_cast<unsigned char>(json[at]))); };
    // Gives the length of the match, or 0 for none. Only the text is lowered, so `word` must be
    // given in lower case.
    auto wordAt = [&](std::size_t at, const char* word) {
        std::size_t i = 0;
        for (; word[i] != '\0'; ++i)
            if (at + i >= json.size() || lower(at + i) != word[i])
                return std::size_t{0};
        return i;
    };
    std::string out;
    out.reserve(json.size());
    bool inString = false;
    for (std::size_t at = 0; at < json.size();) {
        const char c = json[at];
        if (inString) {
            out += c;
            // An escaped character is copied together with its backslash, so that \" does not
            // count as the end of the string.
            if (c == '\\' && at + 1 < json.size())
                out += json[++at];
            else if (c == '"')
                inString = false;
            ++at;
            continue;
        }
        if (c == '"')
            inString = true;
        std::size_t start = at;
        // A sign is skipped only before a letter: -5 is copied as it stands, while the sign of
        // -nan disappears with the word, since "-null" would not parse.
        if ((c == '-' || c == '+') && at + 1 < json.size() && std::isalpha(static_cast<unsigned char>(json[at + 1])))
            ++start;
        std::size_t length = 0;
        // "infinity" has to be tried before "inf", or the shorter word would match and leave
        // "inity" behind the null.
        for (const char* word : {"infinity", "inf", "nan"})
            if ((length = wordAt(start, word)) != 0)
                break;
        if (length == 0) {
            out += c;
            ++at;
            continue;
        }
        std::size_t end = start + length;
        // The runtime may add a payload: "nan(0x8000000000000)", "-nan(ind)".
        if (end < json.size() && json[end] == '(') {
            const std::size_t close = json.find(')', end);
            if (close != std::string::npos)
                end = close + 1;
        }
        out += "null";
        // In "-nan(ind)," the word starts one past the sign, end moves from the bracket to just
        // after ")", and the output is "null,".
        at = end;
    }
    return out;
}

} // namespace

bool SameBenchCase(const std::string& name, const std::string& runName) {
    if (runName == name)
        return true;
    // The size test comes first so that indexing at name.size() stays in range. Requiring a slash
    // there keeps "Copy" from matching "Copy2/real_time".
    if (runName.size() <= name.size() || runName.compare(0, name.size(), name) != 0 || runName[name.size()] != '/')
        return false;
    std::size_t from = name.size() + 1;
    while (from <= runName.size()) {
        // The last part has no slash after it; min turns npos into the length, so from then passes
        // the end and the loop stops. "Copy/4096/real_time" is thus the case "Copy/4096" but not
        // "Copy", as 4096 is no run option.
        const std::size_t slash = std::min(runName.find('/', from), runName.size());
        if (!IsRunOption(runName.substr(from, slash - from)))
            return false;
        from = slash + 1;
    }
    return true;
}

BenchResults BenchResults::Read(const std::string& jsonPath) {
    std::ifstream file(jsonPath);
    if (!file)
        throw Failure("cannot read the benchmark results " + jsonPath);
    // Numbers and names read with defaults, so a field a newer Google
    // Benchmark leaves out or retypes costs that figure only.
    auto number = [](const nlohmann::json& run, const char* key) {
        const auto found = run.find(key);
        return found != run.end() && found->is_number() ? found->get<double>() : 0.0;
    };
    auto text = [](const nlohmann::json& run, const char* key, const char* otherwise) {
        const auto found = run.find(key);
        return found != run.end() && found->is_string() ? found->get<std::string>() : std::string(otherwise);
    };
    BenchResults results;
    try {
        const std::string json{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
        const nlohmann::json tree = nlohmann::json::parse(WithoutBareNonNumbers(json));
        // A root that is not an object yields end(), which the next test catches before anything
        // is dereferenced.
        const auto benchmarks = tree.is_object() ? tree.find("benchmarks") : tree.end();
        if (benchmarks == tree.end() || !benchmarks->is_array())
            throw Failure(jsonPath + " holds no benchmark results");
        for (const nlohmann::json& run : *benchmarks) {
            if (!run.is_object() || run.value("error_occurred", false))
                continue;
            BenchFigure figure;
            figure.bytesPerSecond = number(run, "bytes_per_second");
            figure.itemsPerSecond = number(run, "items_per_second");
            const std::string type = text(run, "run_type", "iteration");
            // Repetitions share a name and gather in one vector. Of the aggregates only the median
            // is kept, under run_name, because its own name carries a suffix that Find would not
            // match.
            if (type == "iteration")
                results.runs[text(run, "name", "")].push_back(figure);
            else if (type == "aggregate" && text(run, "aggregate_name", "") == "median")
                results.medians[text(run, "run_name", "")] = figure;
        }
    } catch (const nlohmann::json::exception& error) {
        // The Failure thrown inside the block is not a JSON exception, so it passes this handler
        // with its own message.
        throw Failure("cannot read the benchmark results " + jsonPath + ": " + error.what());
    }
    return results;
}

// Repetitions win over a reported median. If several run names fit, the first in the map's sorted
// order is taken.
std::optional<BenchFigure> BenchResults::Find(const std::string& name) const {
    for (const auto& [runName, figures] : runs)
        if (SameBenchCase(name, runName) && !figures.empty())
            return Median(figures);
    for (const auto& [runName, figure] : medians)
        if (SameBenchCase(name, runName))
            return figure;
    return std::nullopt;
}

// Starts from the reported medians and overwrites those for which repetitions exist, the same
// preference as in Find.
std::map<std::string, BenchFigure> BenchResults::All() const {
    std::map<std::string, BenchFigure> all = medians;
    for (const auto& [runName, figures] : runs)
        if (!figures.empty())
            all[runName] = Median(figures);
    return all;
}

} // namespace Orvane::Tool
