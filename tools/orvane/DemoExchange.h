// What the two processes of orvane demo agree on: how many messages, the
// size and bytes of each (so that either side can check a message it
// receives), and how a step is printed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Orvane::Tool::Demo {

constexpr std::uint64_t kDefaultMessages = 300;
constexpr std::uint64_t kLargestMessage = 256 * 1024;

// Grows from 1 byte to kLargestMessage, geometrically over `count`
// messages, so that small messages and ones of many pipe buffers both come.
std::uint64_t MessageSize(std::uint64_t index, std::uint64_t count);

// The bytes of message `index`: a pseudo-random sequence seeded by the
// index, so that a message out of place or damaged does not match.
std::vector<std::uint8_t> MessageBytes(std::uint64_t index, std::uint64_t count);

// "A  text" or "B  text" on standard output, one write a line, so that the
// two processes' lines do not mix.
void Step(char side, const std::string& text);

} // namespace Orvane::Tool::Demo
