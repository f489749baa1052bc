#include <OrvaneIO/Version.h>

namespace Orvane {
namespace Core {

const char* GetLibraryVersion() {
    return ORVANEIO_VERSION_STRING;
}

} // namespace Core
} // namespace Orvane
