// The mapping from pipe names to socket paths, and the private folder checks.
#include <sys/stat.h>
#include <sys/un.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <filesystem>
#include <set>

#include "OrvanePlatform/PipeSocketPath.h"
#include "Sha256.h"
#include "TestSupport.h"

using namespace PlatformTest;
using Orvane::Platform::NameEncoding;
using Orvane::Platform::PipeOpened;
using Orvane::Platform::PipeSocketPath;

namespace {

// The folder that the XDG_RUNTIME_DIR set by the fixture below must lead to. Its length of 21
// characters also enters the size sums of the hashing test.
const std::string kFolder = "/run/user/4242/orvane";

// Compares returned strings only: none of these tests creates /run/user/4242 or a pipe, so the
// mapping is checked apart from the folder checks further down.
class PipeNamesTest : public ::testing::Test {
protected:
    void SetUp() override { ::setenv("XDG_RUNTIME_DIR", "/run/user/4242", 1); }
    void TearDown() override { ::unsetenv("XDG_RUNTIME_DIR"); }
};

// The part after the last slash. Without a slash, npos + 1 wraps to 0 and the whole string comes
// back, so an empty path gives an empty file name.
std::string FileOf(const std::string& path) {
    return path.substr(path.rfind('/') + 1);
}

TEST_F(PipeNamesTest, SpellsOutNamesInsideTheFolder) {
    struct Case {
        std::string name;
        std::string file;
    };
    // The prefix matches in either case and letters are lowered. Letters, digits and '-' stay,
    // while the other bytes shown here become '_' and two hex digits: '.' is 0x2e, so "a.b" gives
    // "a_2eb". '_' must be escaped itself, or the name "_2e" would meet the name "."; '~' is
    // escaped because it marks hashed names.
    const Case cases[] = {
        {"\\\\.\\pipe\\0f3a9c1e-77b2-4c1d-9e0a-5b6c7d8e9f00", "0f3a9c1e-77b2-4c1d-9e0a-5b6c7d8e9f00"},
        {"\\\\.\\PIPE\\abc", "abc"},
        {"\\\\.\\Pipe\\ABC", "abc"},
        {"\\\\.\\pipe\\a.b", "a_2eb"},
        {"\\\\.\\pipe\\..\\x", "_2e_2e_5cx"},
        {"\\\\.\\pipe\\..", "_2e_2e"},
        {"\\\\.\\pipe\\a/b", "a_2fb"},
        {"\\\\.\\pipe\\/etc/passwd", "_2fetc_2fpasswd"},
        {"\\\\.\\pipe\\_", "_5f"},
        {"\\\\.\\pipe\\~", "_7e"},
        {"\\\\.\\pipe\\a b\t", "a_20b_09"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PipeSocketPath(c.name), kFolder + "/" + c.file);
    }
}

TEST_F(PipeNamesTest, RefusesWhatIsNotAPipeName) {
    // The prefix has 9 characters, so this name has 257, one more than the 256 accepted at the end
    // of the test.
    const std::string tooLong = "\\\\.\\pipe\\" + std::string(248, 'x');
    // The two names with a zero byte need their explicit lengths, 9 + 3 and 9 + 1. Built from a
    // plain literal they would end at the zero, and the first would become the valid name "a".
    const std::string invalid[] = {
        "",
        "\\\\.\\pipe\\",
        "\\\\.\\pipe",
        "\\\\.\\pip\\x",
        "//./pipe/x",
        "\\\\?\\pipe\\x",
        "\\\\server\\pipe\\x",
        "pipe\\x",
        "x",
        std::string("\\\\.\\pipe\\a\0b", 12),
        std::string("\\\\.\\pipe\\\0", 10),
        "\\\\.\\pipe\\caf\xc3\xa9",
        tooLong,
    };
    for (const std::string& name : invalid) {
        SCOPED_TRACE(name);
        // Cleared on each round, so that the error of the previous name cannot satisfy the check
        // for this one.
        SetLastError(0);
        EXPECT_EQ(PipeSocketPath(name), "");
        EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
    }
    // The longest name Windows allows still maps.
    EXPECT_NE(PipeSocketPath(tooLong.substr(0, 256)), "");
}

TEST_F(PipeNamesTest, NamesEqualUnderCaseShareOneSocketAndOthersNever) {
    EXPECT_EQ(PipeSocketPath("\\\\.\\pipe\\Some-Name_1"), PipeSocketPath("\\\\.\\PiPe\\sOME-nAME_1"));

    // Names that a careless escape would merge.
    const std::string names[] = {"_2e",
                                 ".",
                                 "_",
                                 "_5f",
                                 "a_",
                                 "a__",
                                 "A.",
                                 "a.",
                                 "~",
                                 "-",
                                 "--",
                                 "\\",
                                 "/",
                                 "%2f",
                                 std::string(200, 'a'),
                                 std::string(199, 'a') + "b",
                                 std::string(60, '.'),
                                 std::string(61, '.')};
    // A set keeps equal paths once, so two names that merge show up as a missing element.
    std::set<std::string> paths;
    for (const std::string& x : names) {
        std::string path = PipeSocketPath("\\\\.\\pipe\\" + x);
        ASSERT_NE(path, "") << x;
        // rfind from position 0 can match only at the start, which makes this a prefix test.
        EXPECT_EQ(path.rfind(kFolder + "/", 0), 0u) << path;
        std::string file = FileOf(path);
        EXPECT_EQ(file.find('/'), std::string::npos);
        EXPECT_EQ(file.find(".."), std::string::npos);
        EXPECT_NE(file[0], '.');
        // Strictly less, because the terminating zero must fit into sun_path as well.
        EXPECT_LT(path.size(), sizeof(sockaddr_un::sun_path));
        paths.insert(path);
    }
    // "A." and "a." are one name; everything else is distinct.
    EXPECT_EQ(paths.size(), std::size(names) - 1);
}

TEST_F(PipeNamesTest, HashesNamesTooLongForASocketAddress) {
    const std::string x(200, 'q');
    std::string path = PipeSocketPath("\\\\.\\pipe\\" + x);
    // The digest is taken over the name without its pipe prefix. Lowering comes before hashing, or
    // the 'Q' spelling below would get another socket.
    EXPECT_EQ(FileOf(path), "~" + Orvane::Platform::Sha256Hex(x));
    EXPECT_EQ(path, PipeSocketPath("\\\\.\\pipe\\" + std::string(200, 'Q')));
    EXPECT_NE(path, PipeSocketPath("\\\\.\\pipe\\" + std::string(199, 'q') + "r"));
    // A name whose spelled-out form just fits is not hashed.
    const size_t room = sizeof(sockaddr_un::sun_path) - 1 - kFolder.size() - 1;
    // With Linux's 108 bytes of sun_path, room is 108 - 1 - 21 - 1 = 85, the ones being the final
    // zero and the slash. So 85 letters are spelled out and 86 are hashed.
    EXPECT_EQ(FileOf(PipeSocketPath("\\\\.\\pipe\\" + std::string(room, 'z'))), std::string(room, 'z'));
    EXPECT_EQ(FileOf(PipeSocketPath("\\\\.\\pipe\\" + std::string(room + 1, 'z')))[0], '~');
}

// A UTF-8 name keeps every byte: those above 0x7f are spelled out like any
// other and never folded, so nothing but the folder's own characters reach
// the file name, control characters and direction marks included.
TEST_F(PipeNamesTest, SpellsOutTheBytesOfUtf8Names) {
    struct Case {
        std::string x;
        std::string file;
    };
    const Case cases[] = {
        {"caf\xC3\xA9", "caf_c3_a9"},
        {"Caf\xC3\x89", "caf_c3_89"}, // É stays upper case
        {"\xE6\x97\xA5\xE6\x9C\xAC", "_e6_97_a5_e6_9c_ac"},
        {"\xF0\x9F\x98\x80", "_f0_9f_98_80"},  // beyond U+FFFF
        {"\xC2\x85", "_c2_85"},                // a C1 control
        {"a\xE2\x80\xAE/b", "a_e2_80_ae_2fb"}, // right-to-left override
        {"..\xC2\xA0", "_2e_2e_c2_a0"},
        {"plain-ascii", "plain-ascii"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x);
        EXPECT_EQ(PipeSocketPath("\\\\.\\pipe\\" + c.x, NameEncoding::Utf8), kFolder + "/" + c.file);
    }
    // An ASCII name is the same pipe either way.
    EXPECT_EQ(PipeSocketPath("\\\\.\\PIPE\\Some.Name", NameEncoding::Utf8), PipeSocketPath("\\\\.\\pipe\\some.name"));
}

// What is not UTF-8 has no socket; nor has a name longer than a wide name
// on Windows may be, counted in UTF-16 units.
TEST_F(PipeNamesTest, RefusesUtf8NamesThatAreNotUtf8OrTooLong) {
    const std::string prefix = "\\\\.\\pipe\\";
    const std::string smile = "\xF0\x9F\x98\x80"; // two UTF-16 units
    const std::string e = "\xC3\xA9";             // one
    const struct {
        const char* what;
        std::string x;
    } refused[] = {
        {"a byte of Latin-1", "caf\xE9"},
        {"a lone continuation byte", "a\x80"},
        {"a sequence cut short", "caf\xC3"},
        {"a sequence cut by ASCII", "\xE6\x97x"},
        {"an overlong slash", "\xC0\xAF"},
        {"an overlong NUL", "\xC0\x80"},
        {"an overlong three-byte form", "\xE0\x80\xAF"},
        {"an overlong four-byte form", "\xF0\x80\x80\xAF"},
        {"a high surrogate", "\xED\xA0\x80"},
        {"a low surrogate", "\xED\xBF\xBF"},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80"},
        {"a lead byte no code point has", "\xF5\x80\x80\x80"},
        {"0xFF", "\xFF"},
        {"a NUL", std::string("a\0b", 3)},
        {"nothing", ""},
        {"257 UTF-16 units", std::string(246, 'x') + smile},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.what);
        SetLastError(0);
        EXPECT_EQ(PipeSocketPath(prefix + c.x, NameEncoding::Utf8), "");
        EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
    }
    // The longest ones: 256 units, however many bytes (hashed, being long).
    std::string accents;
    for (int i = 0; i < 247; ++i)
        accents += e;
    for (const std::string& x : {std::string(245, 'x') + smile, accents}) {
        const std::string path = PipeSocketPath(prefix + x, NameEncoding::Utf8);
        EXPECT_EQ(FileOf(path)[0], '~') << x.size() << " bytes";
    }
}

