// Rows of text printed in aligned columns.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace Orvane::Tool {

class TextTable {
public:
    void AddRow(std::vector<std::string> row) { rows.push_back(std::move(row)); }
    // Each column as wide as its widest cell, two spaces between columns;
    // the first row is the heading, underlined.
    void Print(std::FILE* to) const;

private:
    std::vector<std::vector<std::string>> rows;
};

} // namespace Orvane::Tool
