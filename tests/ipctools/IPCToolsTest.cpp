#include <OrvaneIO/OrvaneIO.h>

#include "support/ExceptionItems.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#if defined(_WIN32)
#include <OrvanePlatform/Win32.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#endif

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace Orvane;
using namespace Orvane::Core;
namespace fs = std::filesystem;

namespace {

// Version 4, RFC 4122 variant, lower case.
const std::regex kUuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");

// Sets an environment variable (the value in UTF-8) for the life of the
// object, then puts back what was there.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::optional<std::string>& value) : name(name) {
#if defined(_WIN32)
        if (const wchar_t* old = _wgetenv(Wide(name).c_str()))
            previous = fs::path(old).u8string();
#else
        if (const char* old = std::getenv(name))
            previous = old;
#endif
        Set(value);
    }
    ~ScopedEnv() {
        Set(previous);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    void Set(const std::optional<std::string>& value) {
#if defined(_WIN32)
        // Wide, so that a value outside the ANSI code page arrives whole; an
        // empty value removes the variable here: "Empty" is then "Unset".
        _wputenv_s(Wide(name).c_str(), value ? Wide(*value).c_str() : L"");
        _tzset();
#else
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
        ::tzset();
#endif
    }

#if defined(_WIN32)
    static std::wstring Wide(const std::string& utf8) {
        return fs::u8path(utf8).wstring();
    }
#endif

    const char* name;
    std::optional<std::string> previous;
};

// ---- names ---------------------------------------------------------------------

// The variable that names the temporary folder: the Windows runtime's
// _tempnam reads TMP, the POSIX backend TMPDIR.
#if defined(_WIN32)
const char* const kTempVariable = "TMP";
#else
const char* const kTempVariable = "TMPDIR";
#endif

TEST(PipeName, IsThePipePrefixAndALowerCaseVersionFourUuid) {
    const std::string name = GeneratePipeName();
    // 9 characters of prefix and 36 of UUID make 45. The ASSERT stops the test before substr could
    // be given a start beyond the end of a shorter name.
    ASSERT_EQ(name.size(), 45u);
    EXPECT_EQ(name.substr(0, 9), "\\\\.\\pipe\\");
    EXPECT_TRUE(std::regex_match(name.substr(9), kUuid)) << name;
}

TEST(UniqueNames, AreDistinctOverManyCallsAndThreads) {
    std::set<std::string> pipes, temps;
    for (int i = 0; i < 2000; ++i)
        pipes.insert(GeneratePipeName());
    EXPECT_EQ(pipes.size(), 2000u);

    // A thread fills its own inner vector, so no lock is needed. The outer vector keeps its four
    // elements throughout, so the captured references stay valid.
    std::vector<std::vector<std::string>> perThread(4);
    std::vector<std::thread> threads;
    for (auto& names : perThread)
        threads.emplace_back([&names] {
            for (int i = 0; i < 100; ++i)
                names.push_back(GenerateTempFileName());
        });
    for (auto& thread : threads)
        thread.join();
    for (const auto& names : perThread)
        temps.insert(names.begin(), names.end());
    // The set drops duplicates, so 4 x 100 names give 400 entries only if no two are equal, within
    // a thread or across threads.
    EXPECT_EQ(temps.size(), 400u);
}

class TempFileName : public testing::Test {
protected:
    OrvaneTest::TempFolder temp;
};

TEST_F(TempFileName, IsANewPathInTmpdirThatBeginsWithTheUuidAndCreatesNothing) {
    // Declared inside the test, so the variable is restored before the fixture's folder object is
    // destroyed.
    ScopedEnv tmpdir(kTempVariable, temp.Path().string());
    const fs::path name = GenerateTempFileName();
    EXPECT_TRUE(name.is_absolute()) << name;
    EXPECT_EQ(name.parent_path(), temp.Path());
    const std::string file = name.filename().string();
    ASSERT_GE(file.size(), 36u);
    EXPECT_TRUE(std::regex_match(file.substr(0, 36), kUuid)) << file;
    // symlink_status does not follow links, so even a dangling link at this path would count as
    // existing.
    EXPECT_FALSE(fs::exists(fs::symlink_status(name)));
    EXPECT_TRUE(fs::is_empty(temp.Path()));

    // The caller can create the file it names.
    std::ofstream(name) << "x";
    EXPECT_TRUE(fs::is_regular_file(name));
}