// Names that differ only in their bytes beyond ASCII, the case of such a
// letter included, have sockets of their own; so have the two forms of a
// character (one code point, or a letter and a combining mark).
TEST_F(PipeNamesTest, Utf8NamesThatDifferBeyondAsciiNeverShareASocket) {
    const std::string names[] = {
        "caf\xC3\xA9",
        "caf\xC3\xA8",
        "caf\xC3\x89",
        "cafe\xCC\x81",
        "cafe",
        "caf_c3_a9",
        "caf_C3_A9",
        "\xE6\x97\xA5",
        "\xE6\x97\xA6",
        std::string(120, 'x') + "\xC3\xA9",
        std::string(120, 'x') + "\xC3\xA8",
    };
    std::set<std::string> paths;
    for (const std::string& x : names) {
        const std::string path = PipeSocketPath("\\\\.\\pipe\\" + x, NameEncoding::Utf8);
        ASSERT_NE(path, "") << x;
        EXPECT_EQ(path.rfind(kFolder + "/", 0), 0u) << path;
        paths.insert(path);
    }
    // "caf_c3_a9" and "caf_C3_A9" are one name; everything else is distinct.
    EXPECT_EQ(paths.size(), std::size(names) - 1);
}

TEST_F(PipeNamesTest, Sha256MatchesKnownDigests) {
    EXPECT_EQ(Orvane::Platform::Sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(Orvane::Platform::Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // These 56 bytes plus the padding byte and the 8-byte length make 65, so the padding spills
    // into a second 64-byte block, which the shorter inputs never reach.
    EXPECT_EQ(Orvane::Platform::Sha256Hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

TEST_F(PipeNamesTest, FolderFollowsTheEnvironment) {
    const std::string uid = std::to_string(::geteuid());
    ::unsetenv("XDG_RUNTIME_DIR");
    ::setenv("TMPDIR", "/var/tmp/", 1);
    EXPECT_EQ(PipeSocketPath("\\\\.\\pipe\\x"), "/var/tmp/orvane-" + uid + "/x");
    ::unsetenv("TMPDIR");
    EXPECT_EQ(PipeSocketPath("\\\\.\\pipe\\x"), "/tmp/orvane-" + uid + "/x");
    // Relative paths are not trusted as folders.
    ::setenv("XDG_RUNTIME_DIR", "relative/dir", 1);
    EXPECT_EQ(PipeSocketPath("\\\\.\\pipe\\x"), "/tmp/orvane-" + uid + "/x");
}

// A folder too deep for a socket address still has its sockets, reached
// through its descriptor: the path given is the real one, with the name
// hashed as anywhere the spelled-out path would not fit. Only a path longer
// than a system call takes (the lock file's, the longer) leaves no room.
TEST_F(PipeNamesTest, ADeepFolderGetsHashedNamesUpToThePathLimit) {
    const std::string hashed = "/~" + Orvane::Platform::Sha256Hex("x");
    const size_t longest = PATH_MAX - 1 - std::strlen("/orvane") - hashed.size() - std::strlen(".lock");
    for (const size_t length : {size_t{100}, size_t{200}, longest}) {
        SCOPED_TRACE(length);
        const std::string runtime = "/" + std::string(length - 1, 'd');
        ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        for (const char* name : {"\\\\.\\pipe\\x", "\\\\.\\pipe\\X"}) {
            const std::string path = PipeSocketPath(name);
            EXPECT_EQ(path.rfind(runtime, 0), 0u) << path.size() << " characters";
            EXPECT_EQ(path.substr(std::min(runtime.size(), path.size())), "/orvane" + hashed);
        }
    }
    ::setenv("XDG_RUNTIME_DIR", ("/" + std::string(longest, 'd')).c_str(), 1);
    SetLastError(0);
    EXPECT_EQ(PipeSocketPath("\\\\.\\pipe\\x"), "");
    EXPECT_EQ(GetLastError(), ERROR_FILENAME_EXCED_RANGE);
}

// The folder's safety checks, through the opens of both ends.
class PrivateFolderTest : public RuntimeDirFixture {
protected:
    static PipeOpened OpenServer(const std::string& name) {
        return PipeChannel::OpenServer(name, PipeDirection::Duplex, 4096);
    }

    // Refused for its folder: ERROR_ACCESS_DENIED, with a text for the log
    // that says what is wrong with the folder.
    static void ExpectRefused(const PipeOpened& opened, const char* problem) {
        EXPECT_FALSE(opened.channel);
        EXPECT_EQ(opened.error, ERROR_ACCESS_DENIED);
        EXPECT_NE(opened.refusal.find(problem), std::string::npos) << opened.refusal;
    }
};

TEST_F(PrivateFolderTest, CreatesTheFolderPrivate) {
    const PipeOpened server = OpenServer(UniquePipeName("folder"));
    ASSERT_TRUE(server.channel) << server.error;
    EXPECT_EQ(server.refusal, "");
    struct stat info;
    ASSERT_EQ(::lstat(PipeFolderPath().c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(server.channel->Close(), 0u);
}

TEST_F(PrivateFolderTest, RefusesASymbolicLinkAndCreatesNothing) {
    const std::string target = runtimeDir_ + "/elsewhere";
    ASSERT_EQ(::mkdir(target.c_str(), 0700), 0);
    ASSERT_EQ(::symlink(target.c_str(), PipeFolderPath().c_str()), 0);
    const std::string name = UniquePipeName("link");
    ExpectRefused(OpenServer(name), "it is a symbolic link");
    EXPECT_TRUE(std::filesystem::is_empty(target));
    ExpectRefused(PipeChannel::OpenClient(name, PipeDirection::Inbound), "it is a symbolic link");
}

TEST_F(PrivateFolderTest, RefusesAFolderOthersCanWrite) {
    for (mode_t mode : {0777, 0720, 0702}) {
        SCOPED_TRACE(mode);
        ASSERT_EQ(::mkdir(PipeFolderPath().c_str(), 0700), 0);
        ASSERT_EQ(::chmod(PipeFolderPath().c_str(), mode), 0);
        ExpectRefused(OpenServer(UniquePipeName("mode")), "others may write to it");
        EXPECT_TRUE(std::filesystem::is_empty(PipeFolderPath()));
        ASSERT_EQ(::rmdir(PipeFolderPath().c_str()), 0);
    }
}

TEST_F(PrivateFolderTest, RefusesAFolderOfAnotherUser) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give the folder away";
    ASSERT_EQ(::mkdir(PipeFolderPath().c_str(), 0700), 0);
    ASSERT_EQ(::chown(PipeFolderPath().c_str(), 65534, 65534), 0);
    ExpectRefused(OpenServer(UniquePipeName("owner")), "it belongs to another user");
    EXPECT_TRUE(std::filesystem::is_empty(PipeFolderPath()));
}

// Failures that need no text to say what to do carry their code alone.
TEST_F(PrivateFolderTest, OtherFailuresCarryTheirCodeWithoutRefusal) {
    const std::string busy = UniquePipeName("busy");
    const PipeOpened first = OpenServer(busy);
    ASSERT_TRUE(first.channel);
    const struct {
        const char* what;
        PipeOpened opened;
        DWORD error;
    } cases[] = {
        {"a second server", OpenServer(busy), ERROR_PIPE_BUSY},
        {"a client of no server", PipeChannel::OpenClient(UniquePipeName("none"), PipeDirection::Duplex),
         ERROR_FILE_NOT_FOUND},
        {"a name that is no pipe's", OpenServer("pipe"), ERROR_INVALID_NAME},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(c.opened.channel);
        EXPECT_EQ(c.opened.error, c.error);
        EXPECT_EQ(c.opened.refusal, "");
    }
    ::setenv("XDG_RUNTIME_DIR", (runtimeDir_ + "/missing").c_str(), 1);
    const PipeOpened missing = OpenServer(UniquePipeName("missing"));
    EXPECT_EQ(missing.error, ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(missing.refusal, "");
}

} // namespace
