/*
 * Checks how the default and raw protocol classes turn one Read or Write into raw transfers on a
 * stream bound to them. A test queues steps in a ScriptedStream, fills its source for reads, binds
 * it to a protocol, then compares the returned count with the bytes moved and the request sizes
 * recorded in calls. Default protocols repeat raw calls until the request is met or a call fails;
 * raw protocols make one call per request. The last tests cover protocols with no stream bound and
 * copies that share one stream.
 */
#include <OrvaneIO/OrvaneIO.h>

#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

using namespace Orvane;
using namespace Orvane::Core;

namespace {

// A chunked stream whose raw transfers follow a script: each step either
// moves up to a given count or fails. It records every raw call's size.
// Counted by the public helper; the protocols hold it by a plain pointer,
// so the tests keep it on the stack.
class ScriptedStream final : public RefCounted<IByteDataInputEx, IByteDataOutputEx> {
public:
    // {true, 0} is a success that moves nothing, while {false, 0} is a failure; the default
    // protocols carry on after the first and stop at the second.
    struct Step {
        bool ok;
        std::uint64_t count; // at most this many bytes
    };

    // Steps are used up from the front, one per raw call in either direction; once it is empty,
    // calls succeed with up to 4096 bytes.
    std::deque<Step> script;
    std::vector<std::uint64_t> calls;
    std::string source; // bytes that reads hand out, in order
    std::string sink;   // bytes that writes accepted

    // These answer 0, so a protocol that used them instead of the raw calls would fail the count
    // checks.
    std::uint64_t Read(std::uint8_t*, std::uint64_t) override { return 0; }
    std::uint64_t Write(const std::uint8_t*, std::uint64_t) override { return 0; }

    bool ReadRaw(std::uint8_t* buffer, std::uint64_t size, std::uint64_t* bytesRead) override {
        std::uint64_t n = 0;
        if (!Next(size, n))
            return false;
        // An exhausted source gives a successful read of 0 bytes, not a failure. A default
        // protocol keeps going after such a read, so a test must supply enough source or script a
        // failure.
        n = std::min<std::uint64_t>(n, source.size());
        if (n != 0) // a zero-byte request may come with no buffer
            std::memcpy(buffer, source.data(), n);
        // Dropping the bytes handed out makes the front of source the read position, shared by
        // every protocol bound to this stream.
        source.erase(0, n);
        *bytesRead = n;
        return true;
    }
    bool WriteRaw(const std::uint8_t* data, std::uint64_t size, std::uint64_t* bytesWritten) override {
        std::uint64_t n = 0;
        if (!Next(size, n))
            return false;
        if (n != 0)
            sink.append(reinterpret_cast<const char*>(data), n);
        *bytesWritten = n;
        return true;
    }
    // Matches the cap in Next. The recorded sizes start with the full request, such as 10000, so
    // the cut to 4096 happens in this stream and not in the protocol.
    std::uint64_t GetBufferSize() override { return 4096; }

private:
    bool Next(std::uint64_t size, std::uint64_t& n) {
        // Recorded before the outcome is known, so failed calls count too.
        calls.push_back(size);
        // Without a script, behave like a pipe: whole chunks of up to 4096.
        Step step = script.empty() ? Step{true, 4096} : script.front();
        if (!script.empty())
            script.pop_front();
        // The smallest of request, step and 4096 wins: a request of 10 with a step of 3 moves 3,
        // and one of 1808 with no script moves 1808.
        n = std::min(size, std::min<std::uint64_t>(step.count, 4096));
        return step.ok;
    }
};

TEST(DefaultProtocol, ZeroBytesMakeOneRawCallOfSizeZero) {
    ScriptedStream stream;
    ByteDataInputDefaultProtocol input;
    input.SetByteDataInput(&stream);
    EXPECT_EQ(input.Read(nullptr, 0), 0u);
    ByteDataOutputDefaultProtocol output;
    output.SetByteDataOutput(&stream);
    EXPECT_EQ(output.Write(nullptr, 0), 0u);
    // One call from the read and one from the write: an empty request still reaches the stream.
    EXPECT_EQ(stream.calls, (std::vector<std::uint64_t>{0, 0}));
}

TEST(DefaultProtocol, CutsALargeRequestIntoChunksAndReturnsTheWhole) {
    ScriptedStream stream;
    ByteDataOutputDefaultProtocol output;
    output.SetByteDataOutput(&stream);
    const std::string data(10000, 'w');
    EXPECT_EQ(output.Write(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()), 10000u);
    // Each request is what remains: 10000 - 4096 = 5904, then 5904 - 4096 = 1808, which fits in
    // one call.
    EXPECT_EQ(stream.calls, (std::vector<std::uint64_t>{10000, 5904, 1808}));
    EXPECT_EQ(stream.sink, data);

    stream.calls.clear();
    stream.source = std::string(9000, 'r');
    ByteDataInputDefaultProtocol input;
    input.SetByteDataInput(&stream);
    std::string buffer(9000, '\0');
    EXPECT_EQ(input.Read(reinterpret_cast<std::uint8_t*>(&buffer[0]), 9000), 9000u);
    EXPECT_EQ(buffer, std::string(9000, 'r'));
    // Requests of 9000, 4904 and 808.
    EXPECT_EQ(stream.calls.size(), 3u);
}

TEST(DefaultProtocol, KeepsGoingAfterShortAndEmptyTransfers) {
    ScriptedStream stream;
    stream.script = {{true, 3}, {true, 0}, {true, 7}};
    stream.source = "0123456789";
    ByteDataInputDefaultProtocol input;
    input.SetByteDataInput(&stream);
    std::uint8_t buffer[10];
    EXPECT_EQ(input.Read(buffer, 10), 10u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 10), "0123456789");
    // 3 bytes leave 7 to go, the empty transfer leaves that unchanged, and the last step delivers
    // all 7.
    EXPECT_EQ(stream.calls, (std::vector<std::uint64_t>{10, 7, 7}));
}

