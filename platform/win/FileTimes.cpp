#include <OrvanePlatform/FileTimes.h>

#include <windows.h>

namespace Orvane {
namespace Platform {

bool GetCreationTime(const ioPath& path, CalendarTime& time) {
    // A name that is not UTF-8 names no file (see ioPath).
    if (!path.is_convertible())
        return false;
    WIN32_FILE_ATTRIBUTE_DATA attributes;
    if (!GetFileAttributesExW(path.wstring().c_str(), GetFileExInfoStandard, &attributes))
        return false;
    // File times are UTC; no conversion to local time.
    SYSTEMTIME fields;
    if (!FileTimeToSystemTime(&attributes.ftCreationTime, &fields))
        return false;
    time.year = fields.wYear;
    time.month = fields.wMonth;
    time.day = fields.wDay;
    time.hour = fields.wHour;
    time.minute = fields.wMinute;
    time.second = fields.wSecond;
    return true;
}

} // namespace Platform
} // namespace Orvane
