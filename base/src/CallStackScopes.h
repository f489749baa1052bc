#pragma once

#include <Basalt/CallStack.h>

#include <string>

namespace Orvane {

// Appends the marked scopes of the calling thread, innermost first.
inline void AppendMarkedScopes(std::string& text) {
    for (const StackDebugInfo::Descr* scope = StackDebugInfo::Innermost(); scope; scope = scope->Outer()) {
        text += "in scope \"";
        text += scope->Name() ? scope->Name() : "";
        text += "\" of ";
        text += scope->File() ? scope->File() : "";
        text += '\n';
    }
}

} // namespace Orvane
