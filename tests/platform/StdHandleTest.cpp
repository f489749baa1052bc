// Standard handles, each case in a forked child with its descriptors set up.
#include <fcntl.h>
#include <poll.h>

#include <OrvaneIO/ByteDataOutputDefaultProtocol.h>
#include <OrvaneIO/DataOutputPipe.h>
#include <OrvaneIO/DataStdInput.h>
#include <OrvaneIO/DataStdOutput.h>

#include <stdexcept>
#include <vector>

#include "TestSupport.h"

using namespace PlatformTest;

namespace {

// Reads from standard input through the pipe-end interface; returns the
// bytes until a read ends (`*end` is its code) or succeeds with 0 bytes.
std::string ReadStdin(DWORD* end, bool* zeroRead) {
    const auto in = PipeChannel::Around(GetStdHandle(STD_INPUT_HANDLE), false);
    std::string all;
    std::uint8_t buffer[4096];
    *zeroRead = false;
    for (;;) {
        const PipeResult read = in->Read(buffer, sizeof buffer);
        // A read that is not Done leaves *zeroRead false and hands over its code, so a caller can
        // tell a broken pipe from a zero-byte end. The other way out does not touch *end, which is
        // why callers set it to 0 first.
        if (read.kind != PipeResult::Kind::Done) {
            *end = read.error;
            return all;
        }
        // A file or the null device at its end keeps succeeding with 0 bytes, so without this
        // return the loop would never stop.
        if (read.count == 0) {
            *zeroRead = true;
            return all;
        }
        all.append(reinterpret_cast<const char*>(buffer), read.count);
    }
}

class StdHandleTest : public ::testing::Test {};

TEST_F(StdHandleTest, AClosedDescriptorHasNoHandle) {
    // Each failing check returns a number of its own, so the value that EXPECT_EQ prints tells
    // which step failed; 0 means that all passed. The other tests here follow the same scheme.
    EXPECT_EQ(RunInChild([] {
                  ::close(0);
                  if (GetStdHandle(STD_INPUT_HANDLE) != nullptr)
                      return 1;
                  ::close(1);
                  if (GetStdHandle(STD_OUTPUT_HANDLE) != nullptr)
                      return 2;
                  return 0;
              }),
              0);
}

TEST_F(StdHandleTest, TheSameHandleUntilItIsClosed) {
    EXPECT_EQ(RunInChild([] {
                  int devNull = ::open("/dev/null", O_RDONLY);
                  ::dup2(devNull, 0);
                  HANDLE first = GetStdHandle(STD_INPUT_HANDLE);
                  if (!first || GetStdHandle(STD_INPUT_HANDLE) != first)
                      return 1;
                  if (GetFileType(first) != FILE_TYPE_CHAR)
                      return 2;
                  if (!CloseHandle(first))
                      return 3;
                  // The descriptor went with the handle.
                  if (::fcntl(0, F_GETFD) != -1)
                      return 4;
                  // With the descriptor gone, the lookup must not go on giving out the handle it
                  // returned before.
                  if (GetStdHandle(STD_INPUT_HANDLE) != nullptr)
                      return 5;
                  return 0;
              }),
              0);
}

TEST_F(StdHandleTest, StdinFromAPipeEndsWithBrokenPipeAfterAllData) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // The fork copies both pipe ends. The child has to drop its copy of the write end, or its own
    // descriptor would keep the pipe open and its read would never come to an end.
    pid_t child = StartChild([&] {
        ::dup2(fds[0], 0);
        ::close(fds[0]);
        ::close(fds[1]);
        if (GetFileType(GetStdHandle(STD_INPUT_HANDLE)) != FILE_TYPE_PIPE)
            return 1;
        DWORD end = 0;
        bool zeroRead = false;
        std::string got = ReadStdin(&end, &zeroRead);
        // 6000 bytes do not fit the 4096-byte buffer of ReadStdin, so the data takes at least two
        // reads, such as 4096 and 1904, before "tail" is read.
        if (got != std::string(6000, 'p') + "tail")
            return 2;
        if (zeroRead || end != ERROR_BROKEN_PIPE)
            return 3;
        return 0;
    });
    ::close(fds[0]);
    // Part now, part after the child's read has had to wait.
    std::string first(6000, 'p');
    // The pipe's buffer has room for 6000 bytes, so this write finishes even if the child has not
    // begun to read.
    ASSERT_EQ(::write(fds[1], first.data(), first.size()), static_cast<ssize_t>(first.size()));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(::write(fds[1], "tail", 4), 4);
    ::close(fds[1]);
    EXPECT_EQ(WaitChild(child), 0);
}

