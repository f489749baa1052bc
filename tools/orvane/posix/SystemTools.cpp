#include "SystemTools.h"

#include "Cli.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

namespace Orvane::Tool {
namespace {

// The files to remove, in a form a signal handler may read: a slot is
// written while its flag is 0, then the flag is set.
constexpr int kSlots = 8;
char interruptPaths[kSlots][4096];
volatile sig_atomic_t interruptPathSet[kSlots] = {};

bool hadStandardOutput = true;

// Makes only calls that are permitted in a signal handler. With the default action restored, the
// raised signal ends the process, so the parent sees a death by signal and not an exit code.
void RemoveAndReraise(int signal) {
    for (int i = 0; i < kSlots; ++i)
        if (interruptPathSet[i])
            ::unlink(interruptPaths[i]);
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

void InstallInterruptHandlers() {
    static const bool installed = [] {
        for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
            struct sigaction action {};
            // A signal ignored at the start (nohup, a shell's background
            // job) stays ignored.
            if (::sigaction(signal, nullptr, &action) == 0 && action.sa_handler == SIG_IGN)
                continue;
            ::signal(signal, RemoveAndReraise);
        }
        return true;
    }();
    (void)installed;
}

// 16 hex digits from the system's random source.
std::string RandomText() {
    std::random_device source;
    // Two 32-bit draws make 64 bits, printed as 16 digits; text has one more place for the
    // terminator.
    const std::uint64_t value = (static_cast<std::uint64_t>(source()) << 32) ^ source();
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
    return text;
}

} // namespace

RemovedOnInterrupt::RemovedOnInterrupt(const std::string& path) {
    // A path of up to 4095 bytes fits with its terminator; a longer or empty one leaves slot at
    // -1, so the destructor has nothing to clear.
    if (path.empty() || path.size() >= sizeof interruptPaths[0])
        return;
    for (int i = 0; i < kSlots; ++i)
        if (!interruptPathSet[i]) {
            std::memcpy(interruptPaths[i], path.c_str(), path.size() + 1);
            interruptPathSet[i] = 1;
            slot = i;
            break;
        }
    InstallInterruptHandlers();
}

RemovedOnInterrupt::~RemovedOnInterrupt() {
    if (slot >= 0)
        interruptPathSet[slot] = 0;
}

InterruptsHeld::InterruptsHeld() {
    sigset_t held;
    sigemptyset(&held);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&held, signal);
    // Only this thread's mask changes, and threads or children it starts meanwhile inherit it. The
    // old mask is kept, so that a nested hold does not release the signals early.
    pthread_sigmask(SIG_BLOCK, &held, &previous);
}

// A signal that came meanwhile is delivered here, to the handlers that now
// know the files.
InterruptsHeld::~InterruptsHeld() {
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

PartFile::PartFile(const std::string& folder, const std::string& stem) {
    // The folder has to be on the destination's file system, as the rename in PutInPlace cannot
    // cross to another.
    const std::string where = folder.empty() ? std::string(".") : folder;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string candidate = where + "/" + stem + RandomText() + ".part";
        // O_EXCL refuses any name that exists, a link too; O_NOFOLLOW says
        // so once more.
        fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            path = candidate;
            cleanUp.emplace(path);
            return;
        }
        // Only a name already taken is worth another try; a missing folder would fail the same way
        // 100 times.
        if (errno != EEXIST)
            break;
    }
    throw Failure("cannot create a file in " + where + ": " + std::strerror(errno));
}

PartFile::~PartFile() {
    if (fd >= 0)
        ::close(fd);
    // A failed PutInPlace leaves placed false, so its file is removed here as well.
    if (!placed)
        ::unlink(path.c_str());
}

bool PartFile::Write(const void* data, std::uint64_t size, std::string& problem) {
    const char* bytes = static_cast<const char*>(data);
    while (size != 0) {
        const ssize_t written = ::write(fd, bytes, size);
        if (written < 0 && errno == EINTR)
            continue;
        // A result of 0 counts as a failure, since retrying it could loop for ever.
        if (written <= 0) {
            problem = written < 0 ? std::strerror(errno) : "the file system took no bytes";
            return false;
        }
        bytes += written;
        size -= static_cast<std::uint64_t>(written);
    }
    return true;
}

bool PartFile::PutInPlace(const std::string& destination, std::string& problem) {
    struct stat existing {};
    mode_t mode = 0;
    // A link is replaced, not followed, for its mode too: a link planted
    // there must not lend the new file its target's permissions.
    if (::lstat(destination.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
        // Not the set-id bits: they would make new contents run with the
        // owner's rights.
        mode = existing.st_mode & 0777;
    } else {
        // What a new file gets: 0666 less the umask, which can only be read
        // by setting it.
        const mode_t mask = ::umask(077);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    const bool modeSet = ::fchmod(fd, mode) == 0;
    const int modeError = errno;
    const bool closed = ::close(fd) == 0;
    fd = -1;
    if (!modeSet || !closed) {
        problem = std::strerror(modeSet ? errno : modeError);
        return false;
    }
    if (::rename(path.c_str(), destination.c_str()) != 0) {
        problem = std::strerror(errno);
        return false;
    }
    placed = true;
    cleanUp.reset();
    return true;
}

void HoldMissingStandardStreams() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) >= 0)
            continue;
        if (fd == 1)
            hadStandardOutput = false;
        // The lowest free number: this very slot.
        ::open("/dev/null", O_RDWR);
    }
}

bool HadStandardOutput() {
    return hadStandardOutput;
}

// An ignored signal stays ignored across exec, so programs started by ChildProcess inherit this.
void IgnoreBrokenPipeSignal() {
    ::signal(SIGPIPE, SIG_IGN);
}

void EndSharedStandardOutput() {
    struct stat input {
    }, output{};
    if (::fstat(0, &input) != 0 || ::fstat(1, &output) != 0)
        return;
    if (S_ISSOCK(output.st_mode) && input.st_dev == output.st_dev && input.st_ino == output.st_ino)
        ::shutdown(1, SHUT_WR);
}

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
    return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

bool IsTerminal(int fd) {
    return ::isatty(fd) == 1;
}

std::string ExecutablePath() {
    std::string path(4096, '\0');
    // readlink adds no terminator and cuts silently, so a result that fills the buffer counts as a
    // failure.
    const ssize_t length = ::readlink("/proc/self/exe", &path[0], path.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= path.size())
        throw Failure("cannot find the tool's own executable (/proc/self/exe)");
    path.resize(static_cast<std::size_t>(length));
    return path;
}

Core::NativeHandle StandardErrorHandle() {
    return ::fcntl(2, F_GETFD) >= 0 ? 2 : Core::kNoNativeHandle;
}

} // namespace Orvane::Tool
