// Pipes made around the system's own descriptors and handles, and the
// handles the library's streams give out.
#include "support/LogCapture.h"
#include "support/PipeTestSupport.h"
#include "support/RawPipe.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <string>

using namespace Orvane::Core;
using namespace OrvaneTest;

namespace {

// Writes `text` through the caller's own handle.
bool WriteNative(NativeHandle handle, const std::string& text) {
#if defined(_WIN32)
    DWORD written = 0;
    return WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) && written == text.size();
#else
    return write(handle, text.data(), text.size()) == static_cast<ssize_t>(text.size());
#endif
}

// Both ends of a pipe the caller made, wrapped with each ownership: the
// bytes go through, and a kept handle stays open while a taken one goes
// with its stream.
struct OwnershipCase {
    const char* name;
    HandleOwnership readEnd;
    HandleOwnership writeEnd;
};

class NativePipeOwnership : public ::testing::TestWithParam<OwnershipCase> {};

TEST_P(NativePipeOwnership, MovesTheBytesAndClosesOnlyWhatItTook) {
    const OwnershipCase& ownership = GetParam();
    const RawPipe raw = MakeRawPipe();
    auto input = DataInputPipe::CreateFromNative(raw.read, ownership.readEnd);
    auto output = DataOutputPipe::CreateFromNative(raw.write, ownership.writeEnd);
    const std::string text(10000, 'n');
    auto reading = Async([&] { return ReadText(*input, text.size()); });
    EXPECT_EQ(WriteText(*output, text), text.size());
    ASSERT_TRUE(Finishes(reading));
    EXPECT_EQ(reading.get(), text);

    // A kept handle's stream works on a copy of its own.
    const NativeHandle inputHandle = NativeHandleOf(*input);
    EXPECT_NE(inputHandle, kNoNativeHandle);
    EXPECT_EQ(inputHandle == raw.read, ownership.readEnd == HandleOwnership::Taken);

    output.reset();
    EXPECT_EQ(IsOpen(raw.write), ownership.writeEnd == HandleOwnership::Kept);
    if (ownership.writeEnd == HandleOwnership::Kept)
        CloseNative(raw.write);
    // Every writer has gone: the data ends.
    EXPECT_EQ(ReadText(*input, 1), "");
    EXPECT_EQ(DataInputPipe::EndingOf(*input), PipeEnding::EndOfData);
    EXPECT_EQ(NativeHandleOf(*input), kNoNativeHandle);
    input.reset();
    EXPECT_EQ(IsOpen(raw.read), ownership.readEnd == HandleOwnership::Kept);
    if (ownership.readEnd == HandleOwnership::Kept)
        CloseNative(raw.read);
}

INSTANTIATE_TEST_SUITE_P(Ends, NativePipeOwnership,
                         ::testing::Values(OwnershipCase{"BothTaken", HandleOwnership::Taken, HandleOwnership::Taken},
                                           OwnershipCase{"BothKept", HandleOwnership::Kept, HandleOwnership::Kept},
                                           OwnershipCase{"ReaderKept", HandleOwnership::Kept, HandleOwnership::Taken}),
                         [](const auto& info) { return std::string(info.param.name); });

// The caller may close its handle at once: the stream has its own.
TEST(NativePipe, KeptHandleMayBeClosedAtOnce) {
    const RawPipe raw = MakeRawPipe();
    auto input = DataInputPipe::CreateFromNative(raw.read, HandleOwnership::Kept);
    CloseNative(raw.read);
    ASSERT_TRUE(WriteNative(raw.write, "still"));
    EXPECT_EQ(ReadText(*input, 5), "still");
    CloseNative(raw.write);
}

// A value no handle of the process has (a closed one's number may be taken
// again meanwhile, by the log's file say).
NativeHandle NeverOpen() {
#if defined(_WIN32)
    return reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(0x7ffff0));
#else
    return static_cast<int>(sysconf(_SC_OPEN_MAX) - 1);
#endif
}

TEST(NativePipe, NothingOpenIsRefused) {
    ASSERT_FALSE(IsOpen(NeverOpen()));
    LogCapture log;
    for (const HandleOwnership ownership : {HandleOwnership::Kept, HandleOwnership::Taken}) {
        EXPECT_THROW(DataInputPipe::CreateFromNative(NeverOpen(), ownership), IOException);
        EXPECT_EQ(GetLastPipeError().code, 6u);
        EXPECT_THROW(DataOutputPipe::CreateFromNative(kNoNativeHandle, ownership), IOException);
    }
    EXPECT_FALSE(log.Matching("Error 6 while creating the data input pipe from handle.").empty());
}

TEST(NativeHandleOf, StreamsWithoutOneGiveNone) {
    std::string text = "memory";
    auto memory = DataInputString::Create(&text);
    EXPECT_EQ(NativeHandleOf(*memory), kNoNativeHandle);
    auto string = DataOutputString::Create(&text);
    EXPECT_EQ(NativeHandleOf(*string), kNoNativeHandle);
}