TEST_F(StdHandleTest, StdinFromAFileOrNullEndsWithAZeroByteRead) {
    char path[] = "/tmp/orvane-stdin-XXXXXX";
    // mkstemp replaces the X's in the array itself, so from here on `path` holds the real name,
    // and the first case below points at it.
    int file = ::mkstemp(path);
    ASSERT_GE(file, 0);
    ASSERT_EQ(::write(file, "file data", 9), 9);
    ::close(file);
    struct Case {
        const char* path;
        DWORD type;
        const char* content;
    };
    for (const Case& c : {Case{path, FILE_TYPE_DISK, "file data"}, Case{"/dev/null", FILE_TYPE_CHAR, ""}}) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(RunInChild([&] {
                      // Opening the file anew starts at offset 0; the descriptor that wrote the 9
                      // bytes stood at their end.
                      int fd = ::open(c.path, O_RDONLY);
                      ::dup2(fd, 0);
                      if (GetFileType(GetStdHandle(STD_INPUT_HANDLE)) != c.type)
                          return 1;
                      DWORD end = 0;
                      bool zeroRead = false;
                      if (ReadStdin(&end, &zeroRead) != c.content)
                          return 2;
                      // 3 means that the content was right but the input ended with an error code
                      // instead of a successful read of 0 bytes.
                      return zeroRead ? 0 : 3;
                  }),
                  0);
    }
    ::unlink(path);
}

TEST_F(StdHandleTest, ClosingStdoutEndsTheReadersData) {
    int out[2], hold[2];
    ASSERT_EQ(::pipe(out), 0);
    ASSERT_EQ(::pipe(hold), 0);
    // `out` carries the data and `hold` keeps the child alive. The child closes its spare copy of
    // out[1], so that descriptor 1 is its only write end, and hold[1], so that its last read ends
    // when the parent closes that end.
    pid_t child = StartChild([&] {
        ::dup2(out[1], 1);
        ::close(out[0]);
        ::close(out[1]);
        ::close(hold[1]);
        HANDLE stdOut = GetStdHandle(STD_OUTPUT_HANDLE);
        const PipeResult wrote = Write(stdOut, "to parent");
        if (wrote.kind != PipeResult::Kind::Done || wrote.count != 9)
            return 1;
        if (!CloseHandle(stdOut))
            return 2;
        // Stay alive until the parent has seen the end of data.
        char byte;
        ::read(hold[0], &byte, 1);
        return 0;
    });
    ::close(out[1]);
    ::close(hold[0]);
    std::string got;
    char buffer[64];
    ssize_t n;
    // The child still waits on `hold` while this loop runs, so the end of data can come only from
    // its CloseHandle and not from its exit. For this reason hold[1] is closed only after the
    // loop.
    while ((n = ::read(out[0], buffer, sizeof buffer)) > 0)
        got.append(buffer, n);
    EXPECT_EQ(got, "to parent");
    ::close(hold[1]);
    ::close(out[0]);
    EXPECT_EQ(WaitChild(child), 0);
}

TEST_F(StdHandleTest, WritingStdoutToAGoneReaderGivesNoDataWithoutSigpipe) {
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    ::close(out[0]);
    // The read end was closed before the fork, so no process holds a reader and the very first
    // write meets a gone one. With SIGPIPE at its default, a delivered signal would kill the child
    // before it could return 0.
    EXPECT_EQ(RunInChild([&] {
                  ::signal(SIGPIPE, SIG_DFL);
                  ::dup2(out[1], 1);
                  ::close(out[1]);
                  const PipeResult wrote = Write(GetStdHandle(STD_OUTPUT_HANDLE), "x");
                  if (wrote.kind != PipeResult::Kind::End)
                      return 1;
                  if (wrote.error != ERROR_NO_DATA)
                      return 2;
                  if (SigpipePending())
                      return 3;
                  return 0;
              }),
              0);
    ::close(out[1]);
}