// A temporary folder whose name has characters beyond ASCII, inside the
// ANSI code page (1252) and outside it: the name is UTF-8, in that folder,
// and the library's own file streams create and read the file it names.
class TempFileNameInAnyFolder : public TempFileName, public testing::WithParamInterface<const char*> {};

TEST_P(TempFileNameInAnyFolder, IsUtf8AndTheFileStreamsTakeIt) {
    const fs::path folder = temp / GetParam();
    fs::create_directory(folder);
    ScopedEnv tmpdir(kTempVariable, folder.u8string());
    const std::string name = GenerateTempFileName();
    EXPECT_EQ(fs::u8path(name).parent_path(), folder) << name;
    {
        boost::intrusive_ptr<IDataOutput> output = DataOutputFile::Create(name);
        EXPECT_EQ(output->Write(reinterpret_cast<const std::uint8_t*>("x"), 1), 1u);
    }
    EXPECT_TRUE(fs::is_regular_file(fs::u8path(name))) << name;
    boost::intrusive_ptr<IDataInput> input = DataInputFile::Create(name);
    EXPECT_EQ(input->GetSize(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Folders, TempFileNameInAnyFolder, testing::Values("Zürich", "Zürich-日本"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             return info.index == 0 ? std::string("InsideTheAnsiCodePage")
                                                    : std::string("OutsideTheAnsiCodePage");
                         });

struct UnusableTmpdir {
    const char* name;
    // A function rather than a string: the parameters are built before any fixture exists, but
    // some values need the path of that test's folder.
    std::optional<std::string> (*value)(const OrvaneTest::TempFolder&);
};

// Lets GoogleTest show the case's name instead of the raw bytes of the struct.
void PrintTo(const UnusableTmpdir& c, std::ostream* out) {
    *out << c.name;
}

class TempFileNameFallback : public TempFileName, public testing::WithParamInterface<UnusableTmpdir> {};

TEST_P(TempFileNameFallback, UsesTmp) {
    // The value function runs before the variable is set, and in the ARegularFile case it also
    // creates the file that the variable will name.
    ScopedEnv tmpdir(kTempVariable, GetParam().value(temp));
    const fs::path name = GenerateTempFileName();
#if defined(_WIN32)
    // The runtime's own fallbacks (TEMP, the profile, the current folder)
    // differ between Windows and Wine: any existing folder will do, but not
    // the unusable one.
    EXPECT_TRUE(fs::is_directory(name.parent_path())) << name;
    EXPECT_NE(name.parent_path(), temp.Path() / "missing");
    EXPECT_NE(name.parent_path(), temp.Path() / "file");
#else
    EXPECT_EQ(name.parent_path(), fs::path("/tmp"));
#endif
    EXPECT_TRUE(std::regex_match(name.filename().string().substr(0, 36), kUuid)) << name;
    EXPECT_FALSE(fs::exists(fs::symlink_status(name)));
}

// The last lambda takes the test's suffix from the case name, so these names must be unique and
// free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Cases, TempFileNameFallback,
    testing::Values(UnusableTmpdir{"Unset", [](const OrvaneTest::TempFolder&) { return std::optional<std::string>(); }},
                    UnusableTmpdir{"Empty",
                                   [](const OrvaneTest::TempFolder&) { return std::optional<std::string>(""); }},
                    UnusableTmpdir{"Missing",
                                   [](const OrvaneTest::TempFolder& t) {
                                       return std::optional<std::string>((t / "missing").string());
                                   }},
                    UnusableTmpdir{"ARegularFile",
                                   [](const OrvaneTest::TempFolder& t) {
                                       // This path exists but is no folder, so a check for mere
                                       // existence would wrongly accept it.
                                       std::ofstream(t / "file") << "x";
                                       return std::optional<std::string>((t / "file").string());
                                   }}),
    [](const testing::TestParamInfo<UnusableTmpdir>& info) { return std::string(info.param.name); });

// ---- creation dates ---------------------------------------------------------------

// What the file system itself reports as the birth time, or nothing.
#if defined(_WIN32)
// Read through an open handle, another way than the library's by path.
std::optional<std::time_t> BirthTime(const fs::path& path) {
    // FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a folder as well as a file. Asking
    // for attributes alone, with full sharing, avoids clashing with other open handles.
    const HANDLE file = CreateFileW(path.wstring().c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return std::nullopt;
    FILETIME created{};
    const bool known = GetFileTime(file, &created, nullptr, nullptr) != FALSE;
    CloseHandle(file);
    if (!known)
        return std::nullopt;
    // 100-nanosecond ticks since 1601-01-01 UTC.
    const std::uint64_t ticks = (static_cast<std::uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
    // Moves the origin to 1970, where time_t starts, then drops the fraction: 116444736010000000
    // ticks give 1 second.
    return static_cast<std::time_t>((ticks - 116444736000000000ull) / 10000000ull);
}
#else
std::optional<std::time_t> BirthTime(const fs::path& path) {
    struct statx info;
    // statx can succeed on a file system that keeps no birth time. The returned mask tells whether
    // stx_btime was really filled in.
    if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME, &info) != 0 || (info.stx_mask & STATX_BTIME) == 0)
        return std::nullopt;
    return static_cast<std::time_t>(info.stx_btime.tv_sec);
}
#endif

// Under the CreationDate fixture's zone, 0 seconds gives "1970-01-01 00:00:00" with utc set and
// "1970-01-01 05:30:00" without it. The text is 19 characters, well within the buffer.
std::string Format(std::time_t seconds, bool utc) {
    std::tm fields{};
#if defined(_WIN32)
    if (utc)
        gmtime_s(&fields, &seconds);
    else
        localtime_s(&fields, &seconds);
#else
    if (utc)
        gmtime_r(&seconds, &fields);
    else
        localtime_r(&seconds, &fields);
#endif
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &fields);
    return text;
}

