#pragma once

// Where the pipe code records the system code of each failure it logs, for
// GetLastPipeError.

#include <cstdint>

namespace Orvane {
namespace Core {

// Called beside the ERROR line that shows `code`.
void RecordPipeError(std::uint32_t code);

// How many failures the thread has recorded: a caller that wants to know
// whether one came during a call compares it before and after.
std::uint64_t PipeErrorCount();

} // namespace Core
} // namespace Orvane
