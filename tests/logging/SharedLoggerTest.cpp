// Linked against the shared library, as an application links it: the
// application's glog setup (InitGoogleLogging, flags, sinks) must govern the
// lines the library writes. On Windows this holds only when the library and
// the program share one glog DLL; a glog copied into each module keeps its
// own logger, uninitialised, and the program's sinks never see the lines.
#include "support/PipeTestSupport.h"
#include "support/LogCapture.h"

#include <glog/logging.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <string>

using namespace Orvane::Core;
using namespace OrvaneTest;

namespace {

const char* const ReaderGone = "The pipe has been closed from the other side.";

// Makes the library log its gone-reader WARNING once: a server writes on
// until the system reports the reader gone.
void WriteToAGoneReader() {
    const std::string name = UniquePipeName("shared-logger");
    auto server = DataOutputPipe::Create(name, true);
    auto client = DataInputPipe::Create(name, false);
    ASSERT_EQ(WriteText(*server, "first"), 5u);
    ASSERT_EQ(ReadText(*client, 5), "first");
    client.reset();
    bool ended = false;
    for (int i = 0; i < 1000 && !ended; ++i)
        ended = WriteText(*server, std::string(4096, 'z')) < 4096;
    ASSERT_TRUE(ended);
}

// Restores the flags a test changes.
class SharedLogger : public testing::Test {
protected:
    void TearDown() override { FLAGS_minloglevel = google::GLOG_INFO; }
};

} // namespace

TEST_F(SharedLogger, TheApplicationsSinkGetsTheLibrarysWarning) {
    LogCapture log;
    WriteToAGoneReader();
    const auto lines = log.Matching(ReaderGone);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].severity, google::GLOG_WARNING);
    EXPECT_EQ(lines[0].file, "DataOutputPipe.cpp");
}

// The application's flags decide whether the line is written, and where: it
// keeps glog off the standard error (main), so the library's line never
// lands there, in particular not with an uninitialised logger's notice.
TEST_F(SharedLogger, TheApplicationsFlagsGovernTheLibrarysWarning) {
    const struct {
        google::LogSeverity minLevel;
        std::size_t linesSeen;
    } cases[] = {{google::GLOG_INFO, 1}, {google::GLOG_WARNING, 1}, {google::GLOG_ERROR, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "minloglevel " << c.minLevel);
        FLAGS_minloglevel = c.minLevel;
        LogCapture log;
        testing::internal::CaptureStderr();
        WriteToAGoneReader();
        const std::string stderrText = testing::internal::GetCapturedStderr();
        EXPECT_EQ(log.Matching(ReaderGone).size(), c.linesSeen);
        EXPECT_EQ(stderrText, "");
    }
}

// Its own main, not the test support's: this program links the shared
// library, and is the application whose glog set-up the library must follow.
int main(int argc, char** argv) {
    google::InitGoogleLogging(argv[0]);
    FLAGS_logtostderr = false;
    FLAGS_stderrthreshold = google::GLOG_FATAL;
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
