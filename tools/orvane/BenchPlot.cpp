/*
 * Draws the charts as SVG text, from the top of the page downwards. Each chart function takes the
 * y at which it may start and returns the y at which it ended, so the second chart is placed below
 * the first and the last value becomes the height of the page. The drawing is collected in memory
 * first, because that height has to be written in the opening svg tag, ahead of the shapes.
 */
#include "BenchPlot.h"

#include "Cli.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace Orvane::Tool {

const char* const kPlotProgram = "channel_bench";

// The list is built on the first call and lives until the program ends, so the returned reference
// stays valid.
const std::vector<std::string>& PlotSeriesNames() {
    static const std::vector<std::string> names = {"BM_ChannelPipeOneWay", "BM_ZmqPushPull", "BM_RawPipeOneWay"};
    return names;
}

namespace {

// The name selects the runs, keys the collected points and is shown in the legend; label and
// colour affect the drawing alone.
struct Series {
    const char* name;
    const char* label;
    const char* colour;
};

// ChannelChart goes by this array, not by PlotSeriesNames, so a new series has to be entered in
// both for them to agree. The order here is the order of the legend, and later lines are painted
// over earlier ones.
const Series kSeries[] = {
    {"BM_ChannelPipeOneWay", "CommunicationChannel over a pipe pair", "#1f77b4"},
    {"BM_ZmqPushPull", "ZeroMQ PUSH/PULL over ipc://", "#d62728"},
    {"BM_RawPipeOneWay", "the same pipe pair, unframed", "#7f7f7f"},
};

// Lengths are in the units of the viewBox, which has the same size as the page. The left margin
// holds the rate labels, which end just before kLeft.
const double kWidth = 860;
const double kLeft = 90, kRight = 30;

// Run names come from a results file, so markup characters in them must not end a tag or start an
// entity. The ampersand of each replacement is not escaped again, since the loop reads text and
// appends to out.
std::string Escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '&':
            out += "&amp;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::string Number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

// `value` in the largest of `units` (each `base` times the one before) that
// keeps it at 1 or more.
std::string Scaled(double value, double base, const std::vector<const char*>& units) {
    std::size_t unit = 0;
    // With base 1024, 1536 goes round once and prints as 1.5 KiB. The second condition keeps the
    // index inside units: a value too large for the last unit simply stays in it.
    while (value >= base && unit + 1 < units.size()) {
        value /= base;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.3g %s", value, units[unit]);
    return text;
}

std::string SizeLabel(double bytes) {
    return Scaled(bytes, 1024, {"B", "KiB", "MiB", "GiB"});
}

// Decimal units, so that the decades of the rate axis read as round numbers.
std::string RateLabel(double perSecond) {
    return Scaled(perSecond, 1000, {"B/s", "kB/s", "MB/s", "GB/s", "TB/s"});
}

// The message size of a run named NAME/<size>/..., or 0 when it is another case.
double SizeOf(const std::string& name, const std::string& runName) {
    // The slash is part of the compared prefix, so a longer case name that merely begins with this
    // one does not match. At least one character must follow the slash.
    if (runName.size() <= name.size() + 1 || runName.compare(0, name.size() + 1, name + "/") != 0)
        return 0;
    char* end = nullptr;
    const double size = std::strtod(runName.c_str() + name.size() + 1, &end);
    // The number has to fill its whole part of the name: 4096/real_time gives 4096, while 64k
    // gives 0.
    return *end == '\0' || *end == '/' ? size : 0;
}

// Throughput by message size, both axes logarithmic.
double ChannelChart(std::ostream& svg, double top, const std::map<std::string, BenchResults>& results) {
    // The 40 units above the plot hold the title, the 50 below it the size labels and the axis
    // caption.
    const double height = 360, plotTop = top + 40, plotBottom = top + height - 50;
    std::map<std::string, std::vector<std::pair<double, double>>> points;
    // The size bounds can only widen from 1 B and 16 MiB, so they always differ and x never
    // divides by zero. A lowY of 0 means that no figure has been seen yet.
    double lowX = 1, highX = 16.0 * 1024 * 1024, lowY = 0, highY = 0;
    const auto found = results.find(kPlotProgram);
    if (found != results.end())
        for (const auto& [runName, figure] : found->second.All())
            for (const Series& series : kSeries) {
                const double size = SizeOf(series.name, runName);
                // Both values go through a logarithm later, so zero must not get in; a rate of 0
                // also stands for a figure the results did not hold.
                if (size <= 0 || figure.bytesPerSecond <= 0)
                    continue;
                points[series.name].emplace_back(size, figure.bytesPerSecond);
                lowX = std::min(lowX, size);
                highX = std::max(highX, size);
                lowY = lowY == 0 ? figure.bytesPerSecond : std::min(lowY, figure.bytesPerSecond);
                highY = std::max(highY, figure.bytesPerSecond);
            }
    // Without any figures the empty chart still gets a usable axis, from 1 MB/s to 1 GB/s.
    if (lowY == 0)
        lowY = 1e6, highY = 1e9;
    // Whole decades of bytes per second around the figures.
    const int lowDecade = static_cast<int>(std::floor(std::log10(lowY)));
    // Rates from 3e8 to 2e9 give decades 8 to 10. If all were exactly 1e8, floor and ceil would
    // both give 8 and y would divide by zero, hence at least one decade.
    const int highDecade = std::max(lowDecade + 1, static_cast<int>(std::ceil(std::log10(highY))));
    const double logLowX = std::log2(lowX), logHighX = std::log2(highX);
    // With the default bounds the logarithms run from 0 to 24 over 740 units, so 4096 bytes (2 to
    // the 12th) lands in the middle, at 90 + 370 = 460.
    auto x = [&](double size) {
        return kLeft + (std::log2(size) - logLowX) / (logHighX - logLowX) * (kWidth - kLeft - kRight);
    };
    // SVG counts y downwards, so the height is subtracted from plotBottom: the lowest decade lies
    // on it and the highest on plotTop.
    auto y = [&](double rate) {
        return plotBottom - (std::log10(rate) - lowDecade) / (highDecade - lowDecade) * (plotBottom - plotTop);
    };

    svg << "<text x=\"" << kLeft << "\" y=\"" << top + 20
        << "\" class=\"title\">Channel throughput by message size (one way between two processes)</text>\n";
    for (int decade = lowDecade; decade <= highDecade; ++decade) {
        const double rate = std::pow(10.0, decade), at = y(rate);
        svg << "<line x1=\"" << kLeft << "\" y1=\"" << Number(at) << "\" x2=\"" << kWidth - kRight << "\" y2=\""
            << Number(at) << "\" class=\"grid\"/>\n<text x=\"" << kLeft - 6 << "\" y=\"" << Number(at + 4)
            << "\" class=\"axis\" text-anchor=\"end\">" << Escaped(RateLabel(rate)) << "</text>\n";
    }
    // A line at every second power of two: 1 B, 4 B, 16 B and so on. Rounding the first power up
    // and the last one down keeps the lines inside the plot.
    for (int power = static_cast<int>(std::ceil(logLowX)); power <= static_cast<int>(logHighX); power += 2) {
        const double size = std::ldexp(1.0, power), at = x(size);
        svg << "<line x1=\"" << Number(at) << "\" y1=\"" << plotTop << "\" x2=\"" << Number(at) << "\" y2=\""
            << plotBottom << "\" class=\"grid\"/>\n<text x=\"" << Number(at) << "\" y=\"" << plotBottom + 16
            << "\" class=\"axis\" text-anchor=\"middle\">" << Escaped(SizeLabel(size)) << "</text>\n";
    }
    svg << "<text x=\"" << (kLeft + kWidth - kRight) / 2 << "\" y=\"" << plotBottom + 36
        << "\" class=\"axis\" text-anchor=\"middle\">message size</text>\n";

    double legend = plotTop + 4;
    for (const Series& series : kSeries) {
        // Indexing adds an empty entry for a series without runs, which is why the check after the
        // loop looks inside the entries as well.
        auto& line = points[series.name];
        // The runs arrived ordered by name as text, where /1024 comes before /64; unsorted, the
        // line would double back on itself.
        std::sort(line.begin(), line.end());
        if (line.empty())
            continue;
        svg << "<polyline fill=\"none\" stroke=\"" << series.colour << "\" stroke-width=\"2\" points=\"";
        for (const auto& [size, rate] : line)
            svg << Number(x(size)) << "," << Number(y(rate)) << " ";
        svg << "\"/>\n";
        for (const auto& [size, rate] : line)
            svg << "<circle cx=\"" << Number(x(size)) << "\" cy=\"" << Number(y(rate)) << "\" r=\"3.5\" fill=\""
                << series.colour << "\"><title>" << Escaped(series.name) << " " << Escaped(SizeLabel(size)) << ": "
                << Escaped(RateLabel(rate)) << "</title></circle>\n";
        svg << "<rect x=\"" << kLeft + 14 << "\" y=\"" << Number(legend) << "\" width=\"14\" height=\"4\" fill=\""
            << series.colour << "\"/>\n<text x=\"" << kLeft + 34 << "\" y=\"" << Number(legend + 6)
            << "\" class=\"legend\">" << Escaped(series.label) << " (" << Escaped(series.name) << ")</text>\n";
        // Reached only for a series that was drawn, so the legend has no gaps.
        legend += 18;
    }
    if (points.empty() || std::all_of(points.begin(), points.end(), [](const auto& p) { return p.second.empty(); }))
        svg << "<text x=\"" << kLeft + 20 << "\" y=\"" << (plotTop + plotBottom) / 2
            << "\" class=\"legend\">not measured</text>\n";
    return top + height;
}

// Each pipe case and its reference as two bars on a linear scale.
double PipeChart(std::ostream& svg, double top, const std::map<std::string, BenchResults>& results,
                 const std::vector<BenchPair>& pairs) {
    // The pair points into the caller's vector, which outlives the rows; the figures are copies.
    struct Row {
        const BenchPair* pair;
        BenchFigure mine, theirs;
    };
    std::vector<Row> rows;
    double highest = 0;
    for (const BenchPair& pair : pairs) {
        const auto found = results.find(pair.program);
        if (pair.program != "pipe_bench" || found == results.end())
            continue;
        const auto mine = found->second.Find(pair.caseName), theirs = found->second.Find(pair.reference);
        // A row needs both figures. Requiring positive rates also keeps the ratio, and the
        // division by highest in width, away from zero.
        if (!mine || !theirs || mine->bytesPerSecond <= 0 || theirs->bytesPerSecond <= 0)
            continue;
        rows.push_back({&pair, *mine, *theirs});
        highest = std::max({highest, mine->bytesPerSecond, theirs->bytesPerSecond});
    }
    // The bars run from 260 to 600, with the case names to their left and the rate, ratio and goal
    // to their right.
    const double barLeft = kLeft + 170, barRight = kWidth - kRight - 230;
    const double rowHeight = 44, plotTop = top + 40;
    svg << "<text x=\"" << kLeft << "\" y=\"" << top + 20
        << "\" class=\"title\">Pipe cases against their references (1 GiB or ORVANE_BENCH_PIPE_MIB each)</text>\n";
    if (rows.empty()) {
        svg << "<text x=\"" << kLeft + 20 << "\" y=\"" << plotTop + 20 << "\" class=\"legend\">not measured</text>\n";
        return plotTop + 40;
    }
    // The fastest bar of all rows fills the 340 units: with a highest of 4e9, a rate of 1e9 is 85
    // wide.
    auto width = [&](double rate) { return rate / highest * (barRight - barLeft); };
    // A name without a slash is kept whole, since find then gives npos.
    auto name = [](const std::string& full) { return full.substr(0, full.find('/')); };
    double at = plotTop;
    for (const Row& row : rows) {
        char ratio[32];
        std::snprintf(ratio, sizeof ratio, "%.2f", row.mine.bytesPerSecond / row.theirs.bytesPerSecond);
        // Within the 44 units of a row the case's bar takes 4 to 18 and the reference's 22 to 36,
        // which leaves 8 before the next row.
        svg << "<text x=\"" << barLeft - 8 << "\" y=\"" << Number(at + 14) << "\" class=\"axis\" text-anchor=\"end\">"
            << Escaped(name(row.pair->caseName)) << "</text>\n"
            << "<text x=\"" << barLeft - 8 << "\" y=\"" << Number(at + 32) << "\" class=\"ref\" text-anchor=\"end\">"
            << Escaped(name(row.pair->reference)) << "</text>\n"
            << "<rect x=\"" << barLeft << "\" y=\"" << Number(at + 4) << "\" width=\""
            << Number(width(row.mine.bytesPerSecond)) << "\" height=\"14\" fill=\"#1f77b4\"/>\n"
            << "<rect x=\"" << barLeft << "\" y=\"" << Number(at + 22) << "\" width=\""
            << Number(width(row.theirs.bytesPerSecond)) << "\" height=\"14\" fill=\"#bbbbbb\"/>\n"
            << "<text x=\"" << Number(barLeft + width(row.mine.bytesPerSecond) + 6) << "\" y=\"" << Number(at + 15)
            << "\" class=\"axis\">" << Escaped(RateLabel(row.mine.bytesPerSecond)) << "  ratio " << ratio
            << (row.pair->goal ? "  goal " + Number(*row.pair->goal) : std::string()) << "</text>\n"
            << "<text x=\"" << Number(barLeft + width(row.theirs.bytesPerSecond) + 6) << "\" y=\"" << Number(at + 33)
            << "\" class=\"ref\">" << Escaped(RateLabel(row.theirs.bytesPerSecond)) << "</text>\n";
        at += rowHeight;
    }
    return at + 10;
}

} // namespace

void WriteBenchPlot(const std::string& path, const std::map<std::string, BenchResults>& results,
                    const std::vector<BenchPair>& pairs) {
    std::ostringstream body;
    double bottom = ChannelChart(body, 10, results);
    bottom = PipeChart(body, bottom + 10, results, pairs);
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    // The class names used by both charts get their looks from this style block, so a new class
    // needs a rule here.
    file << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << kWidth
         << "\" height=\"" << Number(bottom) << "\" viewBox=\"0 0 " << kWidth << " " << Number(bottom) << "\">\n"
         << "<style>text{font-family:sans-serif;font-size:12px;fill:#222}.title{font-size:15px;font-weight:bold}"
            ".axis{fill:#333}.ref{fill:#777}.legend{font-size:12px}.grid{stroke:#ddd;stroke-width:1}</style>\n"
         << "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n"
         << body.str() << "</svg>\n";
    // Closing flushes what is still buffered, so the test after it covers a failed open, write or
    // flush alike. The old file is truncated on opening, so a failure later on may leave a partial
    // chart behind.
    file.close();
    if (!file)
        throw Failure("cannot write the chart " + path);
}

} // namespace Orvane::Tool
