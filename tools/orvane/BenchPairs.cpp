/*
 * Turns a text table into a list of pairs, splitting each line on whitespace and stopping with a
 * Failure at the first malformed row, so a caller gets either the whole table or nothing.
 */
#include "BenchPairs.h"

#include "Cli.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace Orvane::Tool {

std::vector<BenchPair> ReadBenchPairs(const std::string& path) {
    std::ifstream file(path);
    if (!file)
        throw Failure("cannot read " + path);
    std::vector<BenchPair> pairs;
    std::string line;
    for (int number = 1; std::getline(file, line); ++number) {
        std::istringstream fields(line);
        std::vector<std::string> row;
        for (std::string field; fields >> field;)
            row.push_back(field);
        // A blank line yields no fields, so emptiness has to be tested before row[0] is touched.
        if (row.empty() || row[0][0] == '#')
            continue;
        const std::string where = path + ":" + std::to_string(number) + ": ";
        if (row.size() != 4)
            throw Failure(where + "expected 'program case reference goal', found " + std::to_string(row.size()) +
                          " fields");
        BenchPair pair{row[0], row[1], row[2], std::nullopt};
        if (row[3] != "-") {
            char* end = nullptr;
            errno = 0;
            const double goal = std::strtod(row[3].c_str(), &end);
            // strtod stops at the first character it cannot use: 1.5x leaves end on the x and is
            // refused. It also accepts inf and nan, which isfinite turns away.
            if (*end != '\0' || errno != 0 || !std::isfinite(goal) || goal <= 0)
                throw Failure(where + "the goal is a positive ratio or '-', not '" + row[3] + "'");
            pair.goal = goal;
        }
        pairs.push_back(pair);
    }
    return pairs;
}

} // namespace Orvane::Tool
