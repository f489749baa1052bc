// A client end talks only to a server of its own user: another user who
// serves in a folder planted or swapped in for ours, or who listens on a
// socket inside it, is refused (ERROR_ACCESS_DENIED), never connected.
//
// The other user is this program itself, started under
// setpriv --reuid=65534 --regid=65534 --clear-groups with ORVANE_TEST_ATTACK
// naming what to do; it then never reaches the tests.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <OrvaneIO/OrvaneIO.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "OrvanePlatform/PipeSocketPath.h"
#include "TestSupport.h"
#include "support/LogCapture.h"

using namespace PlatformTest;

namespace {

constexpr uid_t kOther = 65534;

int ListenAt(const std::string& path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0)
        return -1;
    return fd;
}

// Takes every waiting client and tells it who is speaking.
void Serve(int listener) {
    for (;;) {
        int client = ::accept(listener, nullptr, nullptr);
        if (client < 0)
            return;
        ::send(client, "evil", 4, MSG_NOSIGNAL);
        ::close(client);
    }
}

// The attacker's side; the modes are:
//   listen:FD            listen on the inherited, bound socket FD and serve
//   swap:PARENT:FILE     serve PARENT/planted/FILE and keep exchanging the
//                        folders PARENT/planted and PARENT/orvane-0
int Attack(const std::string& how) {
    if (how.rfind("listen:", 0) == 0) {
        int fd = std::atoi(how.c_str() + 7);
        if (::listen(fd, 16) != 0)
            return 10;
        for (;;) {
            pollfd ready{fd, POLLIN, 0};
            ::poll(&ready, 1, -1);
            Serve(fd);
        }
    }
    if (how.rfind("swap:", 0) == 0) {
        const std::string rest = how.substr(5);
        const std::string parent = rest.substr(0, rest.find(':'));
        const std::string file = rest.substr(rest.find(':') + 1);
        const std::string planted = parent + "/planted";
        const std::string ours = parent + "/orvane-" + std::to_string(0);
        if (::mkdir(planted.c_str(), 0700) != 0)
            return 11;
        int listener = ListenAt(planted + "/" + file);
        if (listener < 0)
            return 12;
        // Tells the test that the swapping has begun.
        if (::close(::open((parent + "/started").c_str(), O_CREAT | O_WRONLY, 0600)) != 0)
            return 13;
        for (;;) {
            ::renameat2(AT_FDCWD, planted.c_str(), AT_FDCWD, ours.c_str(), RENAME_EXCHANGE);
            Serve(listener);
        }
    }
    return 14;
}

const int attackerRan = [] {
    if (const char* how = std::getenv("ORVANE_TEST_ATTACK"))
        ::_exit(Attack(how));
    return 0;
}();

// This program, started as the other user; killed and reaped at the end.
class Attacker {
public:
    explicit Attacker(const std::string& how, int keepFd = -1) {
        // setpriv's own /proc/self/exe would be setpriv.
        std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
        pid_ = ::fork();
        if (pid_ == 0) {
            if (keepFd >= 0)
                ::fcntl(keepFd, F_SETFD, 0);
            std::string variable = "ORVANE_TEST_ATTACK=" + how;
            char* environment[] = {&variable[0], nullptr};
            char uid[] = "--reuid=65534", gid[] = "--regid=65534", groups[] = "--clear-groups";
            char setpriv[] = "setpriv";
            char* arguments[] = {setpriv, uid, gid, groups, &self[0], nullptr};
            ::execve("/usr/bin/setpriv", arguments, environment);
            ::_exit(127);
        }
    }
    ~Attacker() {
        if (pid_ > 0)
            ::kill(pid_, SIGKILL);
        WaitChild(pid_);
    }
    bool Running() { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }

private:
    pid_t pid_ = -1;
};

End OpenClient(const std::string& name) {
    return Open(name, false, PipeDirection::Duplex);
}

class PeerCredentialTest : public RuntimeDirFixture {
protected:
    void SetUp() override {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root to act as another user";
        RuntimeDirFixture::SetUp();
    }
};

