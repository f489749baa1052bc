#include <OrvanePlatform/FileTimes.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>

namespace Orvane {
namespace Platform {

bool GetCreationTime(const ioPath& path, CalendarTime& time) {
    struct statx info;
    if (statx(AT_FDCWD, path.native().c_str(), 0, STATX_BTIME, &info) != 0)
        return false;
    // Asking for the birth time is a request: file systems that keep none
    // (and old kernels) clear the bit.
    if ((info.stx_mask & STATX_BTIME) == 0)
        return false;
    const std::time_t seconds = static_cast<std::time_t>(info.stx_btime.tv_sec);
    std::tm fields;
    if (gmtime_r(&seconds, &fields) == nullptr)
        return false;
    time.year = static_cast<std::uint16_t>(fields.tm_year + 1900);
    time.month = static_cast<std::uint16_t>(fields.tm_mon + 1);
    time.day = static_cast<std::uint16_t>(fields.tm_mday);
    time.hour = static_cast<std::uint16_t>(fields.tm_hour);
    time.minute = static_cast<std::uint16_t>(fields.tm_min);
    time.second = static_cast<std::uint16_t>(fields.tm_sec);
    return true;
}

} // namespace Platform
} // namespace Orvane
