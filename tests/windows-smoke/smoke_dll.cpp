/*
 * Runs a std::thread and logs a glog line inside a DLL, through two C functions that share no
 * state, so that an executable can try both across the module boundary.
 */
#include "smoke_dll.h"

#include <mutex>
#include <string>
#include <thread>

extern "C" long long SmokeDllSumOnThread(int n) {
    long long sum = 0;
    std::mutex m;
    std::thread t([&] {
        std::lock_guard<std::mutex> lock(m);
        for (int i = 1; i <= n; ++i)
            sum += i;
    });
    t.join();
    std::lock_guard<std::mutex> lock(m);
    return sum + static_cast<long long>(std::string("").size());
}

#include <windows.h> // before glog on purpose, as in the library

#include <glog/logging.h>

extern "C" void SmokeDllLogError() {
    LOG(ERROR) << "Error 5 while logging from the DLL";
}