// Another user listens on a socket in our own folder (bound there for it):
// the connection would succeed, and only the server's credentials tell.
TEST_F(PeerCredentialTest, AServerOfAnotherUserIsRefused) {
    const std::string name = UniquePipeName("peer");
    ASSERT_EQ(::mkdir(PipeFolderPath().c_str(), 0700), 0);
    const std::string path = Orvane::Platform::PipeSocketPath(name);
    int bound = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    ASSERT_EQ(::bind(bound, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    Attacker attacker("listen:" + std::to_string(bound), bound);
    ::close(bound);
    // Listening is what the other user does; until then connecting is refused.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    End client;
    DWORD error = ERROR_FILE_NOT_FOUND;
    while (error == ERROR_FILE_NOT_FOUND && std::chrono::steady_clock::now() < deadline && attacker.Running()) {
        SetLastError(0);
        client = OpenClient(name);
        error = !client ? GetLastError() : ERROR_SUCCESS;
        if (error == ERROR_FILE_NOT_FOUND)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_FALSE(client) << "a server of another user was accepted";
    if (client)
        Close(client);
    EXPECT_EQ(error, ERROR_ACCESS_DENIED);

    // Through the library: a failed open, with the reason logged.
    OrvaneTest::LogCapture log;
    EXPECT_THROW(Orvane::Core::DataInputPipe::Create(name, false), Orvane::Core::IOException);
    const auto refusal = log.Matching("is refused: its server runs as ");
    ASSERT_EQ(refusal.size(), 1u);
    EXPECT_NE(refusal[0].message.find("uid 65534"), std::string::npos) << refusal[0].message;
    EXPECT_EQ(log.Matching("Error 5 while opening the pipe " + name + ".").size(), 1u);
}

// The pipe folder lives in a parent anyone may write to and that has no
// sticky bit (a shared TMPDIR), so another user can keep exchanging our
// folder with one of its own in which it serves the name. Checking the
// folder and then connecting by its path would reach that server whenever
// the exchange falls between the two steps.
class SwappedFolderTest : public PeerCredentialTest {
protected:
    void SetUp() override {
        PeerCredentialTest::SetUp();
        if (IsSkipped())
            return;
        // The other user must get through to the shared folder.
        ASSERT_EQ(::chmod(runtimeDir_.c_str(), 0711), 0);
        shared_ = runtimeDir_ + "/shared";
        ASSERT_EQ(::mkdir(shared_.c_str(), 0777), 0);
        ASSERT_EQ(::chmod(shared_.c_str(), 0777), 0);
        const char* old = std::getenv("TMPDIR");
        if (old)
            oldTmp_ = old;
        hadTmp_ = old != nullptr;
        ::unsetenv("XDG_RUNTIME_DIR");
        ::setenv("TMPDIR", shared_.c_str(), 1);
    }
    void TearDown() override {
        if (hadTmp_)
            ::setenv("TMPDIR", oldTmp_.c_str(), 1);
        else
            ::unsetenv("TMPDIR");
        PeerCredentialTest::TearDown();
    }

    std::string shared_;
    std::string oldTmp_;
    bool hadTmp_ = false;

    // Our folder, and the other user's started exchanging it with its own.
    void StartAttack(const std::string& name) {
        const std::string path = Orvane::Platform::PipeSocketPath(name);
        ASSERT_EQ(path.rfind(shared_ + "/orvane-0/", 0), 0u) << path;
        ASSERT_EQ(::mkdir((shared_ + "/orvane-0").c_str(), 0700), 0);
        file_ = path.substr(path.rfind('/') + 1);
        attacker_ = std::make_unique<Attacker>("swap:" + shared_ + ":" + file_);
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!std::filesystem::exists(shared_ + "/started") && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_TRUE(std::filesystem::exists(shared_ + "/started")) << "the other user did not start";
    }

    std::string file_;
    std::unique_ptr<Attacker> attacker_;
};

TEST_F(SwappedFolderTest, TheOtherUsersServerIsNeverReached) {
    const std::string name = UniquePipeName("swap");
    ASSERT_NO_FATAL_FAILURE(StartAttack(name));

    int accepted = 0, refused = 0, missing = 0;
    for (int attempt = 0; attempt < 3000; ++attempt) {
        SetLastError(0);
        End client = OpenClient(name);
        if (client) {
            ++accepted;
            Close(client);
        } else if (GetLastError() == ERROR_ACCESS_DENIED) {
            ++refused;
        } else if (GetLastError() == ERROR_FILE_NOT_FOUND) {
            ++missing;
        }
    }
    EXPECT_TRUE(attacker_->Running());
    EXPECT_EQ(accepted, 0) << "the other user's server was reached " << accepted << " times";
    // Both folders were met, so the exchange was going on throughout.
    EXPECT_GT(refused, 0);
    EXPECT_GT(missing, 0);
}

// A server that checked our folder and then bound by its path would put its
// socket into the other user's folder, for that user to take away.
TEST_F(SwappedFolderTest, AServerNeverBindsInTheOtherUsersFolder) {
    const std::string name = UniquePipeName("swap-server");
    ASSERT_NO_FATAL_FAILURE(StartAttack(name));
    // Each folder by its owner, whichever name it has at the moment; an
    // exchange between the two opens gives one folder twice, so try again.
    int ours = -1, theirs = -1;
    for (int attempt = 0; attempt < 1000 && (ours < 0 || theirs < 0); ++attempt) {
        if (ours >= 0)
            ::close(ours);
        if (theirs >= 0)
            ::close(theirs);
        ours = theirs = -1;
        for (const char* entry : {"/orvane-0", "/planted"}) {
            int fd = ::open((shared_ + entry).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
            struct stat info;
            if (fd < 0 || ::fstat(fd, &info) != 0)
                continue;
            int& slot = info.st_uid == 0 ? ours : theirs;
            if (slot >= 0)
                ::close(slot);
            slot = fd;
        }
    }
    ASSERT_GE(ours, 0);
    ASSERT_GE(theirs, 0);
    int created = 0, misplaced = 0;
    for (int attempt = 0; attempt < 2000; ++attempt) {
        End server = Open(name, true, PipeDirection::Duplex);
        if (!server)
            continue;
        ++created;
        struct stat info;
        if (::fstatat(ours, file_.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISSOCK(info.st_mode))
            ++misplaced;
        Close(server);
    }
    ::close(ours);
    ::close(theirs);
    EXPECT_TRUE(attacker_->Running());
    EXPECT_GT(created, 0);
    EXPECT_EQ(misplaced, 0) << "of " << created << " servers";
}

} // namespace
