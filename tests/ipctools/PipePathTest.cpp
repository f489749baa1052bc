// GetPipePath: the public face of the pipe-name rule, for programs that
// reach a pipe without the library.
#include <OrvaneIO/OrvaneIO.h>

#include <OrvanePlatform/PipeSocketPath.h>

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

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
    for (const std::string& name : {std::string(), std::string("plain"), std::string("\\\\.\\pipe\\"),
                                   std::string("\\\\.\\pipe\\caf\xc3\xa9"), std::string("/tmp/socket")})
        EXPECT_EQ(GetPipePath(name), "") << name;
}

TEST(PipePath, NamesEqualUnderCaseFoldingShareAPath) {
    EXPECT_EQ(GetPipePath("\\\\.\\PIPE\\Mixed-Case"), GetPipePath("\\\\.\\pipe\\mixed-case"));
    EXPECT_NE(GetPipePath("\\\\.\\pipe\\a.b"), GetPipePath("\\\\.\\pipe\\a_b"));
}

} // namespace
