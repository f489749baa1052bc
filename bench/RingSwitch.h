#pragma once

// Switches the named pipes' rings in shared memory off for one case, in
// this process and in the peer it starts (which inherits the setting), and
// back as they were after it: the same case then measures the pipes.

#include <cstdlib>
#include <string>

class RingsOff {
public:
    RingsOff() {
        const char* old = std::getenv("ORVANE_PIPE_RING");
        had_ = old != nullptr;
        if (old)
            old_ = old;
        ::setenv("ORVANE_PIPE_RING", "0", 1);
    }
    ~RingsOff() {
        if (had_)
            ::setenv("ORVANE_PIPE_RING", old_.c_str(), 1);
        else
            ::unsetenv("ORVANE_PIPE_RING");
    }
    RingsOff(const RingsOff&) = delete;
    RingsOff& operator=(const RingsOff&) = delete;

private:
    bool had_ = false;
    std::string old_;
};
