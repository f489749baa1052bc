#include <Basalt/Lock.h>

namespace Orvane {

ILockable::~ILockable() = default;

} // namespace Orvane
