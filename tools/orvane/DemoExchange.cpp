/*
 * Derives the size and bytes of each demo message from its index and the count alone, so two
 * processes get equal messages without exchanging them.
 */
#include "DemoExchange.h"

#include <cmath>
#include <cstdio>

namespace Orvane::Tool::Demo {

std::uint64_t MessageSize(std::uint64_t index, std::uint64_t count) {
    if (count < 2)
        return 1;
    // Runs from 0 to 1, so three messages have 1, 512 and 262144 bytes. The early return above
    // avoids dividing by zero.
    const double exponent = static_cast<double>(index) / static_cast<double>(count - 1);
    const auto size =
        static_cast<std::uint64_t>(std::llround(std::pow(static_cast<double>(kLargestMessage), exponent)));
    return size < 1 ? 1 : size;
}

std::vector<std::uint8_t> MessageBytes(std::uint64_t index, std::uint64_t count) {
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(MessageSize(index, count)));
    // xorshift64*, never seeded with 0.
    std::uint64_t state = 0x9E3779B97F4A7C15ull ^ (index + 1);
    for (std::uint8_t& byte : bytes) {
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        // Takes the top byte of the product, where the multiplication mixes best.
        byte = static_cast<std::uint8_t>((state * 0x2545F4914F6CDD1Dull) >> 56);
    }
    return bytes;
}

void Step(char side, const std::string& text) {
    const std::string line = std::string(1, side) + "  " + text + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

} // namespace Orvane::Tool::Demo
