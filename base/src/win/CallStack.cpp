#include <Basalt/CallStack.h>

#include "../CallStackScopes.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX // libstdc++ for mingw defines it already
#define NOMINMAX
#endif
#include <windows.h>
// After <windows.h>, which it needs.
#include <dbghelp.h>

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace Orvane {
namespace {

// DbgHelp is single-threaded: every call goes through this lock.
std::mutex& SymbolLock() {
    static std::mutex lock;
    return lock;
}

// Loads the symbols of the process once; false if DbgHelp cannot.
bool SymbolsReady() {
    static const bool ready = [] {
        SymSetOptions(SymGetOptions() | SYMOPT_DEFERRED_LOADS | SYMOPT_FAIL_CRITICAL_ERRORS);
        return SymInitialize(GetCurrentProcess(), nullptr, TRUE) != FALSE;
    }();
    return ready;
}

// The demangled name of the function holding the address, or empty. The
// binaries carry GCC's (Itanium) names, which DbgHelp cannot undecorate.
std::string FunctionName(const void* address) {
    alignas(SYMBOL_INFO) char storage[sizeof(SYMBOL_INFO) + MAX_SYM_NAME];
    auto* symbol = reinterpret_cast<SYMBOL_INFO*>(storage);
    std::memset(storage, 0, sizeof storage);
    symbol->SizeOfStruct = sizeof(SYMBOL_INFO);
    symbol->MaxNameLen = MAX_SYM_NAME;
    DWORD64 displacement = 0;
    if (!SymFromAddr(GetCurrentProcess(), reinterpret_cast<DWORD64>(address), &displacement, symbol))
        return {};
    std::string name(symbol->Name, symbol->NameLen);
    int status = -1;
    char* demangled = abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status);
    if (status == 0 && demangled)
        name = demangled;
    std::free(demangled);
    return name;
}

} // namespace

// Frames are named from the binaries' symbol tables where DbgHelp can read
// them; otherwise by module and offset, which addr2line turns into functions.
std::string GetCallStack() {
    void* frames[62];
    const USHORT count = CaptureStackBackTrace(1, 62, frames, nullptr);
    std::string text;
    std::lock_guard<std::mutex> guard(SymbolLock());
    const bool symbols = SymbolsReady();
    for (USHORT i = 0; i < count && frames[i]; ++i) {
        HMODULE module = nullptr;
        char moduleName[MAX_PATH] = "??";
        if (GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                               static_cast<LPCSTR>(frames[i]), &module)) {
            GetModuleFileNameA(module, moduleName, MAX_PATH);
        }
        const char* base = std::strrchr(moduleName, '\\');
        const std::string function = symbols ? FunctionName(frames[i]) : std::string();
        char line[MAX_PATH + 64];
        std::snprintf(line, sizeof line, " in %s+0x%llx\n", base ? base + 1 : moduleName,
                      module ? static_cast<unsigned long long>(static_cast<const char*>(frames[i]) -
                                                               reinterpret_cast<const char*>(module))
                             : reinterpret_cast<unsigned long long>(frames[i]));
        text += '#';
        text += std::to_string(i);
        text += ' ';
        text += function.empty() ? "??" : function;
        text += line;
    }
    AppendMarkedScopes(text);
    return text;
}

} // namespace Orvane
