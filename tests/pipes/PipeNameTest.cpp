// What a pipe's name may hold, and a client that leaves before its server
// has accepted it.
#include "support/PipeTestSupport.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace Orvane::Core;
using namespace OrvaneTest;

namespace {

struct Entry {
    const char* what;
    bool isServer;
    std::function<void(const std::string&)> open;
};

const std::vector<Entry>& Entries() {
    static const std::vector<Entry> entries = {
        {"input server", true, [](const std::string& n) { DataInputPipe::Create(n, true); }},
        {"input client", false, [](const std::string& n) { DataInputPipe::Create(n, false); }},
        {"output server", true, [](const std::string& n) { DataOutputPipe::Create(n, true); }},
        {"output client", false, [](const std::string& n) { DataOutputPipe::Create(n, false); }},
        {"duplex server", true,
         [](const std::string& n) {
             std::uint64_t size = 0;
             DataInputOutputPipe::Create(n, true, size);
         }},
        {"duplex client", false,
         [](const std::string& n) {
             std::uint64_t size = 0;
             DataInputOutputPipe::Create(n, false, size);
         }},
    };
    return entries;
}

// The platform would see the name only up to the NUL, so "jobs\0-for-alice"
// and "jobs\0-for-bob" would meet on the pipe "jobs". Every entry point
// refuses such a name as an invalid one, like any failed open.
TEST(PipeName, AnEmbeddedNulIsRefusedByEveryEntryPoint) {
    const std::string cut = UniquePipeName("nul");
    const std::string name = cut + std::string(1, '\0') + "-for-alice";
    for (const Entry& entry : Entries()) {
        SCOPED_TRACE(entry.what);
        LogCapture log;
        EXPECT_THROW(entry.open(name), IOException);
        const std::string text =
            std::string("Error 123 while ") + (entry.isServer ? "creating" : "opening") + " the pipe " + name + ".";
        const auto lines = log.Matching(text);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].severity, google::GLOG_ERROR);
    }
    // No server came to life under the cut name either.
    EXPECT_THROW(DataOutputPipe::Create(cut, false), IOException);
}

TEST(PipeName, TwoNamesDifferingAfterANulNeverMeet) {
    const std::string cut = UniquePipeName("nul-meet");
    const std::string alice = cut + std::string(1, '\0') + "-for-alice";
    const std::string bob = cut + std::string(1, '\0') + "-for-bob";
    EXPECT_THROW(DataInputPipe::Create(alice, true), IOException);
    EXPECT_THROW(DataOutputPipe::Create(bob, false), IOException);
}

// A client that opened the pipe and closed it again before the server's
// first transfer has ended the data, as one that sent nothing: no ERROR line
// (Windows reports the connect as ERROR_NO_DATA).
TEST(PipeName, AClientThatCameAndWentIsAnOrdinaryEnd) {
    for (const bool input : {true, false}) {
        SCOPED_TRACE(input ? "input server" : "output server");
        const std::string name = UniquePipeName("came-and-went");
        LogCapture log;
        if (input) {
            auto server = DataInputPipe::Create(name, true);
            DataOutputPipe::Create(name, false);
            std::uint8_t buffer[16];
            EXPECT_EQ(server->Read(buffer, sizeof buffer), 0u);
        } else {
            auto server = DataOutputPipe::Create(name, true);
            DataInputPipe::Create(name, false);
            // A write may still go into the buffer of a pipe that is closing.
            std::uint64_t written = 1;
            for (int i = 0; i < 100 && written != 0; ++i)
                written = WriteText(*server, std::string(4096, 'x'));
            EXPECT_EQ(written, 0u);
        }
        for (const LogLine& line : log.Lines())
            EXPECT_NE(line.severity, google::GLOG_ERROR) << line.message;
    }
}

} // namespace
