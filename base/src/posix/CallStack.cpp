#include <Basalt/CallStack.h>

#include "../CallStackScopes.h"

#include <boost/stacktrace.hpp>

#include <string>

namespace Orvane {

// libbacktrace (through boost.stacktrace) reads the binaries' symbol tables
// and debug information, so hidden functions of this library are named too.
std::string GetCallStack() {
    // Skip this function's own frame.
    const boost::stacktrace::stacktrace stack(1, static_cast<std::size_t>(-1));
    std::string text;
    std::size_t index = 0;
    for (const boost::stacktrace::frame& frame : stack) {
        text += '#';
        text += std::to_string(index++);
        text += ' ';
        std::string name = frame.name();
        text += name.empty() ? "??" : name;
        const std::string file = frame.source_file();
        if (!file.empty()) {
            text += " at ";
            text += file;
            text += ':';
            text += std::to_string(frame.source_line());
        }
        text += '\n';
    }
    AppendMarkedScopes(text);
    return text;
}

} // namespace Orvane
