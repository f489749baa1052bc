/*
 * Reads a benchmark report into two maps, one of individual runs and one of ready-made medians,
 * and looks figures up by case name. Repetitions are kept as they come and reduced to a median
 * only when Find or All asks. Where both maps know a name, the individual runs win.
 */
#include "BenchResults.h"

#include "Cli.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>

namespace Orvane::Tool {
namespace {

// The options Google Benchmark appends to a name for how it was run.
bool IsRunOption(const std::string& part) {
    // Searching backwards from position 0 can match only at the start, which makes rfind a prefix
    // test.
    for (const char* prefix : {"min_time:", "min_warmup_time:", "iterations:", "repeats:", "threads:"})
        if (part.rfind(prefix, 0) == 0)
            return true;
    return part == "real_time" || part == "process_time" || part == "manual_time";
}

// Each member gets its own median, so the two may stem from different runs. An even count averages
// the middle two: 3, 9, 5, 100 gives 7. The list must not be empty, or half - 1 would wrap around;
// the callers check that.
BenchFigure Median(std::vector<BenchFigure> figures) {
    auto middle = [&](auto member) {
        std::vector<double> values;
        for (const BenchFigure& figure : figures)
            values.push_back(figure.*member);
        std::sort(values.begin(), values.end());
        const std::size_t half = values.size() / 2;
        return values.size() % 2 ? values[half] : (values[half - 1] + values[half]) / 2;
    };
    return {middle(&BenchFigure::bytesPerSecond), middle(&BenchFigure::itemsPerSecond)};
}

} // namespace

bool SameBenchCase(const std::string& name, const std::string& runName) {
    if (runName == name)
        return true;
    // The slash test keeps a case from matching another whose name merely starts the same way.
    if (runName.size() <= name.size() || runName.compare(0, name.size(), name) != 0 || runName[name.size()] != '/')
        return false;
    std::size_t from = name.size() + 1;
    // For the case BM_X/64, the run BM_X/64/real_time matches, but BM_X/64/128 does not, as 128 is
    // no run option. In the last part find gives npos, which min cuts to the length, so from
    // passes the end and the loop stops.
    while (from <= runName.size()) {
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
        const nlohmann::json tree = nlohmann::json::parse(file);
        const auto benchmarks = tree.is_object() ? tree.find("benchmarks") : tree.end();
        if (benchmarks == tree.end() || !benchmarks->is_array())
            throw Failure(jsonPath + " holds no benchmark results");
        for (const nlohmann::json& run : *benchmarks) {
            // A run that reported an error is left out, so it counts as not measured. The object
            // test comes first because value throws on anything else.
            if (!run.is_object() || run.value("error_occurred", false))
                continue;
            BenchFigure figure;
            figure.bytesPerSecond = number(run, "bytes_per_second");
            figure.itemsPerSecond = number(run, "items_per_second");
            const std::string type = text(run, "run_type", "iteration");
            // Repetitions share a name and gather in one list. Of the aggregates only the median
            // is kept, under run_name, because its own name carries a suffix.
            if (type == "iteration")
                results.runs[text(run, "name", "")].push_back(figure);
            else if (type == "aggregate" && text(run, "aggregate_name", "") == "median")
                results.medians[text(run, "run_name", "")] = figure;
        }
    } catch (const nlohmann::json::exception& error) {
        throw Failure("cannot read the benchmark results " + jsonPath + ": " + error.what());
    }
    return results;
}

std::optional<BenchFigure> BenchResults::Find(const std::string& name) const {
    // If several runs match, the first in name order is taken.
    for (const auto& [runName, figures] : runs)
        if (SameBenchCase(name, runName) && !figures.empty())
            return Median(figures);
    for (const auto& [runName, figure] : medians)
        if (SameBenchCase(name, runName))
            return figure;
    return std::nullopt;
}

std::map<std::string, BenchFigure> BenchResults::All() const {
    // Starting from the medians lets the loop overwrite them wherever individual runs exist.
    std::map<std::string, BenchFigure> all = medians;
    for (const auto& [runName, figures] : runs)
        if (!figures.empty())
            all[runName] = Median(figures);
    return all;
}

} // namespace Orvane::Tool