// A file's stream gives the descriptor its bytes go to.
TEST(NativeHandleOf, FileStreamsGiveTheirFile) {
    TempFolder folder;
    const Orvane::ioPath path((folder / "native.bin").u8string());
    auto output = DataOutputFile::Create(path);
    const NativeHandle handle = NativeHandleOf(*output);
    ASSERT_NE(handle, kNoNativeHandle);
    EXPECT_EQ(WriteText(*output, "ab"), 2u);
    ASSERT_TRUE(WriteNative(handle, "cd"));
    output.reset();
    auto input = DataInputFile::Create(path);
    EXPECT_NE(NativeHandleOf(*input), kNoNativeHandle);
    EXPECT_EQ(ReadText(*input, 10), "abcd");
}

#if !defined(_WIN32)
// The caller's description keeps its flags: a pipe is read through one of
// the library's own, so that a read the caller left blocking still ends
// with a Cancel or a time-out.
TEST(NativePipe, LeavesTheFlagsAndStillEndsAWaitingRead) {
    const RawPipe raw = MakeRawPipe();
    const int before = fcntl(raw.read, F_GETFL);
    auto input = DataInputPipe::CreateFromNative(raw.read, HandleOwnership::Kept);
    EXPECT_EQ(fcntl(raw.read, F_GETFL), before);
    EXPECT_EQ(before & O_NONBLOCK, 0);

    ASSERT_TRUE(DataInputPipe::SetTimeout(*input, std::chrono::milliseconds(50)));
    std::uint8_t byte = 0;
    EXPECT_THROW(input->Read(&byte, 1), TimeoutException);
    ASSERT_TRUE(DataInputPipe::SetTimeout(*input, NoTimeout));
    LogCapture log;
    auto reading = Async([&] { return input->Read(&byte, 1); });
    ASSERT_TRUE(StillWaiting(reading));
    while (reading.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready)
        input->Cancel();
    EXPECT_EQ(reading.get(), 0u);
    EXPECT_EQ(DataInputPipe::EndingOf(*input), PipeEnding::Cancelled);
    CloseNative(raw.read);
    CloseNative(raw.write);
}

// A taken descriptor is not inherited by children.
TEST(NativePipe, TakenDescriptorBecomesCloseOnExec) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    auto input = DataInputPipe::CreateFromNative(fds[0], HandleOwnership::Taken);
    EXPECT_NE(fcntl(fds[0], F_GETFD) & FD_CLOEXEC, 0);
    close(fds[1]);
}

// One socket of a pair carries both directions of a duplex pipe.
TEST(NativeDuplexPipe, SocketPairCarriesBothWays) {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    std::uint64_t bufferSize = 0;
    auto left = DataInputOutputPipe::CreateFromNative(fds[0], HandleOwnership::Taken, bufferSize);
    auto right = DataInputOutputPipe::CreateFromNative(fds[1], HandleOwnership::Kept, bufferSize);
    EXPECT_EQ(bufferSize, 4096u);
    EXPECT_EQ(NativeHandleOf(*left), fds[0]);
    EXPECT_EQ(WriteText(*left, "ping"), 4u);
    EXPECT_EQ(ReadText(*right, 4), "ping");
    EXPECT_EQ(WriteText(*right, "pong"), 4u);
    EXPECT_EQ(ReadText(*left, 4), "pong");
    right.reset();
    close(fds[1]);
    LogCapture log;
    EXPECT_EQ(ReadText(*left, 4), "");
    left.reset();
    EXPECT_FALSE(IsOpen(fds[0]));
}

// A standard stream gives its descriptor.
TEST(NativeHandleOf, StandardInputGivesItsDescriptor) {
    std::uint64_t bufferSize = 0;
    auto input = DataStdInput::Create(bufferSize);
    ASSERT_TRUE(input);
    EXPECT_EQ(NativeHandleOf(*input), 0);
}
#else
// An overlapped handle (a named pipe's end) is read overlapped: a Cancel
// ends a read that waits, through both directions of a duplex pipe.
TEST(NativeDuplexPipe, OverlappedNamedPipeHandles) {
    const std::string name = UniquePipeName("native-duplex");
    const HANDLE server = CreateNamedPipeA(name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED, PIPE_TYPE_BYTE, 1,
                                           4096, 4096, 0, nullptr);
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    const HANDLE client = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_OVERLAPPED, nullptr);
    ASSERT_NE(client, INVALID_HANDLE_VALUE);
    std::uint64_t bufferSize = 0;
    auto left = DataInputOutputPipe::CreateFromNative(server, HandleOwnership::Taken, bufferSize);
    auto right = DataInputOutputPipe::CreateFromNative(client, HandleOwnership::Kept, bufferSize);
    EXPECT_EQ(NativeHandleOf(*left), server);
    EXPECT_EQ(WriteText(*left, "ping"), 4u);
    EXPECT_EQ(ReadText(*right, 4), "ping");
    EXPECT_EQ(WriteText(*right, "pong"), 4u);
    EXPECT_EQ(ReadText(*left, 4), "pong");
    LogCapture log;
    std::uint8_t byte = 0;
    auto reading = Async([&] { return left->Read(&byte, 1); });
    ASSERT_TRUE(StillWaiting(reading));
    while (reading.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready)
        static_cast<IByteDataInput&>(*left).Cancel();
    EXPECT_EQ(reading.get(), 0u);
    right.reset();
    EXPECT_TRUE(IsOpen(client));
    CloseHandle(client);
    left.reset();
    EXPECT_FALSE(IsOpen(server));
}
#endif

} // namespace
