/*
 * Tests pipes whose single object both reads and writes, with a server and a client end opened
 * under one name in the same process. With the raw protocols a call may move only part of what was
 * asked, so helpers repeat it until the total is reached; with the default ones a single read
 * returns the whole request. Transfers that could block run as tasks beside the test thread. The
 * remaining tests check how one direction ends, through a cancel, a closed peer or a client that
 * never came, and that a failed open changes nothing for the caller.
 */
#include "support/PipeTestSupport.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <memory>

using namespace Orvane::Core;
using namespace OrvaneTest;

namespace {

// Asks only for what is still missing, so it never takes bytes beyond size. An empty piece means
// that the reading direction has ended; the text is then returned short, and the caller's
// comparison fails instead of the loop running forever.
std::string ReadAll(IByteDataInput& input, std::size_t size) {
    std::string text;
    while (text.size() < size) {
        const std::string piece = ReadText(input, size - text.size());
        if (piece.empty())
            break;
        text += piece;
    }
    return text;
}

// Members are initialised in the order declared, which the code relies on: the name and sizes come
// first, and the server must create the pipe before the client can open it.
struct DuplexPair {
    std::string name = UniquePipeName("duplex");
    std::uint64_t serverBuffer = 0, clientBuffer = 0;
    boost::intrusive_ptr<IByteDataInputOutput> server = DataInputOutputPipe::Create(name, true, serverBuffer);
    boost::intrusive_ptr<IByteDataInputOutput> client = DataInputOutputPipe::Create(name, false, clientBuffer);
};

TEST(DuplexPipe, RawProtocolsMoveOneChunkAndReportItsSize) {
    DuplexPair pair;
    EXPECT_EQ(pair.serverBuffer, 4096u);
    EXPECT_EQ(pair.clientBuffer, 4096u);
    const std::string data(10000, 'd');
    // The data is larger than the 4096-byte buffer, so writing it all before reading on the same
    // thread could block for good.
    auto writing = Async([&] {
        std::uint64_t total = 0;
        while (total < data.size()) {
            const std::uint64_t n = pair.client->Write(Bytes(data) + total, data.size() - total);
            if (n == 0)
                break;
            EXPECT_LE(n, 4096u);
            total += n;
        }
        return total;
    });
    // A single raw read may return anything from 1 to 4096 bytes although 10000 are asked for, so
    // the remainder is gathered by ReadAll.
    const std::string first = ReadText(*pair.server, 10000);
    EXPECT_GE(first.size(), 1u);
    EXPECT_LE(first.size(), 4096u);
    EXPECT_EQ(first + ReadAll(*pair.server, 10000 - first.size()), data);
    ASSERT_TRUE(Finishes(writing));
    EXPECT_EQ(writing.get(), 10000u);
}

TEST(DuplexPipe, DefaultProtocolsReadWholeRequests) {
    const std::string name = UniquePipeName("duplex-default");
    std::uint64_t size = 0;
    auto server = DataInputOutputPipe::Create(name, std::make_unique<ByteDataInputDefaultProtocol>(),
                                              std::make_unique<ByteDataOutputDefaultProtocol>(), true, size);
    auto client = DataInputOutputPipe::Create(name, std::make_unique<ByteDataInputDefaultProtocol>(),
                                              std::make_unique<ByteDataOutputDefaultProtocol>(), false, size);
    const std::string data(10000, 'e');
    auto writing = Async([&] { return WriteText(*client, data); });
    // One call must return all 10000 bytes, more than two buffers full, so the protocol has to
    // join the chunks itself.
    EXPECT_EQ(ReadText(*server, 10000), data);
    ASSERT_TRUE(Finishes(writing));
}

TEST(DuplexPipe, CarriesBothDirectionsAtOnce) {
    DuplexPair pair;
    std::string up(300000, '\0'), down(300000, '\0');
    // The two patterns differ at every index, for example 7 and 14 at index 1, because their
    // difference, 6i + 1, is odd and so never a multiple of 256. Bytes that reached the wrong
    // direction would show.
    for (std::size_t i = 0; i < up.size(); ++i) {
        up[i] = static_cast<char>(i * 7);
        down[i] = static_cast<char>(i * 13 + 1);
    }
    auto writeAll = [](IByteDataOutput& out, const std::string& data) {
        std::uint64_t total = 0;
        while (total < data.size()) {
            const std::uint64_t n = out.Write(Bytes(data) + total, data.size() - total);
            if (n == 0)
                break;
            total += n;
        }
        return total;
    };
    // Each of the four transfers needs its own task: 300000 bytes fill the pipe many times over,
    // so every writer depends on a reader that runs at the same time.
    auto clientWrites = Async([&] { return writeAll(*pair.client, up); });
    auto serverWrites = Async([&] { return writeAll(*pair.server, down); });
    auto serverReads = Async([&] { return ReadAll(*pair.server, up.size()); });
    auto clientReads = Async([&] { return ReadAll(*pair.client, down.size()); });
    ASSERT_TRUE(Finishes(clientWrites) && Finishes(serverWrites) && Finishes(serverReads) && Finishes(clientReads));
    EXPECT_EQ(serverReads.get(), up);
    EXPECT_EQ(clientReads.get(), down);
}

TEST(DuplexPipe, CancelThroughEitherFaceReachesOnlyTheReadingDirection) {
    LogCapture log;
    DuplexPair pair;
    auto reading = Async([&] { return ReadText(*pair.server, 10); });
    ASSERT_TRUE(StillWaiting(reading));
    // This is a second pointer to the same object, seen as an output. Its Cancel must still end
    // the blocked read, because the cancel applies to the object's waiting transfer and not to the
    // interface it was called through.
    boost::intrusive_ptr<IByteDataOutput> outputFace(pair.server.get());
    outputFace->Cancel();
    ASSERT_TRUE(Finishes(reading));
    EXPECT_EQ(reading.get(), "");
    EXPECT_EQ(log.Matching("io was canceled").size(), 1u);
    // The writing direction is untouched; the reading one is over.
    EXPECT_EQ(WriteText(*pair.server, "still"), 5u);
    EXPECT_EQ(ReadAll(*pair.client, 5), "still");
    EXPECT_THROW(ReadText(*pair.server, 1), std::invalid_argument);
}

TEST(DuplexPipe, ThePeerClosingEndsTheReadsThenThePipeIsInvalid) {
    LogCapture log;
    DuplexPair pair;
    pair.client.reset();
    // The first read after the close reports the end as an empty result and logs it; only the next
    // one throws.
    EXPECT_EQ(ReadText(*pair.server, 10), "");
    EXPECT_EQ(log.Matching("The pipe has been closed from the other side.").size(), 1u);
    EXPECT_THROW(ReadText(*pair.server, 10), std::invalid_argument);
}

TEST(DuplexPipe, AServerReadBeforeItsClientOpensEndsTheReadingDirection) {
    LogCapture log;
    std::uint64_t size = 0;
    auto server = DataInputOutputPipe::Create(UniquePipeName("duplex-early"), true, size);
    // Unlike a server made by DataInputPipe, which waits for its client in the first read, this
    // one returns at once with nothing. A client therefore has to be open before the server reads.
    EXPECT_EQ(ReadText(*server, 10), "");
    EXPECT_EQ(log.Matching("Other end of pipe is closed").size(), 1u);
    EXPECT_THROW(ReadText(*server, 10), std::invalid_argument);
}

TEST(DuplexPipe, AMissingPipeThrowsAndLeavesTheBufferSizeAlone) {
    LogCapture log;
    const std::string name = UniquePipeName("duplex-missing");
    // A successful Create stores 4096 here, so an unusual starting value reveals a write made
    // before the failure.
    std::uint64_t size = 1234;
    EXPECT_THROW(DataInputOutputPipe::Create(name, false, size), Orvane::Core::IOException);
    EXPECT_EQ(size, 1234u);
    // Error 2 is the system's code for a file that was not found; no server ever created this
    // name.
    const auto lines = log.Matching("Error 2 while opening the pipe " + name + ".");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].file, "DataInputOutputPipe.cpp");
}

} // namespace
