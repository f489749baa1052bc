// bench/pairs.txt: which benchmark case is measured against which reference
// case of the same program, and the ratio it should reach. One row a line,
// whitespace-separated: program case reference goal; goal is the least
// ratio case/reference (on bytes_per_second, else items_per_second) or "-"
// for none; lines starting with # are comments.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace Orvane::Tool {

struct BenchPair {
    std::string program;
    std::string caseName;
    std::string reference;
    std::optional<double> goal;
};

// Failure naming the file and line of a malformed row.
std::vector<BenchPair> ReadBenchPairs(const std::string& path);

} // namespace Orvane::Tool
