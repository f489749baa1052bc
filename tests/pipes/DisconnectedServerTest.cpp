// A server that disconnects its client (DisconnectNamedPipe, which the
// library never calls but other programs' servers do): the client's next
// transfer fails with ERROR_PIPE_NOT_CONNECTED (233), which must end it as a
// closed pipe, not throw. Windows only: the POSIX layer has no disconnect.
#if defined(_WIN32)

#include "Internal/PipeIo.h"
#include <OrvanePlatform/PipeHandles.h>
#include "support/PipeTestSupport.h"
#include "support/LogCapture.h"

#include <OrvanePlatform/Win32.h>

#include <gtest/gtest.h>

using namespace Orvane::Core;
using namespace OrvaneTest;

namespace {

TEST(DisconnectedServer, EndsTheClientsWriteAndRead) {
    struct Case {
        const char* what;
        DWORD serverMode;
    };
    for (const Case c : {Case{"write", PIPE_ACCESS_INBOUND}, Case{"read", PIPE_ACCESS_OUTBOUND}}) {
        SCOPED_TRACE(c.what);
        LogCapture log;
        const std::string name = UniquePipeName("disconnected");
        const HANDLE server =
            Orvane::Platform::CreatePipeServer(name, c.serverMode, static_cast<DWORD>(PipeIo::BufferSize));
        ASSERT_NE(server, INVALID_HANDLE_VALUE);
        boost::intrusive_ptr<IByteDataOutputEx> writer;
        boost::intrusive_ptr<IByteDataInputEx> reader;
        if (c.serverMode == PIPE_ACCESS_INBOUND)
            writer = DataOutputPipe::Create(name, false);
        else
            reader = DataInputPipe::Create(name, false);
        ASSERT_TRUE(DisconnectNamedPipe(server));

        if (writer) {
            EXPECT_EQ(WriteText(*writer, "gone"), 0u);
            EXPECT_THROW(WriteText(*writer, "x"), std::invalid_argument);
        } else {
            EXPECT_EQ(ReadText(*reader, 4), "");
            EXPECT_THROW(ReadText(*reader, 1), std::invalid_argument);
        }
        EXPECT_EQ(log.Matching("The pipe has been closed from the other side.").size(), 1u);
        EXPECT_TRUE(log.Matching(" while ").empty()) << "no ERROR line for an expected end";
        CloseHandle(server);
    }
}

} // namespace

#endif
