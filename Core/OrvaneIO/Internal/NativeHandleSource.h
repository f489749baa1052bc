#pragma once

// Offered by the streams that move their bytes through one system handle
// (pipes, standard streams, files): what NativeHandleOf gives.

#include <OrvaneIO/NativeHandle.h>

namespace Orvane {
namespace Core {

class NativeHandleSource {
public:
    // kNoNativeHandle when the stream has none, or no longer.
    virtual NativeHandle Native() const = 0;
    // Before the handle is handed to another user of it (a child): the
    // handle's own position becomes the stream's, where the stream buffers
    // ahead of it.
    virtual void SettleForHandOver() {}

protected:
    ~NativeHandleSource() = default;
};

} // namespace Core
} // namespace Orvane
