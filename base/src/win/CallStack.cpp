#include <Basalt/CallStack.h>

#include "../CallStackScopes.h"

#include "Windows.h"
// After <windows.h>, which it needs.
#include <dbghelp.h>

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>

namespace Orvane {
namespace {

// DbgHelp is single-threaded: every call goes through this lock.
std::mutex& SymbolLock() {
    static std::mutex lock;
    return lock;
}

// The module's path, as long as it is; empty when unknown.
std::wstring ModulePath(HMODULE module) {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(module, &path[0], static_cast<DWORD>(path.size()));
        if (length == 0)
            return std::wstring();
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

// The modules DbgHelp has been told of, by base address, with their paths:
// a module is loaded into DbgHelp once, when a stack first passes through it
// (its symbols are read when a frame there is first named). A module that
// was unloaded and replaced by another at the same address is loaded anew.
class KnownModules {
public:
    void Ensure(HMODULE module) {
        const auto base = reinterpret_cast<DWORD64>(module);
        std::wstring path = ModulePath(module);
        if (path.empty())
            return;
        auto known = paths.find(base);
        if (known != paths.end() && known->second == path)
            return;
        const HANDLE process = GetCurrentProcess();
        if (known != paths.end())
            SymUnloadModule64(process, base);
        AddFolderOf(path);
        const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(module);
        const auto* nt =
            reinterpret_cast<const IMAGE_NT_HEADERS*>(reinterpret_cast<const char*>(module) + dos->e_lfanew);
        SymLoadModuleExW(process, nullptr, path.c_str(), nullptr, base, nt->OptionalHeader.SizeOfImage, nullptr, 0);
        paths[base] = std::move(path);
    }

    // The search path DbgHelp starts with: the folder of `path`, or "."
    // (never empty, which could stand for the default path).
    std::wstring StartPath(const std::wstring& path) {
        const std::wstring folder = FolderOf(path);
        if (!folder.empty())
            folders.insert(folder);
        return folder.empty() ? std::wstring(L".") : folder;
    }

private:
    static std::wstring FolderOf(const std::wstring& path) {
        const std::size_t slash = path.find_last_of(L"\\/");
        return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
    }

    void AddFolderOf(const std::wstring& path) {
        const std::wstring folder = FolderOf(path);
        if (folder.empty() || !folders.insert(folder).second)
            return;
        std::wstring searchPath;
        for (const std::wstring& each : folders)
            searchPath += (searchPath.empty() ? L"" : L";") + each;
        SymSetSearchPathW(GetCurrentProcess(), searchPath.c_str());
    }

    std::map<DWORD64, std::wstring> paths;
    std::set<std::wstring> folders;
};

KnownModules& Modules() {
    static KnownModules modules;
    return modules;
}

// DbgHelp set up once, without invading the process (which would load the
// symbols of every module now in it: a few tenths of a second on the first
// exception of a process). Its search path is explicit, this module's folder
// to begin with, so _NT_SYMBOL_PATH, and any symbol server named there, is
// never asked; the folders of the modules the stacks pass through are added
// as they appear. False if DbgHelp cannot start.
bool SymbolsReady() {
    static const bool ready = [] {
        SymSetOptions((SymGetOptions() & ~SYMOPT_LOAD_ANYTHING) | SYMOPT_DEFERRED_LOADS | SYMOPT_FAIL_CRITICAL_ERRORS |
                      SYMOPT_NO_PROMPTS | SYMOPT_IGNORE_NT_SYMPATH | SYMOPT_DISABLE_SYMSRV_AUTODETECT);
        HMODULE self = nullptr;
        GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           reinterpret_cast<LPCWSTR>(&SymbolLock()), &self);
        const std::wstring path = Modules().StartPath(ModulePath(self));
        return SymInitializeW(GetCurrentProcess(), path.c_str(), FALSE) != FALSE;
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
        if (symbols && module)
            Modules().Ensure(module);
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
