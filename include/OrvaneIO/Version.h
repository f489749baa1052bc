#pragma once

#include <OrvaneIO/Export.h>

// The library's version. The build reads the numbers from this header, so
// the shared library's version, the packages and these macros always agree.
#define ORVANEIO_VERSION_MAJOR 0
#define ORVANEIO_VERSION_MINOR 1
#define ORVANEIO_VERSION_PATCH 0
#define ORVANEIO_VERSION_STRING "0.1.0"

namespace Orvane {
namespace Core {

// The version of the library the program runs with, as "MAJOR.MINOR.PATCH".
// It can differ from ORVANEIO_VERSION_STRING, which is the version of the
// headers the program was compiled against.
ORVANEIO_API const char* GetLibraryVersion();

} // namespace Core
} // namespace Orvane
