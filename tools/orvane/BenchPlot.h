// orvane bench --plot: the results as an SVG chart a user can look at.
#pragma once

#include "BenchPairs.h"
#include "BenchResults.h"

#include <map>
#include <string>
#include <vector>

namespace Orvane::Tool {

// The channel's cases whose throughput is drawn against the message size,
// with ZeroMQ and the unframed pipe beside them: the program and the case
// names, each run as NAME/<size>/... .
extern const char* const kPlotProgram;
const std::vector<std::string>& PlotSeriesNames();

// Writes to `path` an SVG of two charts: the throughput of each series by
// message size (both axes logarithmic, 1 B to 16 MiB at least), and each
// pipe_bench pair of `pairs` as two bars, case and reference, with their
// ratio. What was not measured is left out. Failure when the file cannot be
// written.
void WriteBenchPlot(const std::string& path, const std::map<std::string, BenchResults>& results,
                    const std::vector<BenchPair>& pairs);

} // namespace Orvane::Tool
