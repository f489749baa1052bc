#pragma once

#include <OrvaneIO/OrvaneIO.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <unistd.h>

namespace OrvaneTest {

// A pipe name no other test or run uses.
inline std::string UniquePipeName(const char* what) {
    static std::atomic<int> counter{0};
    return std::string("\\\\.\\pipe\\orvane-test-") + what + "-" + std::to_string(getpid()) + "-" +
           std::to_string(counter++);
}

inline const std::uint8_t* Bytes(const std::string& text) {
    return reinterpret_cast<const std::uint8_t*>(text.data());
}

inline std::string ReadText(Orvane::Core::IByteDataInput& input, std::uint64_t size) {
    std::string buffer(size, '\0');
    buffer.resize(input.Read(reinterpret_cast<std::uint8_t*>(&buffer[0]), size));
    return buffer;
}

inline std::uint64_t WriteText(Orvane::Core::IByteDataOutput& output, const std::string& text) {
    return output.Write(Bytes(text), text.size());
}

// Runs `work` on another thread; the future says when it is done.
template <class Work>
auto Async(Work work) {
    return std::async(std::launch::async, std::move(work));
}

// The generous bound for anything that must happen "soon"; the watchdog of
// every wait below, so that a fault fails the test instead of hanging it.
constexpr std::chrono::seconds Soon{10};

template <class T>
bool Finishes(std::future<T>& future) {
    return future.wait_for(Soon) == std::future_status::ready;
}

template <class T>
bool StillWaiting(std::future<T>& future) {
    return future.wait_for(std::chrono::milliseconds(100)) == std::future_status::timeout;
}

} // namespace OrvaneTest
