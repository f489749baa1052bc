// The POSIX pipe folder as the pipes see it: an unsafe folder is refused
// with a line that says what is wrong and whose it is, and a server leaves
// no files behind, whether its Create failed or it was closed.
#if !defined(_WIN32)

#include "support/ChildProcess.h"
#include "support/PipeTestSupport.h"
#include "support/LogCapture.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <string>
#include <vector>

using namespace Orvane::Core;
using namespace OrvaneTest;

namespace {

// Sets an environment variable (or removes it, given null) while it lives.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const char* value) : name(name) {
        // Read before the change, and copied below, because setenv may invalidate the pointer that
        // getenv returned. hadOld keeps a variable that was empty apart from one that was not set.
        const char* old = std::getenv(name);
        hadOld = old != nullptr;
        if (old)
            oldValue = old;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    // Objects for the same variable may be nested: destroyed in reverse order, each puts back what
    // it found.
    ~ScopedVariable() {
        if (hadOld)
            ::setenv(name, oldValue.c_str(), 1);
        else
            ::unsetenv(name);
    }

private:
    // Kept as a pointer, not copied, so the name has to outlive the object; a string literal does.
    const char* name;
    bool hadOld = false;
    std::string oldValue;
};

// Without XDG_RUNTIME_DIR the folder is TMPDIR/orvane-UID: anyone who can
// write to TMPDIR (/tmp) may have made it first.
class DefaultFolder : public ::testing::Test {
protected:
    DefaultFolder() : runtime("XDG_RUNTIME_DIR", nullptr), tmp("TMPDIR", temp.Path().c_str()) {}

    // Has to equal the path the library works out for itself, since the tests put their own folder
    // there before a pipe is made.
    std::string FolderPath() const { return temp.Path().string() + "/orvane-" + std::to_string(::geteuid()); }

    // Declared before the variables: its path is needed to set TMPDIR, and the environment is
    // restored before the folder is removed.
    TempFolder temp;
    ScopedVariable runtime;
    ScopedVariable tmp;
};

// One way in which the folder can be unacceptable, with the parts of the log line that must
// describe it. A non-null owner also marks a case that needs root.
struct Squat {
    const char* what;
    const char* problem;
    const char* owner; // nullptr: this user
    const char* mode;
    // Builds the bad folder; only the link case uses elsewhere. A failed ASSERT inside returns
    // from this function alone, not from the test.
    std::function<void(const std::string& folder, const std::string& elsewhere)> make;
};

TEST_F(DefaultFolder, AnUnsafeFolderIsRefusedWithItsOwnerAndMode) {
    const Squat squats[] = {
        {"another user's", "it belongs to another user", "uid 65534", "mode 0755",
         [](const std::string& folder, const std::string&) {
             ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
             ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
             ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
         }},
        {"writable by all", "others may write to it", nullptr, "mode 0777",
         [](const std::string& folder, const std::string&) {
             ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
             ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
         }},
        {"a link", "it is a symbolic link", nullptr, "mode 0777",
         [](const std::string& folder, const std::string& elsewhere) {
             ASSERT_EQ(::mkdir(elsewhere.c_str(), 0700), 0);
             ASSERT_EQ(::symlink(elsewhere.c_str(), folder.c_str()), 0);
         }},
    };
    const std::string me = "uid " + std::to_string(::geteuid());
    for (const Squat& squat : squats) {
        SCOPED_TRACE(squat.what);
        if (squat.owner && ::geteuid() != 0) {
            std::cout << "skipped without root: " << squat.what << "\n";
            continue;
        }
        const std::string elsewhere = (temp / "elsewhere").string();
        squat.make(FolderPath(), elsewhere);
        const std::string name = UniquePipeName("squat");
        for (const bool isServer : {true, false}) {
            SCOPED_TRACE(isServer ? "server" : "client");
            LogCapture log;
            EXPECT_THROW(isServer ? (void)DataInputPipe::Create(name, true) : (void)DataOutputPipe::Create(name, false),
                         IOException);
            const auto lines = log.Matching("The pipe folder " + FolderPath() + " is refused: ");
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(lines[0].severity, google::GLOG_ERROR);
            const std::string& text = lines[0].message;
            EXPECT_NE(text.find(squat.problem), std::string::npos) << text;
            EXPECT_NE(text.find("owner "), std::string::npos) << text;
            EXPECT_NE(text.find(squat.owner ? squat.owner : me.c_str()), std::string::npos) << text;
            EXPECT_NE(text.find(squat.mode), std::string::npos) << text;
            EXPECT_NE(text.find("XDG_RUNTIME_DIR"), std::string::npos) << text;
            EXPECT_NE(text.find("TMPDIR"), std::string::npos) << text;
            EXPECT_EQ(log.Matching(std::string("Error 5 while ") + (isServer ? "creating" : "opening")).size(), 1u);
            EXPECT_EQ(GetLastPipeError().code, 5u);
            EXPECT_STREQ(GetLastPipeError().name, "ERROR_ACCESS_DENIED");
        }
        // Nothing was put into the folder.
        EXPECT_TRUE(std::filesystem::is_empty(FolderPath())) << squat.what;
        std::filesystem::remove_all(FolderPath());
        std::filesystem::remove_all(elsewhere);
    }
}