// One Write of many chunks to a standard output pipe, with SIGPIPE at its
// default or caught: a reader that goes in the middle ends the Write early
// and closes the pipe, the process lives on, no SIGPIPE is left pending or
// delivered, and the thread's mask is as it was, also when every chunk went.
TEST_F(StdHandleTest, AManyChunkWriteToStdoutEndsOnAGoneReaderWithoutSigpipe) {
    // Far more than a pipe holds, so the Write cannot finish unless the reader keeps draining. A
    // reader that leaves after 65536 bytes has taken at most 4095 more, and with a default pipe
    // buffer of 65536 bytes only about 135000 of the 1048576 can have gone out.
    constexpr std::size_t kWhole = 1 << 20;
    struct Case {
        const char* what;
        bool caught;
        std::size_t readerTakes; // then it closes its end
    };
    for (const Case c : {Case{"default, reader leaves", false, 65536}, Case{"caught, reader leaves", true, 65536},
                         Case{"default, reader takes all", false, kWhole}}) {
        SCOPED_TRACE(c.what);
        int out[2];
        ASSERT_EQ(::pipe(out), 0);
        // Static, so that the handler, a lambda without captures, can reach it. Only a child's
        // handler sets it, in that child's own copy, so each case starts from 0.
        static volatile sig_atomic_t caught = 0;
        pid_t child = StartChild([&] {
            ::close(out[0]);
            ::signal(SIGPIPE, SIG_DFL);
            if (c.caught)
                ::signal(SIGPIPE, [](int) { caught = 1; });
            ::dup2(out[1], 1);
            ::close(out[1]);
            auto pipe = Orvane::Core::DataOutputPipe::Create(
                GetStdHandle(STD_OUTPUT_HANDLE), std::make_unique<Orvane::Core::ByteDataOutputDefaultProtocol>());
            const std::vector<std::uint8_t> data(kWhole, 'w');
            // A reader that leaves does not make this call throw: it returns the count written so
            // far, which the checks below compare with kWhole.
            const std::uint64_t written = pipe->Write(data.data(), data.size());
            if (SigpipePending())
                return 3;
            if (SigpipeBlocked())
                return 4;
            if (caught)
                return 5;
            // When the reader took everything the pipe has not been closed by a failure, so the
            // check for a closed pipe further down does not apply.
            if (c.readerTakes == kWhole)
                return written == kWhole ? 0 : 6;
            if (written >= kWhole)
                return 1;
            // The Write that was cut short must have closed the pipe, so one more byte has to be
            // refused with invalid_argument; a normal return gives 2.
            try {
                pipe->Write(data.data(), 1);
            } catch (const std::invalid_argument&) {
                return 0;
            }
            return 2;
        });
        ::close(out[1]);
        std::vector<char> buffer(4096);
        std::size_t taken = 0;
        while (taken < c.readerTakes) {
            pollfd ready{out[0], POLLIN, 0};
            // The poll limits each wait to 10 seconds. A time-out becomes -1 and ends the loop
            // like an error, and the check on `taken` then fails instead of the test hanging.
            const ssize_t n = ::poll(&ready, 1, 10000) == 1 ? ::read(out[0], buffer.data(), buffer.size()) : -1;
            if (n <= 0)
                break;
            taken += static_cast<std::size_t>(n);
        }
        ::close(out[0]);
        EXPECT_GE(taken, c.readerTakes);
        EXPECT_EQ(WaitChild(child), 0);
    }
}

// Everything `fd` gives until its end, or what came before `ms` passed;
// `*ended` tells which.
std::string ReadUntilEnd(int fd, bool* ended, int ms = 10000) {
    std::string got;
    // One deadline covers the whole call, so a writer that trickles bytes cannot stretch it: each
    // round polls only for the time left.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    *ended = false;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd ready{fd, POLLIN, 0};
        // The test for time left has to come first, because poll takes a negative time-out as
        // waiting without limit.
        if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0)
            return got;
        char buffer[256];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // Only a read of 0 bytes is the end of data; a failed read returns as well, but with
        // *ended false.
        if (n <= 0) {
            *ended = n == 0;
            return got;
        }
        got.append(buffer, static_cast<size_t>(n));
    }
}

bool IsNullDevice(int fd) {
    struct stat info, null;
    // st_rdev names the device behind a node and means something only for device files, hence the
    // S_ISCHR test. Comparing it recognizes the null device however the descriptor was opened.
    return ::fstat(fd, &info) == 0 && ::stat("/dev/null", &null) == 0 && S_ISCHR(info.st_mode) &&
           info.st_rdev == null.st_rdev;
}

