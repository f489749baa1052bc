/*
 * Starts a child program and returns a reference-counted object that owns the running child and
 * the parent's ends of its pipes. Create refuses unusable text and streams before a child is
 * started, fills the platform's launch record from the options, and turns a failed start into an
 * IOException. Slots 0, 1 and 2 mean input, output and error both in the launch record and in the
 * parent's ends, which are then wrapped as library pipes. Only the input pipe can be given up
 * later, so its pointer alone is guarded by a mutex.
 */
#include <OrvaneIO/Subprocess.h>

#include <OrvaneIO/DataInputPipe.h>
#include <OrvaneIO/DataOutputPipe.h>

#include "Internal/Deadline.h"
#include "Internal/NativeHandleSource.h"
#include "Internal/Throw.h"

#include <Basalt/CallStack.h>
#include <Basalt/Exception.h>
#include <OrvaneIO/RefCounted.h>
#include <OrvanePlatform/ChildStart.h>

#include <boost/throw_exception.hpp>
#include <glog/logging.h>

#include <memory>
#include <mutex>

namespace Orvane {
namespace Core {
namespace {

// System calls take C strings, which end at the first NUL: "ab\0cd" would reach the child as "ab".
// Refusing it keeps a shortened name or argument from being used silently.
void RefuseNul(const std::string& text, const char* what) {
    if (text.find('\0') != std::string::npos)
        ORVANE_THROW_INVALID_ARGUMENT(std::string(what) + " holds a NUL character");
}

Platform::ChildStdio StdioOf(const Subprocess::Stream& stream) {
    using Kind = Platform::ChildStdio::Kind;
    Platform::ChildStdio stdio;
    switch (stream.kind) {
    case Subprocess::Stream::Kind::Inherit:
        stdio.kind = Kind::Inherit;
        break;
    case Subprocess::Stream::Kind::Closed:
        stdio.kind = Kind::Closed;
        break;
    case Subprocess::Stream::Kind::Null:
        stdio.kind = Kind::Null;
        break;
    case Subprocess::Stream::Kind::Pipe:
        stdio.kind = Kind::Pipe;
        break;
    case Subprocess::Stream::Kind::File:
        RefuseNul(stream.path, "A child's file name");
        stdio.kind = Kind::File;
        stdio.path = stream.path;
        break;
    case Subprocess::Stream::Kind::Handle:
        stdio.kind = Kind::Handle;
        stdio.handle = stream.handle;
        if (stream.stream) {
            // A stream takes precedence over a plain handle. One that is no NativeHandleSource
            // yields kNoNativeHandle and is refused below, as a missing handle is.
            auto* const source = dynamic_cast<NativeHandleSource*>(stream.stream.get());
            // A file input's child reads on from where the stream stands.
            if (source)
                source->SettleForHandOver();
            stdio.handle = source ? source->Native() : kNoNativeHandle;
        }
        if (stdio.handle == kNoNativeHandle)
            ORVANE_THROW_INVALID_ARGUMENT(stream.stream ? "The stream has no handle to give a child"
                                                        : "No handle to give a child");
        break;
    }
    return stdio;
}

// The parent's end of one pipe, as one of the library's pipes; closed when
// it cannot be made one.
template <class Pipe, class Made>
void Wrap(Core::NativeHandle& end, Made& made) {
    // No handle in this slot: the member stays null, and so does what its accessor returns.
    if (end == kNoNativeHandle)
        return;
    const Core::NativeHandle handle = end;
    // Emptied before the attempt, so the handle has one closer on failure: the catch below, not
    // the constructor's clean-up loop as well.
    end = kNoNativeHandle;
    try {
        made = Pipe::CreateFromNative(handle, HandleOwnership::Taken);
    } catch (...) {
        Platform::CloseNative(handle);
        throw;
    }
}

class Child final : public RefCounted<Subprocess> {
public:
    explicit Child(Platform::ChildStarted& started) : child(std::move(started.child)) {
        try {
            Wrap<DataOutputPipe>(started.parentEnds[0], input);
            Wrap<DataInputPipe>(started.parentEnds[1], output);
            Wrap<DataInputPipe>(started.parentEnds[2], error);
        } catch (...) {
            // The destructor does not run when a constructor throws, so ends not yet wrapped must
            // be closed here. If slot 1 fails, Wrap has closed it, the input member releases slot
            // 0, and slot 2 is still open for this loop.
            for (Core::NativeHandle& end : started.parentEnds)
                Platform::CloseNative(std::exchange(end, kNoNativeHandle));
            throw;
        }
    }

