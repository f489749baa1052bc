#include <Basalt/CallStack.h>

#include "../CallStackScopes.h"

#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace Orvane {

// Without a symbol server the frames are named by module and offset, which
// a debugger or addr2line turns into functions.
std::string GetCallStack() {
    void* frames[62];
    const USHORT count = CaptureStackBackTrace(1, 62, frames, nullptr);
    std::string text;
    for (USHORT i = 0; i < count; ++i) {
        HMODULE module = nullptr;
        char moduleName[MAX_PATH] = "??";
        if (GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                               static_cast<LPCSTR>(frames[i]), &module)) {
            GetModuleFileNameA(module, moduleName, MAX_PATH);
        }
        const char* base = std::strrchr(moduleName, '\\');
        char line[MAX_PATH + 64];
        std::snprintf(line, sizeof line, "#%u %s+0x%llx\n", static_cast<unsigned>(i), base ? base + 1 : moduleName,
                      static_cast<unsigned long long>(static_cast<const char*>(frames[i]) -
                                                      reinterpret_cast<const char*>(module)));
        text += line;
    }
    AppendMarkedScopes(text);
    return text;
}

} // namespace Orvane
