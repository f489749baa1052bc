#include "OrvanePlatform/ModulePin.h"

#include "OrvanePlatform/Win32.h"

namespace Orvane::Platform {

void PinLibraryModule() {
    // Once per process: a pin cannot be undone, and repeating it costs a
    // pass through the loader's lock.
    static const bool pinned = [] {
        HMODULE module = nullptr;
        return GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                                  reinterpret_cast<LPCWSTR>(&PinLibraryModule), &module) != FALSE;
    }();
    (void)pinned;
}

} // namespace Orvane::Platform