    boost::intrusive_ptr<IByteDataOutputEx> Input() const override {
        // Copying the pointer while CloseInput swaps it would be a data race. The other two pipes
        // are never reassigned after construction and need no lock.
        std::lock_guard<std::mutex> lock(inputMutex);
        return input;
    }
    boost::intrusive_ptr<IByteDataInputEx> Output() const override { return output; }
    boost::intrusive_ptr<IByteDataInputEx> Error() const override { return error; }

    void CloseInput() override {
        // Declared before the lock so that it is destroyed after the unlock: the pipe's reference
        // is dropped outside the mutex. The pipe itself lives on while a caller keeps a pointer
        // from Input(). A second call swaps null and does nothing.
        boost::intrusive_ptr<IByteDataOutputEx> gone;
        std::lock_guard<std::mutex> lock(inputMutex);
        gone.swap(input);
    }

    std::uint64_t Id() const override { return child->Id(); }

    std::optional<int> Wait(std::chrono::milliseconds timeout) override { return child->Wait(DeadlineAfter(timeout)); }

    void Kill() override { child->Kill(); }
    bool Signal(int signal) override { return child->Signal(signal); }
    int TerminatingSignal() const override { return child->TerminatingSignal(); }

private:
    // Destroyed last: the pipes go first, so a child blocked writing to
    // them is not what keeps the kill waiting.
    const std::unique_ptr<Platform::StartedChild> child;
    mutable std::mutex inputMutex;
    boost::intrusive_ptr<IByteDataOutputEx> input;
    boost::intrusive_ptr<IByteDataInputEx> output;
    boost::intrusive_ptr<IByteDataInputEx> error;
};

} // namespace

Subprocess::Subprocess() = default;
Subprocess::~Subprocess() = default;

boost::intrusive_ptr<Subprocess> Subprocess::Create(const std::string& program,
                                                    const std::vector<std::string>& arguments, const Options& options) {
    if (program.empty())
        ORVANE_THROW_INVALID_ARGUMENT("No program to start");
    RefuseNul(program, "The program's name");
    for (const std::string& argument : arguments)
        RefuseNul(argument, "An argument");
    if (options.environment)
        for (const std::string& entry : *options.environment)
            RefuseNul(entry, "An environment entry");
    RefuseNul(options.folder, "The child's folder");

    Platform::ChildLaunch launch;
    launch.program = program;
    launch.arguments = arguments;
    // Points into the caller's options, which outlive the launch record. Null means no environment
    // was given, which differs from an empty list.
    launch.environment = options.environment ? &*options.environment : nullptr;
    launch.folder = options.folder;
    launch.stdio[0] = StdioOf(options.input);
    launch.stdio[1] = StdioOf(options.output);
    launch.stdio[2] = StdioOf(options.error);

    Platform::ChildStarted started = Platform::StartChild(launch);
    // A failed start is reported by a null child, not by an exception. what() then reads
    // "Orvane::Core::IOException: Can not start the program [program]: step: reason".
    if (!started.child) {
        LOG(ERROR) << "Error " << started.error << " while " << started.step << ".";
        BOOST_THROW_EXCEPTION(IOException() << TagDescription("Can not start the program") << TagFilename(program)
                                            << TagDetails(started.step + ": " + started.reason)
                                            << TagSystemError(started.error) << TagCallStack(GetCallStack()));
    }
    return boost::intrusive_ptr<Subprocess>(new Child(started));
}

boost::intrusive_ptr<Subprocess> Subprocess::Create(const std::string& program,
                                                    const std::vector<std::string>& arguments) {
    return Create(program, arguments, Options());
}

} // namespace Core
} // namespace Orvane