// The way out that the line names: a TMPDIR of one's own.
TEST_F(DefaultFolder, AnotherTmpdirGetsAroundASquattedFolder) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give the folder away";
    ASSERT_EQ(::mkdir(FolderPath().c_str(), 0755), 0);
    ASSERT_EQ(::chown(FolderPath().c_str(), 65534, 65534), 0);
    const std::string name = UniquePipeName("way-out");
    // Shows that the folder really blocks this name, so that the success below can come only from
    // the new TMPDIR.
    EXPECT_THROW(DataInputPipe::Create(name, true), IOException);
    TempFolder own;
    // Hides the fixture's member of the same name and, when it goes, restores the fixture's
    // TMPDIR. Declared after the folder it points to, so the variable is reset first.
    ScopedVariable tmp("TMPDIR", own.Path().c_str());
    // Works in the same process because the folder is looked up anew, not remembered from the
    // failed Create.
    auto server = DataInputPipe::Create(name, true);
    auto client = DataOutputPipe::Create(name, false);
    EXPECT_EQ(WriteText(*client, "out"), 3u);
    EXPECT_EQ(ReadText(*server, 3), "out");
}

// Points XDG_RUNTIME_DIR at a fresh folder, so the files found there come from the test alone.
class ServerFiles : public ::testing::Test {
protected:
    ServerFiles() : runtime("XDG_RUNTIME_DIR", temp.Path().c_str()) {}

    TempFolder temp;
    ScopedVariable runtime;
};

TEST_F(ServerFiles, AFailedCreateLeavesNoLockFile) {
    const std::string name = UniquePipeName("failed-create");
    // Asked for after the fixture has set the variable, which decides the path. The lock file lies
    // beside the socket, with ".lock" added.
    const std::string socket = GetPipePath(name);
    ASSERT_FALSE(socket.empty());
    // Something that is not a socket, and cannot be replaced, in its place.
    ASSERT_EQ(::mkdir((temp.Path().string() + "/orvane").c_str(), 0700), 0);
    // Needs the parent made above. That one has mode 0700, so the folder passes and Create fails
    // on the socket's own path.
    ASSERT_EQ(::mkdir(socket.c_str(), 0700), 0);
    EXPECT_THROW(DataInputPipe::Create(name, true), IOException);
    EXPECT_FALSE(std::filesystem::exists(socket + ".lock"));
    EXPECT_TRUE(std::filesystem::is_directory(socket));
}

// The inode of `path`, not following a link; 0 when there is nothing.
ino_t InodeOf(const std::string& path) {
    struct stat found;
    return ::lstat(path.c_str(), &found) == 0 ? found.st_ino : 0;
}

TEST_F(ServerFiles, ABusyNameKeepsItsServersFilesAndAClosedServerLeavesNone) {
    const std::string name = UniquePipeName("busy");
    const std::string socket = GetPipePath(name);
    {
        auto server = DataInputPipe::Create(name, true);
        const ino_t liveSocket = InodeOf(socket), liveLock = InodeOf(socket + ".lock");
        // The second server fails on the live one's lock, and must leave it.
        EXPECT_THROW(DataOutputPipe::Create(name, true), IOException);
        EXPECT_EQ(GetLastPipeError().code, 231u);
        EXPECT_TRUE(std::filesystem::exists(socket + ".lock"));
        EXPECT_TRUE(std::filesystem::is_socket(socket));
        EXPECT_THROW(DataOutputPipe::Create(name, true), IOException);
        auto client = DataOutputPipe::Create(name, false);
        // Refused by a live server that has its client: its files stay too.
        EXPECT_THROW(DataOutputPipe::Create(name, false), IOException);
        EXPECT_EQ(InodeOf(socket), liveSocket);
        EXPECT_EQ(InodeOf(socket + ".lock"), liveLock);
        EXPECT_EQ(WriteText(*client, "live"), 4u);
        EXPECT_EQ(ReadText(*server, 4), "live");
    }
    EXPECT_FALSE(std::filesystem::exists(socket));
    EXPECT_FALSE(std::filesystem::exists(socket + ".lock"));
}

