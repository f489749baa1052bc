#pragma once

// A file system object's creation (birth) time as UTC calendar fields.

#include <Basalt/ioPath.h>

#include <cstdint>

namespace Orvane {
namespace Platform {

struct CalendarTime {
    std::uint16_t year = 0;
    std::uint16_t month = 0; // 1 to 12
    std::uint16_t day = 0;   // 1 to 31
    std::uint16_t hour = 0;
    std::uint16_t minute = 0;
    std::uint16_t second = 0;
};

// False when the object cannot be examined, or its file system records no
// creation time (on Linux: statx reports no STATX_BTIME), or the time cannot
// be converted. Never uses the local time zone.
bool GetCreationTime(const ioPath& path, CalendarTime& time);

} // namespace Platform
} // namespace Orvane
