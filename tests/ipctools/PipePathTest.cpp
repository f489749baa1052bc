// GetPipePath: the public face of the pipe-name rule, for programs that
// reach a pipe without the library.
#include <OrvaneIO/OrvaneIO.h>

#include <OrvanePlatform/PipeSocketPath.h>

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cctype>
#include <string>

using namespace Orvane::Core;

namespace {

#ifndef _WIN32
std::string TestPipeName(const char* what) {
    return std::string("\\\\.\\pipe\\orvane-pipepath-") + what + "-" + std::to_string(getpid());
}

bool IsSocket(const std::string& path) {
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

TEST(PipePath, IsTheSocketAServerEndListensOnWhileItLives) {
    const std::string name = TestPipeName("live");
    const std::string path = GetPipePath(name);
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(path, Orvane::Platform::PipeSocketPath(name));
    EXPECT_FALSE(IsSocket(path));
    {
        auto server = DataInputPipe::Create(name, true);
        EXPECT_TRUE(IsSocket(path));
    }
    EXPECT_FALSE(IsSocket(path));
}
#endif

TEST(PipePath, NamesThatAreNotPipeNamesHaveNoPath) {
    for (const std::string& name :
         {std::string(), std::string("plain"), std::string("\\\\.\\pipe\\"), std::string("/tmp/socket")})
        EXPECT_EQ(GetPipePath(name), "") << name;
    const std::string nonAscii = "\\\\.\\pipe\\caf\xc3\xa9";
#if defined(_WIN32)
    // Windows takes any character but a backslash in a pipe name, and the
    // path is the name itself.
    EXPECT_EQ(GetPipePath(nonAscii), nonAscii);
#else
    // Socket file names are made from ASCII names only.
    EXPECT_EQ(GetPipePath(nonAscii), "");
#endif
}

// A name read as UTF-8 has a path when it is UTF-8: on POSIX the socket
// whose name spells out its bytes, on Windows the name itself.
TEST(PipePath, AUtf8NameHasAPathWhenItIsUtf8) {
    const std::string name = "\\\\.\\pipe\\caf\xc3\xa9";
    const std::string path = GetPipePath(PipeName::Utf8(name));
#if defined(_WIN32)
    EXPECT_EQ(path, name);
#else
    ASSERT_NE(path, "");
    EXPECT_EQ(path, Orvane::Platform::PipeSocketPath(name, Orvane::Platform::NameEncoding::Utf8));
    const std::string file = path.substr(path.rfind('/') + 1);
    EXPECT_TRUE(file == "caf_c3_a9" || file[0] == '~') << file;
#endif
    EXPECT_EQ(GetPipePath(PipeName::Utf8("\\\\.\\pipe\\caf\xe9")), "");
    EXPECT_EQ(GetPipePath(PipeName{"\\\\.\\pipe\\plain"}), GetPipePath("\\\\.\\pipe\\plain"));
}

TEST(PipePath, NamesEqualUnderCaseFoldingShareAPath) {
    const std::string upper = GetPipePath("\\\\.\\PIPE\\Mixed-Case");
    const std::string lower = GetPipePath("\\\\.\\pipe\\mixed-case");
#if defined(_WIN32)
    // The path is the name as given; the system folds the case itself when
    // it looks the pipe up, so a client of either spelling reaches the server.
    EXPECT_EQ(upper, "\\\\.\\PIPE\\Mixed-Case");
    EXPECT_EQ(lower, "\\\\.\\pipe\\mixed-case");
    const std::string name = GeneratePipeName();
    std::string shouted = name;
    for (char& c : shouted)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    ASSERT_NE(shouted, name);
    auto server = DataInputPipe::Create(GetPipePath(shouted), true);
    EXPECT_NO_THROW(DataOutputPipe::Create(GetPipePath(name), false));
#else
    EXPECT_EQ(upper, lower);
#endif
    EXPECT_NE(GetPipePath("\\\\.\\pipe\\a.b"), GetPipePath("\\\\.\\pipe\\a_b"));
}

} // namespace
