#pragma once

#include <OrvaneIO/Export.h>
#include <OrvaneIO/IByteDataInputEx.h>
#include <OrvaneIO/IByteDataOutputEx.h>
#include <OrvaneIO/NativeHandle.h>
#include <OrvaneIO/Timeout.h>

#include <Basalt/RefCount.h>

#include <boost/exception/error_info.hpp>
#include <boost/intrusive_ptr.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Orvane {
namespace Core {

// A program started as a child process, with its standard input, output
// and error each where the caller says: a new pipe whose other end the
// parent reads or writes as one of the library's pipes, an existing stream
// or file, the null device, or the parent's own.
//
//     Subprocess::Options options;
//     options.output = Subprocess::Stream::Pipe();
//     auto child = Subprocess::Create("/usr/bin/sort", {"-r"}, options);
//     ... child->Output()->Read(buffer, size) ...
//     std::optional<int> code = child->Wait(std::chrono::seconds(5));
//
// No shell is involved: the arguments reach the child exactly as given
// (on Windows the command line is quoted for the C runtime's rules, which
// CommandLineToArgvW follows too: spaces, tabs, quotes and backslashes, and
// empty arguments, come back as they were; a program with rules of its own,
// a batch file above all, is not covered). A program name without a folder
// is looked for as the system does (PATH on POSIX, CreateProcess's search
// on Windows).
//
// Only the three standard streams reach the child. On POSIX every other
// descriptor is closed in the child before the program runs, whichever
// thread opened it and however (the library's own are close-on-exec
// besides); on Windows the child inherits only its three handles
// (PROC_THREAD_ATTRIBUTE_HANDLE_LIST), whatever other threads make
// inheritable meanwhile. The child starts with no signal blocked, and with
// SIGPIPE and SIGXFSZ at their default action.
//
// A program that cannot be started (missing, not executable, a folder that
// does not exist) is reported by Create, never as a child that exits with
// 127: IOException with TagDescription "Can not start the program",
// TagFilename (the program), TagDetails (what failed and the system's
// text), and the system's code in TagSystemError (Windows numbering on
// every platform: 2 no such program or folder, 5 not allowed), after an
// ERROR line "Error <code> while starting the program <program>.". A file
// that cannot be opened for the child is reported the same way ("Error 2
// while opening <path> for the child's standard output."); nothing is
// started then. Arguments that hold a NUL, an empty
// program name, and Stream::Of a stream without a handle throw
// std::invalid_argument.
//
// Destroying the object (its last reference gone) kills a child that still
// runs (SIGKILL, TerminateProcess) and reaps it: no child outlives it
// unseen, and none is left a zombie. Pipes handed out by Input, Output and
// Error live on by their own references. Wait, ExitCode, Kill and Signal
// may be called from any thread, also at once.
class ORVANEIO_API Subprocess : public virtual IRefCountable {
public:
    // The system's error code of a failed start, in Windows numbering.
    using TagSystemError = boost::error_info<struct TagSystemErrorTag, std::uint32_t>;

    // Where one of the child's standard streams goes.
    struct Stream {
        enum class Kind { Inherit, Closed, Null, Pipe, File, Handle };

