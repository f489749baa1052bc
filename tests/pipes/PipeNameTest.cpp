// What a pipe's name may hold, names beyond ASCII between the classes and
// the C interface, and a client that leaves before its server has accepted
// it.
#include "support/PipeTestSupport.h"
#include "support/LogCapture.h"

#include <OrvaneIO/orvane.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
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

// Characters no code page has in common with UTF-8, one of them beyond
// U+FFFF (a surrogate pair on Windows).
const std::string kBeyondAscii = "-caf\xC3\xA9-\xE6\x97\xA5\xE6\x9C\xAC-\xF0\x9F\x98\x80";

// Both ends of a duplex pipe made through the C interface.
struct CDuplex {
    orvane_input* input = nullptr;
    orvane_output* output = nullptr;
    CDuplex() = default;
    CDuplex(const CDuplex&) = delete;
    CDuplex& operator=(const CDuplex&) = delete;
    ~CDuplex() {
        orvane_output_release(output);
        orvane_input_release(input);
    }
};

std::string ReadThroughC(orvane_input* input, std::size_t size) {
    std::string buffer(size, '\0');
    std::uint64_t count = 0;
    EXPECT_EQ(orvane_input_read(input, &buffer[0], size, &count), ORVANE_OK) << orvane_last_error_message();
    buffer.resize(count);
    return buffer;
}

void WriteThroughC(orvane_output* output, const std::string& text) {
    std::uint64_t count = 0;
    EXPECT_EQ(orvane_output_write(output, text.data(), text.size(), &count), ORVANE_OK) << orvane_last_error_message();
    EXPECT_EQ(count, text.size());
}

// The C interface's names are UTF-8, and so is a PipeName::Utf8: a pipe
// named beyond ASCII joins a server made through either to a client made
// through the other, and bytes go both ways intact.
TEST(PipeName, AUtf8NameJoinsTheClassesAndTheCInterface) {
    for (const bool serverInCpp : {true, false}) {
        SCOPED_TRACE(serverInCpp ? "server in C++, client in C" : "server in C, client in C++");
        const std::string name = UniquePipeName("utf8") + kBeyondAscii;
        boost::intrusive_ptr<IByteDataInputOutput> cpp;
        CDuplex c;
        std::uint64_t size = 0;
        const auto openCpp = [&](bool isServer) {
            cpp = DataInputOutputPipe::Create(PipeName::Utf8(name), std::make_unique<ByteDataInputDefaultProtocol>(),
                                              std::make_unique<ByteDataOutputDefaultProtocol>(), isServer, size);
        };
        const auto openC = [&](bool isServer) {
            EXPECT_EQ(
                orvane_duplex_pipe_create(name.c_str(), isServer, ORVANE_PROTOCOL_DEFAULT, &c.input, &c.output, &size),
                ORVANE_OK)
                << orvane_last_error_message();
        };
        if (serverInCpp) {
            openCpp(true);
            openC(false);
        } else {
            openC(true);
            openCpp(false);
        }
        ASSERT_TRUE(cpp && c.input && c.output);
        const std::string toC = "from C++" + kBeyondAscii;
        const std::string toCpp = "from C" + kBeyondAscii;
        EXPECT_EQ(WriteText(*cpp, toC), toC.size());
        EXPECT_EQ(ReadThroughC(c.input, toC.size()), toC);
        WriteThroughC(c.output, toCpp);
        EXPECT_EQ(ReadText(*cpp, toCpp.size()), toCpp);
    }
}

// Names that differ only in their characters beyond ASCII are different
// pipes: a client of one never reaches the server of another.
TEST(PipeName, Utf8NamesThatDifferOnlyBeyondAsciiNeverMeet) {
    const std::string base = UniquePipeName("apart");
    const std::string served = base + "-caf\xC3\xA9";
    auto server = DataInputPipe::Create(PipeName::Utf8(served), true);
    const struct {
        const char* what;
        std::string name;
    } others[] = {
        {"another accent", base + "-caf\xC3\xA8"},
        {"a letter and a combining accent", base + "-cafe\xCC\x81"},
        {"the accent's bytes spelled out", base + "-caf_c3_a9"},
        {"another character of the same lead byte", base + "-caf\xC3\xAA"},
#ifndef _WIN32
        // Windows may take these for one name, POSIX does not fold them.
        {"the upper case letter", base + "-caf\xC3\x89"},
#endif
    };
    for (const auto& other : others) {
        SCOPED_TRACE(other.what);
        EXPECT_THROW(DataOutputPipe::Create(PipeName::Utf8(other.name), false), IOException);
        EXPECT_EQ(GetLastPipeError().code, 2u);
    }
#ifndef _WIN32
    // Read as a narrow name, as the std::string forms read it, the same
    // bytes are refused.
    EXPECT_THROW(DataOutputPipe::Create(served, false), IOException);
    EXPECT_EQ(GetLastPipeError().code, 123u);
#endif
    auto client = DataOutputPipe::Create(PipeName::Utf8(served), false);
    EXPECT_EQ(WriteText(*client, "x"), 1u);
    EXPECT_EQ(ReadText(*server, 1), "x");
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