// In a POSIX TZ rule a negative offset lies east of UTC, so "IST-5:30" puts local time 5 hours 30
// minutes ahead.
class CreationDate : public testing::Test {
protected:
    OrvaneTest::TempFolder temp;
    // India's zone, half an hour off UTC, so that a local-time slip shows
    // in the minutes. Spelled as a POSIX rule: no time-zone database needed.
    ScopedEnv zone{"TZ", std::string("IST-5:30")};
};

TEST_F(CreationDate, IsTheBirthTimeInUtcWhateverTheTimeZone) {
    // This and the later reading bracket both creations, giving bounds that do not depend on
    // BirthTime.
    const std::time_t before = std::time(nullptr);
    const fs::path file = temp / "created.txt";
    const fs::path folder = temp / "Ünïcødé folder";
    std::ofstream(file) << "x";
    fs::create_directory(folder);
    const std::time_t after = std::time(nullptr);

    for (const fs::path& path : {file, folder}) {
        SCOPED_TRACE(path.string());
        const std::string text = GetFileCreationDateString(ioPath(path));
        const std::optional<std::time_t> birth = BirthTime(path);
        // Without a recorded birth time the library must return an empty string, not substitute
        // another timestamp. The remaining checks would have nothing to compare with.
        if (!birth) {
            EXPECT_EQ(text, "") << "the file system records no birth time";
            continue;
        }
        EXPECT_EQ(text, Format(*birth, true));
        EXPECT_NE(text, Format(*birth, false)) << "the zone should differ from UTC";
        // The fields have fixed width and run from year to second, so comparing the strings
        // compares the times. One second of slack on either side allows for a file system clock
        // slightly out of step with std::time.
        EXPECT_GE(text, Format(before - 1, true));
        EXPECT_LE(text, Format(after + 1, true));
        EXPECT_TRUE(std::regex_match(text, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)"))) << text;
    }
}

TEST_F(CreationDate, IsEmptyForAPathThatNamesNothing) {
    // Both a missing file and an empty path must be answered with an empty string. An exception
    // would fail the test.
    EXPECT_EQ(GetFileCreationDateString(ioPath(temp / "missing")), "");
    EXPECT_EQ(GetFileCreationDateString(ioPath()), "");
}

} // namespace
