#include <OrvaneIO/OrvaneIO.h>

#include "support/ExceptionItems.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#if defined(_WIN32)
#include <OrvanePlatform/Win32.h>
// After <windows.h>, which it needs.
#include <winioctl.h>
#else
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

using namespace Orvane;
using namespace Orvane::Core;
using OrvaneTest::ExceptionItems;
namespace fs = std::filesystem;

namespace {

std::string Contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void Put(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

std::uint64_t Write(IDataOutput& output, const std::string& text) {
    return output.Write(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

std::string Read(IDataInput& input, std::uint64_t size) {
    std::string buffer(size, '\0');
    buffer.resize(input.Read(reinterpret_cast<std::uint8_t*>(&buffer[0]), size));
    return buffer;
}

ioPath PathOf(const fs::path& path) {
    return ioPath(path);
}

class FileStreams : public testing::Test {
protected:
    OrvaneTest::TempFolder temp;
};

// ---- the input -----------------------------------------------------------

TEST_F(FileStreams, InputReadsToTheEndAndKeepsTheSizeMeasuredAtOpen) {
    const fs::path path = temp / "data.bin";
    Put(path, "0123456789");
    boost::intrusive_ptr<IDataInput> input = DataInputFile::Create(PathOf(path));
    EXPECT_EQ(input->GetPath(), PathOf(path));
    EXPECT_EQ(input->GetSize(), 10u);
    EXPECT_EQ(Read(*input, 4), "0123");
    EXPECT_EQ(input->GetPosition(), 4u);
    EXPECT_EQ(Read(*input, 100), "456789");
    EXPECT_EQ(Read(*input, 1), "");

    Put(path, "shorter");
    EXPECT_EQ(input->GetSize(), 10u);

    input->SetPosition(20);
    EXPECT_EQ(input->GetPosition(), 20u);
    EXPECT_EQ(Read(*input, 5), "");
    input->SetPosition(2);
    EXPECT_EQ(Read(*input, 3), "ort");
}

TEST_F(FileStreams, EmptyInputHasSizeZeroAndReadsNothing) {
    const fs::path path = temp / "empty.bin";
    Put(path, "");
    boost::intrusive_ptr<IDataInput> input = DataInputFile::Create(PathOf(path));
    EXPECT_EQ(input->GetSize(), 0u);
    EXPECT_EQ(Read(*input, 8), "");
}

// Offsets past the end, also those the file system refuses (ext4 stops at
// 2^44, the runtime's signed type at 2^63), read nothing; a later position
// inside the file reads from there again.
TEST_F(FileStreams, InputReadsNothingAtAnyOffsetPastTheEnd) {
    const fs::path path = temp / "data.bin";
    Put(path, "0123456789");
    boost::intrusive_ptr<IDataInput> input = DataInputFile::Create(PathOf(path));
    for (const std::uint64_t offset : {11ull, 1ull << 40, 1ull << 62, 1ull << 63, ~0ull}) {
        SCOPED_TRACE(offset);
        EXPECT_EQ(Read(*input, 2), "01");
        input->SetPosition(offset);
        EXPECT_EQ(input->GetPosition(), offset);
        EXPECT_EQ(Read(*input, 4), "");
        EXPECT_EQ(input->GetPosition(), offset);
        input->SetPosition(0);
    }
    input->SetPosition(1ull << 62);
    input->SetPosition(7);
    EXPECT_EQ(Read(*input, 5), "789");
    EXPECT_EQ(input->GetPosition(), 10u);
}

#if !defined(_WIN32)
// A stream that cannot seek has no size to measure: it reports 0, never a
// failed seek's -1, and reads from where it stands.
TEST_F(FileStreams, InputThatCannotSeekReportsSizeZeroAndReads) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    ASSERT_EQ(::write(ends[1], "abcdef", 6), 6);
    ::close(ends[1]);
    const fs::path fifo = temp / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
    for (const fs::path& path : {fs::path("/proc/self/fd/" + std::to_string(ends[0])), fifo}) {
        SCOPED_TRACE(path.string());
        int reader = -1, writer = -1;
        if (path == fifo) {
            // A reader lets the writer's open return at once, and the
            // writer lets the input's open return at once.
            reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
            writer = ::open(fifo.c_str(), O_WRONLY);
            ASSERT_EQ(::write(writer, "abcdef", 6), 6);
        }
        boost::intrusive_ptr<IDataInput> input = DataInputFile::Create(PathOf(path));
        if (writer >= 0) {
            ::close(writer);
            ::close(reader);
        }
        EXPECT_EQ(input->GetSize(), 0u);
        EXPECT_EQ(input->GetPosition(), 0u);
        input->SetPosition(0);
        EXPECT_EQ(Read(*input, 2), "ab");
        EXPECT_EQ(input->GetPosition(), 2u);
        EXPECT_EQ(Read(*input, 10), "cdef");
        EXPECT_EQ(input->GetPosition(), 6u);
        input->SetPosition(1);
        EXPECT_EQ(Read(*input, 1), "");
    }
    ::close(ends[0]);
}
#endif

struct InputOpenFailure {
    const char* name;
    std::function<fs::path(const OrvaneTest::TempFolder&)> path;
    int error;
};

void PrintTo(const InputOpenFailure& c, std::ostream* out) {
    *out << c.name;
}

class InputThatCannotOpen : public FileStreams, public testing::WithParamInterface<InputOpenFailure> {};

TEST_P(InputThatCannotOpen, ThrowsWithFilenameDescriptionDetailsAndCallStack) {
    const fs::path path = GetParam().path(temp);
    try {
        DataInputFile::Create(PathOf(path));
        FAIL() << "no exception";
    } catch (const IOException& e) {
        ExceptionItems expected;
        expected.filename = expected.description = expected.details = expected.callStack = true;
        EXPECT_EQ(ExceptionItems::Of(e), expected);
        EXPECT_EQ(*boost::get_error_info<TagFilename>(e), PathOf(path).utf8string());
        EXPECT_EQ(*boost::get_error_info<TagDescription>(e), "Can not open file for reading");
        EXPECT_EQ(*boost::get_error_info<TagDetails>(e), std::strerror(GetParam().error));
        EXPECT_FALSE(boost::get_error_info<TagCallStack>(e)->empty());
        OrvaneTest::ExpectLocation(e, "DataInputFile::Create", "Core/OrvaneIO/DataInputFile.cpp");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InputThatCannotOpen,
    testing::Values(
        InputOpenFailure{"Missing", [](const OrvaneTest::TempFolder& t) { return t / "missing.bin"; }, ENOENT},
        InputOpenFailure{"MissingWithNonAsciiName",
                         [](const OrvaneTest::TempFolder& t) { return t / "Ünïcødé/файл-日本.bin"; }, ENOENT},
        InputOpenFailure {
            "BelowARegularFile",
                [](const OrvaneTest::TempFolder& t) {
                    Put(t / "plain", "x");
                    return t / "plain/inner.bin";
                },
#if defined(_WIN32)
                // Windows reports a path through a file as a missing path.
                ENOENT
        },
#else
                ENOTDIR
        },
#endif
        // The POSIX runtime opens a folder for reading; every read of it
        // would fail, and its "size" is a file system's guess.
        InputOpenFailure {
            "AFolder",
                [](const OrvaneTest::TempFolder& t) {
                    fs::create_directories(t / "folder");
                    return t / "folder";
                },
#if defined(_WIN32)
                EACCES
        }),
#else
                EISDIR
        }),
#endif
    [](const testing::TestParamInfo<InputOpenFailure>& info) { return std::string(info.param.name); });

// ---- the output ----------------------------------------------------------

TEST_F(FileStreams, OutputCreatesTheMissingFoldersAndAnEmptyFile) {
    const fs::path path = temp / "a/b/c/out.bin";
    boost::intrusive_ptr<IDataOutput> output = DataOutputFile::Create(PathOf(path));
    EXPECT_TRUE(fs::is_directory(temp / "a/b/c"));
    EXPECT_TRUE(fs::is_regular_file(path));
    EXPECT_EQ(fs::file_size(path), 0u);
    EXPECT_EQ(output->GetSize(), 0u);
    EXPECT_EQ(output->GetPosition(), 0u);
    EXPECT_EQ(output->GetPath(), PathOf(path));
}

TEST_F(FileStreams, OutputEmptiesAnExistingFile) {
    const fs::path path = temp / "old.bin";
    Put(path, "previous content");
    boost::intrusive_ptr<IDataOutput> output = DataOutputFile::Create(PathOf(path));
    EXPECT_EQ(fs::file_size(path), 0u);
    EXPECT_EQ(output->GetSize(), 0u);
}

TEST_F(FileStreams, EachWriteIsInTheFileWhenItReturns) {
    const fs::path path = temp / "shared.bin";
    boost::intrusive_ptr<IDataOutput> output = DataOutputFile::Create(PathOf(path));
    EXPECT_EQ(Write(*output, "abc"), 3u);
    {
        boost::intrusive_ptr<IDataInput> reader = DataInputFile::Create(PathOf(path));
        EXPECT_EQ(reader->GetSize(), 3u);
        EXPECT_EQ(Read(*reader, 10), "abc");
    }
    EXPECT_EQ(Write(*output, "de"), 2u);
    EXPECT_EQ(Contents(path), "abcde");
    EXPECT_EQ(Write(*output, ""), 0u);
    EXPECT_EQ(Contents(path), "abcde");
}

TEST_F(FileStreams, OutputOverwritesInPlaceAndLeavesAGapOfZeros) {
    const fs::path path = temp / "out.bin";
    boost::intrusive_ptr<IDataOutput> output = DataOutputFile::Create(PathOf(path));
    Write(*output, "hello");
    EXPECT_EQ(output->GetPosition(), 5u);
    output->SetPosition(2);
    Write(*output, "X");
    EXPECT_EQ(Contents(path), "heXlo");
    EXPECT_EQ(output->GetPosition(), 3u);
    EXPECT_EQ(output->GetSize(), 5u);

    // Moving past the end changes the size only once something is written.
    output->SetPosition(8);
    EXPECT_EQ(output->GetPosition(), 8u);
    EXPECT_EQ(Write(*output, ""), 0u);
    EXPECT_EQ(output->GetSize(), 5u);
    Write(*output, "Z");
    EXPECT_EQ(output->GetSize(), 9u);
    EXPECT_EQ(Contents(path), std::string("heXlo\0\0\0Z", 9));
}

struct SetSizeCase {
    const char* name;
    std::uint64_t positionBefore;
    std::uint64_t newSize;
    std::string contents;
    std::uint64_t positionAfter;
};

void PrintTo(const SetSizeCase& c, std::ostream* out) {
    *out << c.name;
}

class OutputSetSize : public FileStreams, public testing::WithParamInterface<SetSizeCase> {};

TEST_P(OutputSetSize, ResizesTheFileAndKeepsThePositionInsideIt) {
    const SetSizeCase& c = GetParam();
    const fs::path path = temp / "sized.bin";
    boost::intrusive_ptr<IDataOutput> output = DataOutputFile::Create(PathOf(path));
    Write(*output, "hello");
    output->SetPosition(c.positionBefore);
    output->SetSize(c.newSize);
    EXPECT_EQ(output->GetSize(), c.newSize);
    EXPECT_EQ(fs::file_size(path), c.newSize);
    EXPECT_EQ(Contents(path), c.contents);
    EXPECT_EQ(output->GetPosition(), c.positionAfter);
    // The next write lands at the kept position.
    Write(*output, "!");
    std::string expected = c.contents;
    if (expected.size() < c.positionAfter + 1)
        expected.resize(c.positionAfter + 1, '\0');
    expected[c.positionAfter] = '!';
    EXPECT_EQ(Contents(path), expected);
    EXPECT_EQ(output->GetSize(), expected.size());
}

INSTANTIATE_TEST_SUITE_P(Cases, OutputSetSize,
                         testing::Values(SetSizeCase{"ExtendWithZeros", 5, 8, std::string("hello\0\0\0", 8), 5},
                                         SetSizeCase{"CutBelowThePosition", 5, 2, "he", 2},
                                         SetSizeCase{"CutAboveThePosition", 1, 3, "hel", 1},
                                         SetSizeCase{"CutToNothing", 4, 0, "", 0},
                                         SetSizeCase{"SameSize", 5, 5, "hello", 5}),
                         [](const testing::TestParamInfo<SetSizeCase>& info) { return std::string(info.param.name); });

TEST_F(FileStreams, NonAsciiPathsWorkBothWays) {
    const fs::path path = temp / "Ünïcødé/日本語/файл.bin";
    boost::intrusive_ptr<IDataOutput> output = DataOutputFile::Create(PathOf(path));
    Write(*output, "grüße");
    EXPECT_EQ(Contents(path), "grüße");
    boost::intrusive_ptr<IDataInput> input =
        DataInputFile::Create(ioPath((temp / "Ünïcødé/日本語/файл.bin").u8string()));
    EXPECT_EQ(Read(*input, 100), "grüße");
    EXPECT_EQ(input->GetPath().utf8string(), path.u8string());
}

TEST_F(FileStreams, PathWithoutAFolderOpensInTheCurrentFolder) {
    const fs::path before = fs::current_path();
    fs::current_path(temp.Path());
    struct Restore {
        fs::path folder;
        ~Restore() { fs::current_path(folder); }
    } restore{before};

    boost::intrusive_ptr<IDataOutput> output = DataOutputFile::Create(ioPath("plain.bin"));
    Write(*output, "here");
    EXPECT_EQ(Contents(temp / "plain.bin"), "here");
    boost::intrusive_ptr<IDataInput> input = DataInputFile::Create(ioPath("plain.bin"));
    EXPECT_EQ(Read(*input, 10), "here");
}

#if defined(_WIN32)
// Marks the file sparse, creating it (or emptying it) when `create` is set.
bool MarkSparse(const fs::path& path, bool create) {
    const HANDLE file =
        CreateFileW(path.wstring().c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    create ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD returned = 0;
    const bool marked = DeviceIoControl(file, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr) != FALSE;
    CloseHandle(file);
    return marked;
}

// How much the free space of the file's disk shrinks when the file is
// extended to `size`; all of it when the file cannot be extended.
std::uint64_t FreeSpaceDropOnExtending(const fs::path& path, std::uint64_t size) {
    ULARGE_INTEGER before{}, after{};
    const std::wstring folder = path.parent_path().wstring();
    if (!GetDiskFreeSpaceExW(folder.c_str(), &before, nullptr, nullptr))
        return size;
    std::error_code error;
    fs::resize_file(path, size, error);
    if (error || !GetDiskFreeSpaceExW(folder.c_str(), &after, nullptr, nullptr))
        return size;
    return before.QuadPart > after.QuadPart ? before.QuadPart - after.QuadPart : 0;
}
#endif

// Positions and sizes beyond 32 bits, on a sparse file so that the test
// costs no disk space.
TEST_F(FileStreams, PositionsAndSizesBeyondFourGiBAreExact) {
    constexpr std::uint64_t fiveGiB = 5ull << 30;
    const fs::path path = temp / "large.bin";
    {
        // Probe: a file system without sparse files would fill the disk.
#if defined(_WIN32)
        // NTFS keeps a file sparse only when asked to; Wine's files are the
        // host's. The space used is seen in the disk's free space, as the
        // system reports a sparse file's full length as its allocated size
        // under Wine.
        const bool sparse = MarkSparse(path, true) && FreeSpaceDropOnExtending(path, fiveGiB) < (1ull << 30);
#else
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        const bool extended = ::ftruncate(fd, static_cast<off_t>(fiveGiB)) == 0;
        struct stat info {};
        const bool sparse = extended && ::fstat(fd, &info) == 0 && info.st_blocks * 512 < (1ll << 20);
        ::close(fd);
#endif
        if (!sparse)
            GTEST_SKIP() << "the temporary file system does not keep sparse files of 5 GiB";
    }

    boost::intrusive_ptr<IDataOutput> output = DataOutputFile::Create(PathOf(path));
#if defined(_WIN32)
    // Emptying the file on opening may clear the mark.
    ASSERT_TRUE(MarkSparse(path, false));
#endif
    output->SetPosition(fiveGiB);
    EXPECT_EQ(output->GetPosition(), fiveGiB);
    EXPECT_EQ(Write(*output, "tail"), 4u);
    EXPECT_EQ(output->GetPosition(), fiveGiB + 4);
    EXPECT_EQ(output->GetSize(), fiveGiB + 4);
    EXPECT_EQ(fs::file_size(path), fiveGiB + 4);

    boost::intrusive_ptr<IDataInput> input = DataInputFile::Create(PathOf(path));
    EXPECT_EQ(input->GetSize(), fiveGiB + 4);
    input->SetPosition(fiveGiB - 2);
    EXPECT_EQ(input->GetPosition(), fiveGiB - 2);
    EXPECT_EQ(Read(*input, 10), std::string("\0\0tail", 6));
    EXPECT_EQ(input->GetPosition(), fiveGiB + 4);

    output->SetSize(fiveGiB + 1);
    EXPECT_EQ(output->GetSize(), fiveGiB + 1);
    EXPECT_EQ(output->GetPosition(), fiveGiB + 1);
    EXPECT_EQ(fs::file_size(path), fiveGiB + 1);
    output->SetPosition(fiveGiB);
    Write(*output, "T");
    boost::intrusive_ptr<IDataInput> again = DataInputFile::Create(PathOf(path));
    again->SetPosition(fiveGiB - 1);
    EXPECT_EQ(Read(*again, 10), std::string("\0T", 2));
}

// ---- the output's failures -------------------------------------------------

// Each failure carries the system's error text as TagDescription and nothing
// else but the location.
void ExpectErrnoFailure(const IOException& e, int error, const char* function) {
    ExceptionItems expected;
    expected.description = true;
    EXPECT_EQ(ExceptionItems::Of(e), expected);
    EXPECT_EQ(*boost::get_error_info<TagDescription>(e), std::strerror(error));
    OrvaneTest::ExpectLocation(e, function, "Core/OrvaneIO/DataOutputFile.cpp");
}

TEST_F(FileStreams, OutputOverAFolderFailsToOpen) {
    fs::create_directories(temp / "folder");
    try {
        DataOutputFile::Create(PathOf(temp / "folder"));
        FAIL() << "no exception";
    } catch (const IOException& e) {
#if defined(_WIN32)
        // Windows refuses to open a folder as a file with "access denied".
        ExpectErrnoFailure(e, EACCES, "FileOutput::FileOutput");
#else
        ExpectErrnoFailure(e, EISDIR, "FileOutput::FileOutput");
#endif
    }
}

#if defined(_WIN32)
// Windows names files in UTF-16: a narrow name that is not UTF-8 (here
// "Zürich" in the bytes of code page 1252) names no file. Both streams
// refuse it with their own IOException and touch nothing on disk, neither
// the name with U+FFFD in its place nor its folders.
TEST_F(FileStreams, ANameThatIsNotUtf8IsRefusedWithTheStreamsOwnException) {
    const std::string name = temp.Path().u8string() + "\\Z\xfcrich\\file.bin";
    try {
        DataOutputFile::Create(name);
        FAIL() << "no exception";
    } catch (const IOException& e) {
        ExpectErrnoFailure(e, EILSEQ, "FileOutput::FileOutput");
    }
    try {
        DataInputFile::Create(name);
        FAIL() << "no exception";
    } catch (const IOException& e) {
        EXPECT_EQ(*boost::get_error_info<TagDescription>(e), "Can not open file for reading");
        EXPECT_EQ(*boost::get_error_info<TagDetails>(e), std::strerror(EILSEQ));
    }
    EXPECT_TRUE(fs::is_empty(temp.Path()));
}
#endif

// A FIFO is a POSIX kind of file; Windows has no file that opens by path
// and cannot seek.
#if !defined(_WIN32)
TEST_F(FileStreams, OutputThatCannotSeekFailsAtCreation) {
    const fs::path fifo = temp / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
    // A reader lets the open for writing return at once.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    try {
        DataOutputFile::Create(PathOf(fifo));
        ADD_FAILURE() << "no exception";
    } catch (const IOException& e) {
        ExpectErrnoFailure(e, ESPIPE, "FileOutput::FileOutput");
    }
    ::close(reader);
}
#endif

TEST_F(FileStreams, OutputFailuresOnAFullDevice) {
    // /dev/full accepts the open and the seeks, and refuses every byte.
    if (!fs::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full on this machine";
    // Below, at and above the runtime's buffer, each on a fresh stream: a
    // large write goes past the buffer and fails in fwrite, not in the flush.
    for (const std::size_t size : {std::size_t{1}, std::size_t{4096}, std::size_t{1} << 20}) {
        SCOPED_TRACE(size);
        boost::intrusive_ptr<IDataOutput> full = DataOutputFile::Create(ioPath("/dev/full"));
        try {
            Write(*full, std::string(size, 'x'));
            ADD_FAILURE() << "Write: no exception";
        } catch (const IOException& e) {
            ExpectErrnoFailure(e, ENOSPC, "Write");
        }
    }
    // A device has no length to set.
    boost::intrusive_ptr<IDataOutput> full = DataOutputFile::Create(ioPath("/dev/full"));
    try {
        full->SetSize(0);
        ADD_FAILURE() << "SetSize: no exception";
    } catch (const IOException& e) {
        ExpectErrnoFailure(e, EINVAL, "SetSize");
    }
}

#if !defined(_WIN32)
// A file size limit stands in for a disk that fills up part way through a
// Write: the position and the size are what reached the file, and the
// stream writes on from there once there is room.
TEST_F(FileStreams, OutputThatFillsUpPartWayKeepsThePositionOfWhatWasWritten) {
    struct Case {
        const char* name;
        std::size_t before;  // written while there is room
        std::size_t failing; // the Write that reaches the limit
    };
    constexpr rlim_t kLimit = 10000;
    for (const Case& c : {Case{"PastTheRuntimesBuffer", 8192, 4096}, Case{"InTheFlush", 9990, 20},
                          Case{"AtTheLimitExactly", 10000, 1}}) {
        SCOPED_TRACE(c.name);
        const fs::path path = temp / "limited.bin";
        boost::intrusive_ptr<IDataOutput> output = DataOutputFile::Create(PathOf(path));
        Write(*output, std::string(c.before, 'a'));
        rlimit saved{};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
        rlimit limited = saved;
        limited.rlim_cur = kLimit;
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
        bool threw = false;
        try {
            Write(*output, std::string(c.failing, 'b'));
        } catch (const IOException& e) {
            threw = true;
            ExpectErrnoFailure(e, EFBIG, "Write");
        }
        ::setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, oldHandler);
        EXPECT_TRUE(threw);
        EXPECT_EQ(fs::file_size(path), kLimit);
        EXPECT_EQ(output->GetPosition(), kLimit);
        // With room again, the next Write lands where the position says.
        Write(*output, "Z");
        EXPECT_EQ(output->GetPosition(), kLimit + 1);
        EXPECT_EQ(output->GetSize(), kLimit + 1);
        const std::string contents = Contents(path);
        ASSERT_EQ(contents.size(), kLimit + 1);
        EXPECT_EQ(contents.back(), 'Z');
    }
}
#endif

TEST_F(FileStreams, RefusedPositionsAndSizesChangeNothing) {
    boost::intrusive_ptr<IDataOutput> output = DataOutputFile::Create(PathOf(temp / "out.bin"));
    Write(*output, "abc");
    // An offset the runtime's signed type cannot hold.
    try {
        output->SetPosition(1ull << 63);
        ADD_FAILURE() << "SetPosition: no exception";
    } catch (const IOException& e) {
        ExpectErrnoFailure(e, EINVAL, "SetPosition");
    }
    try {
        output->SetSize(~0ull);
        ADD_FAILURE() << "SetSize: no exception";
    } catch (const IOException& e) {
        ExpectErrnoFailure(e, EFBIG, "SetSize");
    }
    // Still usable, and nothing was changed by the refused calls.
    EXPECT_EQ(output->GetSize(), 3u);
    output->SetPosition(1);
    Write(*output, "B");
    EXPECT_EQ(Contents(temp / "out.bin"), "aBc");
}

} // namespace
