// Child processes started with their standard streams connected.
#include "Handles.h"

#include <OrvaneIO/NativeHandle.h>
#include <OrvaneIO/Subprocess.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace Orvane::Core;
using namespace Orvane::Core::CApi;

struct orvane_process {
    boost::intrusive_ptr<Subprocess> child;
};

namespace {

// A NULL-terminated list of C strings.
std::vector<std::string> Strings(const char* const* list) {
    std::vector<std::string> strings;
    for (; list && *list; ++list)
        strings.emplace_back(*list);
    return strings;
}

// false for a kind the header does not name, or one without what it needs.
bool StreamOf(const orvane_child_stream* given, bool input, Subprocess::Stream& stream) {
    if (!given) {
        stream = Subprocess::Stream::Inherit();
        return true;
    }
    switch (given->kind) {
    case ORVANE_CHILD_INHERIT:
        stream = Subprocess::Stream::Inherit();
        return true;
    case ORVANE_CHILD_PIPE:
        stream = Subprocess::Stream::Pipe();
        return true;
    case ORVANE_CHILD_NULL:
        stream = Subprocess::Stream::Null();
        return true;
    case ORVANE_CHILD_CLOSED:
        stream = Subprocess::Stream::Closed();
        return true;
    case ORVANE_CHILD_FILE:
        if (!given->path)
            return false;
        stream = Subprocess::Stream::File(given->path);
        return true;
    case ORVANE_CHILD_NATIVE:
        stream = Subprocess::Stream::Handle(given->handle);
        return true;
    case ORVANE_CHILD_STREAM:
        if (input ? !given->input : !given->output)
            return false;
        if (input)
            stream = Subprocess::Stream::Of(given->input->stream);
        else
            stream = Subprocess::Stream::Of(given->output->stream);
        return true;
    default:
        return false;
    }
}

// The parent's end of one of the child's pipes as a handle of this header.
template <class Handle, class Pipe>
int HandOut(const char* function, const char* which, const boost::intrusive_ptr<Pipe>& pipe, Handle** handle) {
    if (!pipe)
        return Fail(ORVANE_E_UNAVAILABLE, function, nullptr, which);
    auto made = std::make_unique<Handle>();
    made->cancel = std::make_shared<CancelFlags>();
    made->ends = Ends::ShortCount;
    made->stream = pipe;
    *handle = made.release();
    return ORVANE_OK;
}

} // namespace

extern "C" {

int orvane_process_start(const char* program, const char* const* arguments, const char* const* environment,
                         const char* folder, const orvane_child_stream* in, const orvane_child_stream* out,
                         const orvane_child_stream* err, orvane_process** process) {
    static const char* const function = "orvane_process_start";
    if (process)
        *process = nullptr;
    if (!program || !process)
        return NullArgument(function);
    return Guard(function, program, [&]() -> int {
        Subprocess::Options options;
        if (!StreamOf(in, true, options.input) || !StreamOf(out, false, options.output) ||
            !StreamOf(err, false, options.error))
            return Fail(ORVANE_E_INVALID_ARGUMENT, function, program,
                        "a standard stream's kind is unknown, or lacks its path or stream");
        if (environment)
            options.environment = Strings(environment);
        if (folder)
            options.folder = folder;
        auto made = std::make_unique<orvane_process>();
        made->child = Subprocess::Create(program, Strings(arguments), options);
        *process = made.release();
        return ORVANE_OK;
    });
}

int orvane_process_stdin(orvane_process* process, orvane_output** input) {
    static const char* const function = "orvane_process_stdin";
    if (input)
        *input = nullptr;
    if (!process || !input)
        return NullArgument(function);
    return Guard(function, nullptr, [&]() -> int {
        return HandOut(function, "the child's standard input is no pipe, or was closed", process->child->Input(),
                       input);
    });
}

int orvane_process_stdout(orvane_process* process, orvane_input** output) {
    static const char* const function = "orvane_process_stdout";
    if (output)
        *output = nullptr;
    if (!process || !output)
        return NullArgument(function);
    return Guard(function, nullptr, [&]() -> int {
        return HandOut(function, "the child's standard output is no pipe", process->child->Output(), output);
    });
}

int orvane_process_stderr(orvane_process* process, orvane_input** error) {
    static const char* const function = "orvane_process_stderr";
    if (error)
        *error = nullptr;
    if (!process || !error)
        return NullArgument(function);
    return Guard(function, nullptr, [&]() -> int {
        return HandOut(function, "the child's standard error is no pipe", process->child->Error(), error);
    });
}

int orvane_process_close_stdin(orvane_process* process) {
    if (!process)
        return NullArgument("orvane_process_close_stdin");
    return Guard("orvane_process_close_stdin", nullptr, [&]() -> int {
        process->child->CloseInput();
        return ORVANE_OK;
    });
}

int orvane_process_wait(orvane_process* process, int64_t timeout_ms, int* exit_code) {
    static const char* const function = "orvane_process_wait";
    if (!process)
        return NullArgument(function);
    return Guard(function, nullptr, [&]() -> int {
        const std::optional<int> code =
            process->child->Wait(timeout_ms < 0 ? NoTimeout : std::chrono::milliseconds(timeout_ms));
        if (!code)
            return Fail(ORVANE_E_TIMED_OUT, function, nullptr, "the child still runs");
        if (exit_code)
            *exit_code = *code;
        return ORVANE_OK;
    });
}

int orvane_process_exit_code(orvane_process* process, int* exit_code) {
    static const char* const function = "orvane_process_exit_code";
    if (!process || !exit_code)
        return NullArgument(function);
    return Guard(function, nullptr, [&]() -> int {
        const std::optional<int> code = process->child->ExitCode();
        if (!code)
            return Fail(ORVANE_E_UNAVAILABLE, function, nullptr, "the child still runs");
        *exit_code = *code;
        return ORVANE_OK;
    });
}

int orvane_process_kill(orvane_process* process) {
    if (!process)
        return NullArgument("orvane_process_kill");
    return Guard("orvane_process_kill", nullptr, [&]() -> int {
        process->child->Kill();
        return ORVANE_OK;
    });
}

int orvane_process_signal(orvane_process* process, int signal) {
    static const char* const function = "orvane_process_signal";
    if (!process)
        return NullArgument(function);
    return Guard(function, nullptr, [&]() -> int {
        if (!process->child->Signal(signal))
            return Fail(ORVANE_E_UNAVAILABLE, function, nullptr, "the child has ended, or takes no such signal");
        return ORVANE_OK;
    });
}

int orvane_process_id(orvane_process* process, uint64_t* id) {
    if (!process || !id)
        return NullArgument("orvane_process_id");
    *id = process->child->Id();
    return ORVANE_OK;
}

void orvane_process_release(orvane_process* process) {
    Guard("orvane_process_release", nullptr, [&]() -> int {
        delete process;
        return ORVANE_OK;
    });
}

} // extern "C"