// Released standard streams leave their descriptor on /dev/null: the number
// is not free for the next open, so nothing meant for standard output lands
// in an unrelated file, and the descriptor's other holders keep theirs.
TEST_F(StdHandleTest, AReleasedStdOutputLeavesTheDescriptorOnTheNullDevice) {
    int out[2], hold[2];
    ASSERT_EQ(::pipe(out), 0);
    ASSERT_EQ(::pipe(hold), 0);
    // Built before the fork, so the name carries the parent's process id and both processes use
    // the same path.
    const std::string unrelated = std::filesystem::temp_directory_path() / ("orvane-std-" + std::to_string(::getpid()));
    pid_t child = StartChild([&] {
        // Standard output and standard error on one pipe, as `> f 2>&1` gives.
        ::dup2(out[1], 1);
        ::dup2(out[1], 2);
        ::close(out[0]);
        ::close(out[1]);
        ::close(hold[1]);
        std::uint64_t size = 0;
        {
            // The inner block sets the moment of release: the pointer goes out of scope at its
            // closing brace, and the checks after it look at what that left behind.
            boost::intrusive_ptr<Orvane::Core::IByteDataOutput> output = Orvane::Core::DataStdOutput::Create(size);
            if (!output)
                return 1;
            std::printf("printed"); // still buffered: reaches the pipe at the release
            // This goes past the stdio buffer where "printed" still waits, so the parent sees
            // "written " first although it was issued second.
            if (output->Write(reinterpret_cast<const std::uint8_t*>("written "), 8) != 8)
                return 2;
        }
        if (!IsNullDevice(1))
            return 3;
        // open gives the lowest free number. Had the release merely closed descriptor 1, the file
        // would get that number and the next printf would land in it.
        const int file = ::open(unrelated.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (file < 0 || file == 1)
            return 4;
        std::printf("after release");
        std::fflush(stdout);
        // Descriptor 2 is a separate duplicate of the pipe's end and must still work. It is also
        // the last one, so closing it next gives the parent its end of data while the child lives
        // on.
        if (::write(2, " stderr lives", 13) != 13)
            return 5;
        ::close(2);
        char byte;
        ::read(hold[0], &byte, 1);
        return 0;
    });
    ::close(out[1]);
    ::close(hold[0]);
    bool ended = false;
    EXPECT_EQ(ReadUntilEnd(out[0], &ended), "written printed stderr lives");
    EXPECT_TRUE(ended) << "the pipe was still held while the child lived";
    ::close(hold[1]);
    ::close(out[0]);
    EXPECT_EQ(WaitChild(child), 0);
    std::error_code error;
    // On a missing file file_size returns the largest value, not 0, so this also fails when the
    // child never created the file.
    EXPECT_EQ(std::filesystem::file_size(unrelated, error), 0u);
    std::filesystem::remove(unrelated, error);
}

TEST_F(StdHandleTest, AReleasedStdInputLeavesTheDescriptorOnTheNullDevice) {
    int in[2], hold[2];
    ASSERT_EQ(::pipe(in), 0);
    ASSERT_EQ(::pipe(hold), 0);
    // Written before the fork, so the child's Read of 3 bytes finds them all there.
    ASSERT_EQ(::write(in[1], "abc", 3), 3);
    pid_t child = StartChild([&] {
        ::dup2(in[0], 0);
        ::close(in[0]);
        ::close(in[1]);
        ::close(hold[1]);
        std::uint64_t size = 0;
        {
            boost::intrusive_ptr<Orvane::Core::IByteDataInput> input = Orvane::Core::DataStdInput::Create(size);
            if (!input)
                return 1;
            std::uint8_t buffer[3];
            if (input->Read(buffer, 3) != 3)
                return 2;
        }
        if (!IsNullDevice(0))
            return 3;
        char byte;
        // The null device gives 0 bytes at once, so the old number still reads as an input that
        // has ended.
        if (::read(0, &byte, 1) != 0)
            return 4;
        ::read(hold[0], &byte, 1);
        return 0;
    });
    ::close(in[0]);
    ::close(hold[0]);
    // The child's only reader went with the release: writing now fails.
    ::signal(SIGPIPE, SIG_IGN);
    bool gone = false;
    // The release happens at an unknown moment in the child, so the parent keeps trying for about
    // 10 seconds. At one byte a try, 1000 bytes at most, the pipe does not fill up and the write
    // does not block.
    for (int i = 0; i < 1000 && !gone; ++i) {
        gone = ::write(in[1], "x", 1) < 0 && errno == EPIPE;
        if (!gone)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::signal(SIGPIPE, SIG_DFL);
    EXPECT_TRUE(gone);
    ::close(hold[1]);
    ::close(in[1]);
    // The child waits on `hold` until the parent closes hold[1], so that close has to come before
    // this wait.
    EXPECT_EQ(WaitChild(child), 0);
}

} // namespace
