// The other end of the fault-injection tests, run as a separate process and
// usually killed with SIGKILL somewhere in the middle:
//   fault_peer stream NAME SEED [STALL]    client output: sends the byte stream
//                                          of SEED in random chunks; after STALL
//                                          bytes it stops sending and waits
//   fault_peer messages NAME SEED [STALL]  client output, through a channel: sends
//                                          the messages of SEED; after STALL
//                                          messages it sends the first half of a
//                                          2 MiB frame and waits
//   fault_peer sink NAME [STALL]           client input: reads and drops everything;
//                                          after STALL bytes it stops reading and waits
//   fault_peer idle NAME                   client output: connects, sends nothing
// Without STALL it sends (or reads) until the pipe breaks (exit 0) or it is killed.
// Each mode prints "connected" once its end of the pipe is open, so that a
// test knows whether a kill came before or after the connection.
#include <OrvaneIO/OrvaneIO.h>

#include "support/TransferPattern.h"

#include <glog/logging.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace Orvane::Core;
using namespace OrvaneTest;

namespace {

constexpr std::uint64_t kForever = UINT64_MAX;

const std::uint8_t* Bytes(const std::string& text) {
    return reinterpret_cast<const std::uint8_t*>(text.data());
}

void ReportConnected() {
    std::fputs("connected\n", stdout);
    std::fflush(stdout);
}

// Long enough for any test to finish with the peer still there.
void Linger() {
    std::this_thread::sleep_for(std::chrono::seconds(60));
}

int Stream(const std::string& name, std::uint64_t seed, std::uint64_t stall) {
    auto out = DataOutputPipe::Create(name, false);
    ReportConnected();
    SeededRandom random(seed);
    std::uint64_t sent = 0;
    while (sent < stall) {
        const std::uint64_t chunk = std::min<std::uint64_t>(random.Between(1, 20000), stall - sent);
        const std::string bytes = StreamBytes(seed, sent, chunk);
        if (out->Write(Bytes(bytes), chunk) != chunk)
            return 0; // the reader has gone
        sent += chunk;
    }
    Linger();
    return 0;
}

int Messages(const std::string& name, std::uint64_t seed, std::uint64_t stall) {
    auto out = DataOutputPipe::Create(name, false);
    ReportConnected();
    auto channel = CommunicationChannel::Create(DataInputMemory::Create(nullptr, 0), out, false);
    for (std::uint64_t index = 0; index < stall; ++index) {
        const std::string message = Message(seed, index);
        if (channel->Write(Bytes(message), message.size()) != message.size())
            return 0;
    }
    // Half a frame, then silence: the length of a large message and half of
    // its payload, so that the reader drains many chunks before it waits.
    const std::string next = StreamBytes(seed, 0, 2 * 1024 * 1024);
    std::uint8_t header[8];
    for (int i = 0; i < 8; ++i)
        header[i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(next.size()) >> (8 * i));
    out->Write(header, 8);
    out->Write(Bytes(next), next.size() / 2);
    Linger();
    return 0;
}

int Sink(const std::string& name, std::uint64_t stall) {
    auto in = DataInputPipe::Create(name, false);
    ReportConnected();
    std::vector<std::uint8_t> buffer(65536);
    std::uint64_t taken = 0;
    while (taken < stall) {
        const std::uint64_t ask = std::min<std::uint64_t>(buffer.size(), stall - taken);
        if (in->Read(buffer.data(), ask) != ask)
            return 0;
        taken += ask;
    }
    Linger();
    return 0;
}

int Idle(const std::string& name) {
    auto out = DataOutputPipe::Create(name, false);
    ReportConnected();
    Linger();
    return 0;
}

std::uint64_t Number(const std::string& text) {
    return std::strtoull(text.c_str(), nullptr, 10);
}

} // namespace

int main(int argc, char** argv) {
    google::InitGoogleLogging(argv[0]);
    FLAGS_minloglevel = google::GLOG_ERROR;
    const std::vector<std::string> args(argv + 1, argv + argc);
    try {
        if ((args.size() == 3 || args.size() == 4) && args[0] == "stream")
            return Stream(args[1], Number(args[2]), args.size() == 4 ? Number(args[3]) : kForever);
        if ((args.size() == 3 || args.size() == 4) && args[0] == "messages")
            return Messages(args[1], Number(args[2]), args.size() == 4 ? Number(args[3]) : kForever);
        if ((args.size() == 2 || args.size() == 3) && args[0] == "sink")
            return Sink(args[1], args.size() == 3 ? Number(args[2]) : kForever);
        if (args.size() == 2 && args[0] == "idle")
            return Idle(args[1]);
    } catch (const std::invalid_argument&) {
        return 0; // "Pipe is invalid": the other end has gone
    } catch (const std::exception& e) {
        std::fprintf(stderr, "fault_peer: %s\n", e.what());
        return 4;
    }
    std::fprintf(stderr, "fault_peer: bad arguments\n");
    return 5;
}
