// The figures of one benchmark program's run, read from the JSON file that
// Google Benchmark writes with --benchmark_out.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace Orvane::Tool {

struct BenchFigure {
    double bytesPerSecond = 0;
    double itemsPerSecond = 0;
};

class BenchResults {
public:
    // Failure when the file cannot be read or is not Google Benchmark's JSON.
    static BenchResults Read(const std::string& jsonPath);

    // The figure of the case named `name` in pairs.txt: the run of that
    // full name, or of that name with only run options after it
    // ("/min_time:0.300", "/real_time", ...). With repetitions, the median.
    std::optional<BenchFigure> Find(const std::string& name) const;

    // Every run by its full name, each the median of its repetitions.
    std::map<std::string, BenchFigure> All() const;

private:
    // Each run of a name (several with repetitions), and medians reported
    // as aggregates (when only aggregates were reported).
    std::map<std::string, std::vector<BenchFigure>> runs;
    std::map<std::string, BenchFigure> medians;
};

// Whether the run named `runName` is the case `name` of pairs.txt.
bool SameBenchCase(const std::string& name, const std::string& runName);

} // namespace Orvane::Tool
