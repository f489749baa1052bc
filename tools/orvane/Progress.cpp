/*
 * Keeps a single status line on standard error that is redrawn in place as bytes are counted. Add
 * starts the clock at the first non-zero count, so time spent waiting for data does not lower the
 * rate, and it calls Draw at most about every 200 ms. Finish wipes the line and may be called
 * repeatedly; the destructor calls it too. Counting and timing go on even when nothing is shown.
 */
#include "Progress.h"

#include <cmath>
#include <cstdio>

namespace Orvane::Tool {
namespace {

constexpr std::chrono::milliseconds kRedraw{200};

} // namespace

Progress::Progress(std::string verb, std::uint64_t total, bool show)
    : verb(std::move(verb)), total(total), show(show) {}

Progress::~Progress() {
    Finish();
}

void Progress::Add(std::uint64_t bytes) {
    const auto now = std::chrono::steady_clock::now();
    if (!started && bytes != 0) {
        started = true;
        start = now;
        lastDraw = now;
    }
    done += bytes;
    if (!show)
        return;
    // The first draw is not held back, so the line appears at once.
    if (now - lastDraw < kRedraw && drawn)
        return;
    lastDraw = now;
    Draw();
}

double Progress::Seconds() const {
    if (!started)
        return 0;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double Progress::Rate() const {
    const double seconds = Seconds();
    return seconds > 0 ? static_cast<double>(done) / seconds : 0;
}

void Progress::Draw() {
    std::string line = verb + " " + FormatBytes(static_cast<double>(done));
    if (total != 0) {
        line += " of " + FormatBytes(static_cast<double>(total));
        line += " (" +
                std::to_string(static_cast<int>(100.0 * static_cast<double>(done) / static_cast<double>(total))) + "%)";
    }
    const double rate = Rate();
    line += ", " + FormatBytes(rate) + "/s";
    // The difference is unsigned and would wrap if done passed total. With 512 KiB of 2 MiB done
    // at 256 KiB/s, 1.5 MiB remain, shown as 0:06 left.
    if (total != 0 && rate > 0 && done <= total)
        line += ", " + FormatDuration(static_cast<double>(total - done) / rate) + " left";
    // Carriage return, the line, then clear what a longer line left behind.
    std::fprintf(stderr, "\r%s\033[K", line.c_str());
    std::fflush(stderr);
    drawn = true;
}

void Progress::Finish() {
    if (!drawn)
        return;
    std::fprintf(stderr, "\r\033[K");
    std::fflush(stderr);
    drawn = false;
}

std::string FormatBytes(double bytes) {
    static const char* const units[] = {"KiB", "MiB", "GiB", "TiB"};
    if (bytes < 1024)
        return std::to_string(static_cast<long long>(bytes)) + " B";
    int unit = -1;
    // Stops at the last unit, so 1536 gives 1.5 KiB but 2048 TiB stays 2048.0 TiB.
    while (bytes >= 1024 && unit < 3) {
        bytes /= 1024;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %s", bytes, units[unit]);
    return text;
}

std::string FormatDuration(double seconds) {
    // Rounded before it is split, so 59.6 gives 1:00 and not 0:60; 3725 gives 1:02:05.
    const long long whole = std::llround(seconds);
    char text[32];
    if (whole >= 3600)
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60, whole % 60);
    else
        std::snprintf(text, sizeof text, "%lld:%02lld", whole / 60, whole % 60);
    return text;
}

} // namespace Orvane::Tool