TEST(DefaultProtocol, StopsAtTheFirstFailureAndReportsWhatCameBefore) {
    ScriptedStream stream;
    stream.script = {{true, 4096}, {false, 0}};
    stream.source = std::string(5000, 'x');
    ByteDataInputDefaultProtocol input;
    input.SetByteDataInput(&stream);
    std::vector<std::uint8_t> buffer(5000);
    // The second call, for the remaining 904 bytes, fails, and the 4096 already read are still
    // reported.
    EXPECT_EQ(input.Read(buffer.data(), buffer.size()), 4096u);

    stream.script = {{true, 100}, {false, 0}};
    ByteDataOutputDefaultProtocol output;
    output.SetByteDataOutput(&stream);
    EXPECT_EQ(output.Write(buffer.data(), 1000), 100u);
}

TEST(RawProtocol, MakesExactlyOneTransfer) {
    ScriptedStream stream;
    stream.source = std::string(10000, 'r');
    ByteDataInputRawProtocol input;
    input.SetByteDataInput(&stream);
    std::vector<std::uint8_t> buffer(10000);
    EXPECT_EQ(input.Read(buffer.data(), 10000), 4096u);
    stream.script = {{true, 3}};
    EXPECT_EQ(input.Read(buffer.data(), 10), 3u);
    stream.script = {{false, 0}};
    // A failed transfer returns 0, the same as one that moved nothing.
    EXPECT_EQ(input.Read(buffer.data(), 10), 0u);

    ByteDataOutputRawProtocol output;
    output.SetByteDataOutput(&stream);
    EXPECT_EQ(output.Write(buffer.data(), 10000), 4096u);
    stream.script = {{false, 0}};
    EXPECT_EQ(output.Write(buffer.data(), 10), 0u);
    // Three reads and two writes, failed ones included.
    EXPECT_EQ(stream.calls.size(), 5u);
}

TEST(Protocols, UnboundProtocolsLogAnErrorAndMoveNothing) {
    OrvaneTest::LogCapture log;
    std::uint8_t buffer[4] = {};
    ByteDataInputDefaultProtocol inDefault;
    ByteDataInputRawProtocol inRaw;
    ByteDataOutputDefaultProtocol outDefault;
    ByteDataOutputRawProtocol outRaw;
    EXPECT_EQ(inDefault.Read(buffer, 4), 0u);
    EXPECT_EQ(inRaw.Read(buffer, 4), 0u);
    EXPECT_EQ(outDefault.Write(buffer, 4), 0u);
    EXPECT_EQ(outRaw.Write(buffer, 4), 0u);
    // Unbinding brings the same answer back.
    ScriptedStream stream;
    inRaw.SetByteDataInput(&stream);
    // The stream is declared after inRaw and so is destroyed first; unbinding also leaves no
    // pointer to it behind.
    inRaw.SetByteDataInput(nullptr);
    EXPECT_EQ(inRaw.Read(buffer, 4), 0u);

    const auto lines = log.Lines();
    // Stops the test on a mismatch, since the loop below indexes two arrays of five entries by
    // line number.
    ASSERT_EQ(lines.size(), 5u);
    const char* expected[] = {
        "Implementation IByteDataInputEx not defined", "Implementation IByteDataInputEx not defined",
        "Implementation IByteDataOutputEx not defined", "Implementation IByteDataOutputEx not defined",
        "Implementation IByteDataInputEx not defined"};
    const char* files[] = {"ByteDataInputDefaultProtocol.cpp", "ByteDataInputRawProtocol.cpp",
                           "ByteDataOutputDefaultProtocol.cpp", "ByteDataOutputRawProtocol.cpp",
                           "ByteDataInputRawProtocol.cpp"};
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].severity, google::GLOG_ERROR);
        EXPECT_EQ(lines[i].message, expected[i]);
        EXPECT_EQ(lines[i].file, files[i]);
    }
    EXPECT_TRUE(stream.calls.empty());
}

TEST(Protocols, ACopyReadsFromTheSameStreamAndDestroyingEitherLeavesItAlone) {
    ScriptedStream stream;
    stream.source = "abcdef";
    auto original = std::make_unique<ByteDataInputDefaultProtocol>();
    original->SetByteDataInput(&stream);
    ByteDataInputDefaultProtocol copy(*original);
    ByteDataInputRawProtocol assigned;
    ByteDataInputRawProtocol rawOriginal;
    rawOriginal.SetByteDataInput(&stream);
    assigned = rawOriginal;
    std::uint8_t buffer[2];
    EXPECT_EQ(original->Read(buffer, 2), 2u);
    // The copy must still work once the protocol it was made from is gone.
    original.reset();
    EXPECT_EQ(copy.Read(buffer, 2), 2u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 2), "cd");
    // The three reads take "ab", "cd" and "ef" in turn, which shows that copy construction and
    // assignment both keep the same stream.
    EXPECT_EQ(assigned.Read(buffer, 2), 2u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 2), "ef");
}

} // namespace