        // The parent's own (the default); a parent without it gives none.
        Stream() = default;
        static Stream Inherit() { return Stream(); }
        // None at all: the child starts without it (on Windows with a null
        // handle in its slot).
        static Stream Closed() { return Stream(Kind::Closed); }
        // The null device: nothing to read, and what is written is dropped.
        static Stream Null() { return Stream(Kind::Null); }
        // A new pipe. The parent's end is Input (written: the child reads
        // it), Output or Error (read: the child writes them), a pipe with
        // the Default protocol whose ReadRaw and WriteRaw move one chunk.
        // On Windows the parent's end is overlapped, so that Cancel and
        // time-outs work on it.
        static Stream Pipe() { return Stream(Kind::Pipe); }
        // The file at `path` (UTF-8): read from its start, or, for output
        // and error, created or emptied and written, as a shell's
        // redirection gives it.
        static Stream File(std::string path) {
            Stream stream(Kind::File);
            stream.path = std::move(path);
            return stream;
        }
        // A descriptor (a HANDLE on Windows) of the caller's; the child gets
        // a copy of its own, and `handle` stays the caller's.
        static Stream Handle(NativeHandle handle) {
            Stream stream(Kind::Handle);
            stream.handle = handle;
            return stream;
        }
        // The handle one of the library's streams moves its bytes through
        // (NativeHandleOf: a pipe made around a descriptor, a standard
        // stream, a file stream; on Windows any pipe, whose named pipe's end
        // is overlapped, which a child that reads or writes it plainly may
        // not expect); the stream is held until the child has started. A
        // file input's child reads on from where the stream stands: what
        // the stream had read ahead is dropped, and the two share the
        // file's offset from then on.
        static Stream Of(boost::intrusive_ptr<IRefCountable> of) {
            Stream stream(Kind::Handle);
            stream.stream = std::move(of);
            return stream;
        }

        Kind kind = Kind::Inherit;
        std::string path;
        NativeHandle handle = kNoNativeHandle;
        boost::intrusive_ptr<IRefCountable> stream;

    private:
        explicit Stream(Kind kind) : kind(kind) {}
    };

    struct Options {
        Stream input;
        Stream output;
        Stream error;
        // When given, the child's whole environment, as "NAME=value" entries
        // (UTF-8); else the parent's.
        std::optional<std::vector<std::string>> environment;
        // When not empty, the folder the child starts in (UTF-8).
        std::string folder;
    };

    // Starts `program` with `arguments` (after the program's own name,
    // which the child sees first). Throws as the class comment says.
    static boost::intrusive_ptr<Subprocess> Create(const std::string& program,
                                                   const std::vector<std::string>& arguments, const Options& options);
    // The same with every stream the parent's own.
    static boost::intrusive_ptr<Subprocess> Create(const std::string& program,
                                                   const std::vector<std::string>& arguments);

    // The parent's ends of the pipes asked for; empty for a stream that is
    // no Pipe, and Input once CloseInput has let go of it. The child's data
    // on Output and Error ends once it (and every child of its own that
    // holds the stream) has closed it or ended.
    virtual boost::intrusive_ptr<IByteDataOutputEx> Input() const = 0;
    virtual boost::intrusive_ptr<IByteDataInputEx> Output() const = 0;
    virtual boost::intrusive_ptr<IByteDataInputEx> Error() const = 0;
    // Lets go of Input: the child reads the end of its data once no other
    // reference to that pipe is left.
    virtual void CloseInput() = 0;

    // The process id.
    virtual std::uint64_t Id() const = 0;

    // The child's exit code once it has ended, else nothing after waiting
    // up to `timeout` (NoTimeout: as long as it takes; 0: a look). A child
    // ended by a signal gives 128 + the signal (see TerminatingSignal); on
    // Windows, one Kill ended 137 too. -1 when the system took the child's
    // status itself (POSIX, SIGCHLD ignored). A Wait that gives up leaves
    // the child running.
    virtual std::optional<int> Wait(std::chrono::milliseconds timeout) = 0;
    // Wait without waiting.
    std::optional<int> ExitCode() { return Wait(std::chrono::milliseconds(0)); }
    // Ends the child at once (SIGKILL; TerminateProcess). Nothing once it
    // has ended.
    virtual void Kill() = 0;
    // POSIX: sends `signal` (SIGTERM, SIGINT...); false once the child has
    // ended and been waited for. Windows has no signals: SIGKILL (9) is Kill,
    // anything else false.
    virtual bool Signal(int signal) = 0;
    // The signal that ended the child, 0 when it exited by itself or runs
    // still; on Windows 9 when Kill ended it.
    virtual int TerminatingSignal() const = 0;

protected:
    Subprocess();
    ~Subprocess() override;
};

} // namespace Core
} // namespace Orvane
