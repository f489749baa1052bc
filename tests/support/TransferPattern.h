#pragma once

// The bytes and messages that a fault peer sends and a test expects, both
// derived from a seed, so that the receiver can check what it got without
// being told: the byte at each offset of a stream, and each message's size
// and contents.

#include <cstdint>
#include <string>

namespace OrvaneTest {

// A small deterministic generator (the same sequence in every process).
class SeededRandom {
public:
    explicit SeededRandom(std::uint64_t seed) : state(seed * 0x9E3779B97F4A7C15ull + 1) {}
    std::uint64_t Next() {
        // xorshift64*
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        return state * 0x2545F4914F6CDD1Dull;
    }
    // A number from `low` to `high`, both included.
    std::uint64_t Between(std::uint64_t low, std::uint64_t high) { return low + Next() % (high - low + 1); }

private:
    std::uint64_t state;
};

// The byte at `offset` of the stream sent for `seed`: a mix of both, so
// that a lost, doubled or misplaced byte shows.
inline char StreamByte(std::uint64_t seed, std::uint64_t offset) {
    std::uint64_t x = (offset + 1) * 0xD6E8FEB86659FD93ull ^ seed * 0x9E3779B97F4A7C15ull;
    x ^= x >> 29;
    return static_cast<char>(x & 0xff);
}

inline std::string StreamBytes(std::uint64_t seed, std::uint64_t offset, std::uint64_t count) {
    std::string bytes(static_cast<std::size_t>(count), '\0');
    for (std::uint64_t i = 0; i < count; ++i)
        bytes[static_cast<std::size_t>(i)] = StreamByte(seed, offset + i);
    return bytes;
}

// Message `index` of the message sequence for `seed`: 1 to 9000 bytes (so
// that many span several pipe chunks), never empty (an empty message would
// end the stream).
inline std::string Message(std::uint64_t seed, std::uint64_t index) {
    SeededRandom random(seed * 7919 + index);
    const std::uint64_t size = random.Next() % 4 == 0 ? random.Between(1, 16) : random.Between(1, 9000);
    return StreamBytes(seed ^ (index << 20), 0, size);
}

} // namespace OrvaneTest
