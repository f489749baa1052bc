#include <OrvanePlatform/TempName.h>

#include <stdio.h>

namespace Orvane {
namespace Platform {

char* TempName(const char* prefix) {
    // No folder: the runtime picks TMP, then the current folder, by its rules.
    return _tempnam(nullptr, prefix);
}

} // namespace Platform
} // namespace Orvane