// A server killed with SIGKILL removes nothing; whoever next meets its
// files and can prove it dead (its lock is free) removes them.
class KilledServer : public ServerFiles {
protected:
    // Starts a server of `name` in a child and kills it once it exists.
    void KillAServerOf(const std::string& name) {
        ChildProcess::Options options;
        options.pipeStdout = true;
        ChildProcess child(PipePeerPath(), {"serve-and-hang", name}, options);
        child.ReadStdoutToEnd(std::chrono::seconds(Soon));
        child.Kill();
        ASSERT_EQ(child.Wait(std::chrono::seconds(Soon)), -1);
        const std::string socket = GetPipePath(name);
        ASSERT_TRUE(std::filesystem::is_socket(socket));
        ASSERT_TRUE(std::filesystem::exists(socket + ".lock"));
    }
};

// Whether both of its files are left or (its lock file removed by hand) only
// the socket.
TEST_F(KilledServer, TheNextServerOfTheNameStartsOnFilesOfItsOwn) {
    for (const bool lockLeft : {true, false}) {
        SCOPED_TRACE(lockLeft ? "both files left" : "the socket alone left");
        const std::string name = UniquePipeName("killed-server");
        KillAServerOf(name);
        const std::string socket = GetPipePath(name);
        if (!lockLeft) {
            ASSERT_EQ(::unlink((socket + ".lock").c_str()), 0);
        }
        // Held open, the dead server's files tell whether they were unlinked
        // (a new file could get the same inode number once they are gone).
        std::vector<int> dead = {::open(socket.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC)};
        if (lockLeft)
            dead.push_back(::open((socket + ".lock").c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        auto server = DataInputPipe::Create(name, true);
        for (const int fd : dead) {
            ASSERT_GE(fd, 0);
            struct stat found;
            ASSERT_EQ(::fstat(fd, &found), 0);
            EXPECT_EQ(found.st_nlink, 0u);
            ::close(fd);
        }
        auto client = DataOutputPipe::Create(name, false);
        EXPECT_EQ(WriteText(*client, "new"), 3u);
        EXPECT_EQ(ReadText(*server, 3), "new");
    }
}

TEST_F(KilledServer, AClientThatFindsItsSocketRemovesItsFiles) {
    const std::string name = UniquePipeName("killed-client");
    KillAServerOf(name);
    EXPECT_THROW(DataOutputPipe::Create(name, false), IOException);
    EXPECT_EQ(GetLastPipeError().code, 2u);
    EXPECT_FALSE(std::filesystem::exists(GetPipePath(name)));
    EXPECT_FALSE(std::filesystem::exists(GetPipePath(name) + ".lock"));
}

// What someone planted in place of a dead server's file is neither followed
// nor, for the lock file, removed; the file it points to is untouched.
// A FIFO put in place of the lock file, which no writer ever opens, must
// not hold a client up in its open: the client is turned away at once.
TEST_F(KilledServer, APlantedFifoDoesNotHoldUpAClient) {
    const std::string name = UniquePipeName("planted-fifo");
    KillAServerOf(name);
    const std::string lock = GetPipePath(name) + ".lock";
    ASSERT_EQ(::unlink(lock.c_str()), 0);
    ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0);
    auto opened = std::async(std::launch::async, [&] {
        try {
            DataOutputPipe::Create(name, false);
        } catch (const IOException&) {
            return true;
        }
        return false;
    });
    const bool inTime = opened.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    EXPECT_TRUE(inTime) << "the client still waits in the FIFO's open";
    // A writer, kept until the client is done, lets one that waits go on.
    const int writer = inTime ? -1 : ::open(lock.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    EXPECT_TRUE(opened.get());
    if (writer >= 0)
        ::close(writer);
    std::filesystem::remove(lock);
    std::filesystem::remove(GetPipePath(name));
}

TEST_F(KilledServer, APlantedLinkIsNotFollowed) {
    const std::string victim = (temp / "victim").string();
    const std::string kept = "not a lock file";
    for (const bool lockIsLink : {true, false}) {
        SCOPED_TRACE(lockIsLink ? "the lock file a link" : "the socket a link");
        std::ofstream(victim) << kept;
        const std::string name = UniquePipeName("planted");
        const std::string socket = GetPipePath(name);
        KillAServerOf(name);
        const std::string planted = lockIsLink ? socket + ".lock" : socket;
        ASSERT_EQ(::unlink(planted.c_str()), 0);
        ASSERT_EQ(::symlink(victim.c_str(), planted.c_str()), 0);
        EXPECT_THROW(DataOutputPipe::Create(name, false), IOException);
        if (lockIsLink) {
            EXPECT_THROW(DataInputPipe::Create(name, true), IOException);
            EXPECT_TRUE(std::filesystem::is_symlink(planted));
        } else {
            // The dead server's lock is free: its files go, the link itself
            // with them, and a new server starts.
            auto server = DataInputPipe::Create(name, true);
            EXPECT_TRUE(std::filesystem::is_socket(std::filesystem::symlink_status(socket)));
        }
        std::ifstream read(victim);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(read), {}), kept);
        std::filesystem::remove(planted);
        std::filesystem::remove(socket);
    }
}

} // namespace

#endif
