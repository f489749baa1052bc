// The POSIX backend's channels, for the ends that are made elsewhere in it.
#pragma once

#include <memory>

#include "OrvanePlatform/PipeChannel.h"
#include "StreamObject.h"

namespace Orvane::Platform {

// A channel that owns `stream`, a named pipe's end with no handle: its Close
// tells the stream so (StreamObject::OnHandleClosed).
std::unique_ptr<PipeChannel> OwningChannel(std::shared_ptr<StreamObject> stream);

} // namespace Orvane::Platform
