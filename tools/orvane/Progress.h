// The progress of a transfer: a line on standard error, redrawn in place a
// few times a second when standard error is a terminal (bytes, rate, time
// left when the total is known), and the figures for the final summary.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace Orvane::Tool {

class Progress {
public:
    // `total` 0: unknown. `verb` says what is happening: "sent", "received".
    Progress(std::string verb, std::uint64_t total, bool show);
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    // The clock starts with the first bytes, so that a wait for the peer
    // counts in neither the rate nor the time.
    void Add(std::uint64_t bytes);
    void SetTotal(std::uint64_t bytes) { total = bytes; }
    // Clears the line; the figures stay.
    void Finish();

    std::uint64_t Bytes() const { return done; }
    double Seconds() const;
    // Bytes per second over the whole transfer so far.
    double Rate() const;

private:
    void Draw();

    const std::string verb;
    std::uint64_t total;
    std::uint64_t done = 0;
    const bool show;
    bool drawn = false;
    std::chrono::steady_clock::time_point start;
    bool started = false;
    std::chrono::steady_clock::time_point lastDraw;
};

// 1536 -> "1.5 KiB"; below 1 KiB in bytes.
std::string FormatBytes(double bytes);
// Seconds as "0:07", "3:05", "1:02:03".
std::string FormatDuration(double seconds);

} // namespace Orvane::Tool
