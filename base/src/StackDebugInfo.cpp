/*
 * Keeps a linked list of live Descr objects per thread; they must be destroyed in reverse order of
 * construction.
 */
#include <Basalt/CallStack.h>

namespace Orvane {
namespace StackDebugInfo {
namespace {
thread_local const Descr* innermost = nullptr;
}

Descr::Descr(const char* file, const char* name) : file(file), name(name), outer(innermost) {
    innermost = this;
}

Descr::~Descr() {
    innermost = outer;
}

const Descr* Innermost() {
    return innermost;
}

} // namespace StackDebugInfo
} // namespace Orvane
