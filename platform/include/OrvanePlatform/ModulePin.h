// Keeping the library's module loaded once a thread holds state in it.
#pragma once

namespace Orvane::Platform {

// Makes the module that holds the library stay loaded until the process
// ends: a later FreeLibrary leaves it in place. Called before a thread first
// gets state whose destructor the C++ runtime runs at the thread's end
// (thread_local objects with destructors): that runtime, linked into the
// DLL, takes a reference on the module for each such thread and gives it
// back from the thread's exit, inside the loader's lock, so that a host's
// FreeLibrary before the thread ends leaves the last release, and the
// unload, to a thread that cannot finish it. A module that is never used
// unloads as usual. POSIX needs nothing: dlclose waits for the
// destructors itself.
#ifdef _WIN32
void PinLibraryModule();
#else
inline void PinLibraryModule() {}
#endif

} // namespace Orvane::Platform
