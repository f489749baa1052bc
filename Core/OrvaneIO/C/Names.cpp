// Unique names, a file's creation date, a pipe's place, the version.
#include "Handles.h"

#include <OrvaneIO/IPCTools.h>
#include <OrvaneIO/Version.h>

using namespace Orvane::Core;
using namespace Orvane::Core::CApi;

namespace {

// Hands `text` out through `*result`.
int Give(const std::string& text, char** result) {
    *result = CopyOut(text);
    return ORVANE_OK;
}

} // namespace

extern "C" {

int orvane_generate_pipe_name(char** name) {
    static const char* const function = "orvane_generate_pipe_name";
    if (!name)
        return NullArgument(function);
    return Guard(function, nullptr, [&]() -> int { return Give(GeneratePipeName(), name); });
}

int orvane_generate_temp_file_name(char** name) {
    static const char* const function = "orvane_generate_temp_file_name";
    if (!name)
        return NullArgument(function);
    return Guard(function, nullptr, [&]() -> int { return Give(GenerateTempFileName(), name); });
}

int orvane_get_file_creation_date(const char* path, char** date) {
    static const char* const function = "orvane_get_file_creation_date";
    if (!path || !date)
        return NullArgument(function);
    return Guard(function, path, [&]() -> int { return Give(GetFileCreationDateString(Orvane::ioPath(path)), date); });
}

int orvane_get_pipe_path(const char* name, char** path) {
    static const char* const function = "orvane_get_pipe_path";
    if (!name || !path)
        return NullArgument(function);
    return Guard(function, name, [&]() -> int {
        const std::string place = GetPipePath(PipeName::Utf8(name));
        if (place.empty())
            return Fail(ORVANE_E_INVALID_ARGUMENT, function, name, "not a pipe name");
        return Give(place, path);
    });
}

const char* orvane_version(void) {
    return GetLibraryVersion();
}

} // extern "C"
