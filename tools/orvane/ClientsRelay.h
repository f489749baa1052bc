// orvane serve --clients: the duplex pipe NAME served to several clients at
// once, each speaking the channel's frames. What every client sends comes
// out on standard output, one message at a time as it arrives; standard
// input, once every client has come, goes to each of them.
#pragma once

#include "FrameRelay.h"

#include <cstdint>
#include <string>

namespace Orvane::Tool {

// Accepts `clients` clients of the duplex pipe `name` (each within
// `waitSeconds` of the one before, when that is not negative), then sends
// every message of standard input to each and, at its end, the zero-length
// frame. Ends once standard input and every client's stream have ended.
// Returns the exit code: 1, after saying why, when a client went before
// all was sent to it or without ending its stream, or standard output
// failed.
int RunClientsRelay(const std::string& name, std::uint32_t clients, double waitSeconds, FrameRelayOptions options);

} // namespace Orvane::Tool
