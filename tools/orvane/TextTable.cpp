/*
 * Collects rows and prints them in two passes, since a column's width is known only after the last
 * row has been measured.
 */
#include "TextTable.h"

#include <algorithm>

namespace Orvane::Tool {

void TextTable::Print(std::FILE* to) const {
    std::vector<std::size_t> widths;
    for (const auto& row : rows) {
        widths.resize(std::max(widths.size(), row.size()));
        for (std::size_t i = 0; i < row.size(); ++i)
            widths[i] = std::max(widths[i], row[i].size());
    }
    auto print = [&](const std::vector<std::string>& row) {
        std::string line;
        for (std::size_t i = 0; i < row.size(); ++i) {
            line += row[i];
            // The last cell gets no padding, so it adds no trailing spaces. "NAME" in a column 5
            // wide gets 5 - 4 + 2 = 3; the subtraction cannot wrap, as widths holds the maximum.
            if (i + 1 < row.size())
                line += std::string(widths[i] - row[i].size() + 2, ' ');
        }
        std::fprintf(to, "%s\n", line.c_str());
    };
    for (std::size_t r = 0; r < rows.size(); ++r) {
        print(rows[r]);
        if (r == 0) {
            std::vector<std::string> rule;
            for (std::size_t i = 0; i < rows[0].size(); ++i)
                rule.emplace_back(widths[i], '-');
            print(rule);
        }
    }
}

} // namespace Orvane::Tool
