#pragma once

// The inputs that lend their bytes to the bit reader in place
// (DirectBytes, beside the reader) implement this beside their interface.

#include <OrvaneIO/DataBitInput.h>

namespace Orvane {
namespace Core {

class DirectInput {
public:
    virtual const DirectBytes* GetDirectBytes() = 0;

protected:
    ~DirectInput() = default;
};

} // namespace Core
} // namespace Orvane
