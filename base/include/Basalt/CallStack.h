#pragma once

#include <Basalt/Export.h>

#include <string>

namespace Orvane {

// The calling thread's stack as text, innermost frame first, one frame a
// line: its number, the function (demangled, where the binary has a name for
// it), and the source file and line where debug information gives them. The
// scopes marked with StackDebugInfo::Descr on this thread follow.
BASALT_API std::string GetCallStack();

namespace StackDebugInfo {

// Marks a scope of the current thread (a thread body, say) so that call
// stacks taken inside it name it. Costs a pointer push and pop; nothing is
// allocated.
class BASALT_API Descr {
public:
    Descr(const char* file, const char* name);
    ~Descr();
    Descr(const Descr&) = delete;
    Descr& operator=(const Descr&) = delete;

    const char* File() const { return file; }
    const char* Name() const { return name; }
    const Descr* Outer() const { return outer; }

private:
    const char* file;
    const char* name;
    const Descr* outer;
};

// The innermost marker of the calling thread, or null.
BASALT_API const Descr* Innermost();

} // namespace StackDebugInfo
} // namespace Orvane
