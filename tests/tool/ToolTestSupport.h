// What the tool's tests share: a fresh pipe name each, and files of known
// bytes in a temporary folder.
#pragma once

#include "ToolProcess.h"

#include <OrvaneIO/IPCTools.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <system_error>
#include <thread>

namespace OrvaneTest {

// A bare pipe name (no \\.\pipe\ prefix), as a user types it.
inline std::string FreshName() {
    const std::string full = Orvane::Core::GeneratePipeName();
    return full.substr(full.find_last_of('\\') + 1);
}

// Waits until a server end of the pipe `name` (full form) listens, so that
// a client that does not try again can be started; false after 20 s.
inline bool WaitForServer(const std::string& name) {
    const std::filesystem::path socket = Orvane::Core::GetPipePath(name);
    for (int attempt = 0; attempt < 400; ++attempt) {
        std::error_code ignored;
        if (std::filesystem::exists(socket, ignored))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

inline std::string RandomBytes(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& byte : bytes)
        byte = static_cast<char>(random());
    return bytes;
}

inline void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

} // namespace OrvaneTest
