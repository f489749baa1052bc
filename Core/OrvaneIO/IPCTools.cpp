#include <OrvaneIO/IPCTools.h>

#include <Basalt/CallStack.h>
#include <Basalt/Exception.h>
#include <OrvanePlatform/FileTimes.h>
#include <OrvanePlatform/PipeSocketPath.h>
#include <OrvanePlatform/TempName.h>

#include "Internal/PipeIo.h"

#include <boost/format.hpp>
#include <boost/throw_exception.hpp>
#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid.hpp>
#include <boost/uuid/uuid_io.hpp>

#include <cstdlib>

namespace Orvane {
namespace Core {
namespace {

// Owns the one (UTF-8) string the platform's temporary-name call allocates.
class SafeTempName {
public:
    explicit SafeTempName(const std::string& prefix) : name(Platform::TempName(prefix.c_str())) {
        if (name == nullptr)
            BOOST_THROW_EXCEPTION(CoreException()
                                  << TagDescription("Failed to generate temp name") << TagCallStack(GetCallStack()));
    }

    ~SafeTempName() { std::free(name); }

    SafeTempName(const SafeTempName&) = delete;
    SafeTempName& operator=(const SafeTempName&) = delete;

    const char* Name() const { return name; }

private:
    char* const name;
};

// A generator per call: it opens the system's random source and closes it
// when it goes, so no state is shared between threads.
std::string RandomUuidText() {
    boost::uuids::random_generator generator;
    return boost::uuids::to_string(generator());
}

} // namespace

std::string GeneratePipeName() {
    return "\\\\.\\pipe\\" + RandomUuidText();
}

std::string GenerateTempFileName() {
    const SafeTempName temp(RandomUuidText());
    return temp.Name();
}

std::string GetFileCreationDateString(const ioPath& path) {
    Platform::CalendarTime time;
    if (!Platform::GetCreationTime(path, time))
        return std::string();
    return (boost::format("%d-%02d-%02d %02d:%02d:%02d") % time.year % time.month % time.day % time.hour % time.minute %
            time.second)
        .str();
}

std::string GetPipePath(const std::string& name) {
    return Platform::PipeSocketPath(name);
}

std::string GetPipePath(const PipeName& name) {
    return Platform::PipeSocketPath(name.text, PipeIo::PlatformEncoding(name.encoding));
}

} // namespace Core
} // namespace Orvane
