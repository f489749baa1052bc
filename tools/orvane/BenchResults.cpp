#include "BenchResults.h"

#include "Cli.h"

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <algorithm>

namespace Orvane::Tool {
namespace {

// The options Google Benchmark appends to a name for how it was run.
bool IsRunOption(const std::string& part) {
    for (const char* prefix : {"min_time:", "min_warmup_time:", "iterations:", "repeats:", "threads:"})
        if (part.rfind(prefix, 0) == 0)
            return true;
    return part == "real_time" || part == "process_time" || part == "manual_time";
}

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
    if (runName.size() <= name.size() || runName.compare(0, name.size(), name) != 0 || runName[name.size()] != '/')
        return false;
    std::size_t from = name.size() + 1;
    while (from <= runName.size()) {
        const std::size_t slash = std::min(runName.find('/', from), runName.size());
        if (!IsRunOption(runName.substr(from, slash - from)))
            return false;
        from = slash + 1;
    }
    return true;
}

BenchResults BenchResults::Read(const std::string& jsonPath) {
    boost::property_tree::ptree tree;
    try {
        boost::property_tree::read_json(jsonPath, tree);
    } catch (const boost::property_tree::json_parser_error& error) {
        throw Failure("cannot read the benchmark results " + jsonPath + ": " + error.message());
    }
    const auto benchmarks = tree.get_child_optional("benchmarks");
    if (!benchmarks)
        throw Failure(jsonPath + " holds no benchmark results");
    BenchResults results;
    for (const auto& entry : *benchmarks) {
        const boost::property_tree::ptree& run = entry.second;
        if (run.get<std::string>("error_occurred", "false") == "true")
            continue;
        BenchFigure figure;
        figure.bytesPerSecond = run.get<double>("bytes_per_second", 0);
        figure.itemsPerSecond = run.get<double>("items_per_second", 0);
        const std::string type = run.get<std::string>("run_type", "iteration");
        if (type == "iteration")
            results.runs[run.get<std::string>("name", "")].push_back(figure);
        else if (type == "aggregate" && run.get<std::string>("aggregate_name", "") == "median")
            results.medians[run.get<std::string>("run_name", "")] = figure;
    }
    return results;
}

std::optional<BenchFigure> BenchResults::Find(const std::string& name) const {
    for (const auto& [runName, figures] : runs)
        if (SameBenchCase(name, runName) && !figures.empty())
            return Median(figures);
    for (const auto& [runName, figure] : medians)
        if (SameBenchCase(name, runName))
            return figure;
    return std::nullopt;
}

} // namespace Orvane::Tool
