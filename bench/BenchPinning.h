#pragma once

// Pins the two processes of a benchmark pair to separate CPUs, so that
// their figures do not depend on where the scheduler happens to put them
// on a busy machine. The first process keeps the first CPUs of its affinity
// mask and hands the next ones to its peer through ORVANE_BENCH_PEER_CPUS,
// which the peer reads when it starts.
//
//   ORVANE_BENCH_CPUS_PER_PROCESS=N   CPUs for each process (default 2; 1
//                                     gives the case of each process
//                                     limited to one CPU, as in a container
//                                     with a quota of one CPU)
//   ORVANE_BENCH_PIN=0                no pinning at all
//
// Nothing happens where the mask has fewer CPUs than the two processes
// need, and on Windows.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <sched.h>
#endif

namespace BenchPinning {

#if !defined(_WIN32)
inline bool PinTo(const std::vector<int>& cpus) {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (const int cpu : cpus)
        CPU_SET(cpu, &set);
    return sched_setaffinity(0, sizeof set, &set) == 0;
}

inline std::string Join(const std::vector<int>& cpus) {
    std::string text;
    for (const int cpu : cpus)
        text += (text.empty() ? "" : ",") + std::to_string(cpu);
    return text;
}

// In the first process, before any thread or peer is started. Returns a
// description of the pinning for the report, empty when there is none.
inline std::string PinPair() {
    const char* pin = std::getenv("ORVANE_BENCH_PIN");
    if (pin && std::string(pin) == "0")
        return "";
    const char* per = std::getenv("ORVANE_BENCH_CPUS_PER_PROCESS");
    const int perProcess = per ? std::atoi(per) : 2;
    if (perProcess < 1)
        return "";
    cpu_set_t mask;
    if (sched_getaffinity(0, sizeof mask, &mask) != 0)
        return "";
    std::vector<int> allowed;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &mask))
            allowed.push_back(cpu);
    if (allowed.size() < static_cast<std::size_t>(2 * perProcess))
        return "";
    const std::vector<int> self(allowed.begin(), allowed.begin() + perProcess);
    const std::vector<int> peer(allowed.begin() + perProcess, allowed.begin() + 2 * perProcess);
    if (!PinTo(self))
        return "";
    setenv("ORVANE_BENCH_PEER_CPUS", Join(peer).c_str(), 1);
    return "pinned: this process on CPUs " + Join(self) + ", its peer on " + Join(peer);
}

// In the peer, first thing.
inline void PinPeer() {
    const char* list = std::getenv("ORVANE_BENCH_PEER_CPUS");
    if (!list || !*list)
        return;
    std::vector<int> cpus;
    for (const char* at = list; *at;) {
        char* end = nullptr;
        cpus.push_back(static_cast<int>(std::strtol(at, &end, 10)));
        if (end == at)
            return;
        at = *end == ',' ? end + 1 : end;
    }
    PinTo(cpus);
}
#else
inline std::string PinPair() {
    return "";
}
inline void PinPeer() {}
#endif

// Google Benchmark's arguments with five repetitions added (and, with
// `aggregatesOnly`, only their median, mean and spread shown), unless the
// caller chose repetitions itself: a single run scatters too much on a
// shared machine to be read alone.
inline std::vector<char*> WithRepetitions(int argc, char** argv, bool aggregatesOnly) {
    std::vector<char*> all(argv, argv + argc);
    bool chosen = false;
    for (int i = 1; i < argc; ++i)
        chosen = chosen || std::string(argv[i]).rfind("--benchmark_repetitions", 0) == 0;
    if (!chosen) {
        static char repetitions[] = "--benchmark_repetitions=5";
        static char aggregates[] = "--benchmark_report_aggregates_only=true";
        all.push_back(repetitions);
        if (aggregatesOnly)
            all.push_back(aggregates);
    }
    all.push_back(nullptr);
    return all;
}

} // namespace BenchPinning
