// Named pipes (input, output, duplex) and the standard streams.
#include "PipeArguments.h"

#include "../Internal/ReadyInput.h"

#include <OrvaneIO/DataInputOutputPipe.h>
#include <OrvaneIO/DataInputPipe.h>
#include <OrvaneIO/DataOutputPipe.h>
#include <OrvaneIO/DataStdInput.h>
#include <OrvaneIO/DataStdOutput.h>
#include <OrvaneIO/NativeHandle.h>

#include <chrono>
#include <memory>

using namespace Orvane::Core;
using namespace Orvane::Core::CApi;

namespace {

int CreateInputPipe(const char* function, const char* name, int is_server, int protocol, std::chrono::milliseconds wait,
                    orvane_input** input) {
    if (input)
        *input = nullptr;
    if (!name || !input)
        return NullArgument(function);
    if (!KnownProtocol(protocol))
        return BadProtocol(function);
    return GuardPipeOpen(function, name, [&]() -> int {
        auto handle = std::make_unique<orvane_input>();
        handle->cancel = std::make_shared<CancelFlags>();
        handle->ends = EndsOf(protocol);
        handle->stream = DataInputPipe::Create(PipeName::Utf8(name), InputProtocol(protocol), is_server != 0, wait);
        *input = handle.release();
        return ORVANE_OK;
    });
}

int CreateOutputPipe(const char* function, const char* name, int is_server, int protocol,
                     std::chrono::milliseconds wait, orvane_output** output) {
    if (output)
        *output = nullptr;
    if (!name || !output)
        return NullArgument(function);
    if (!KnownProtocol(protocol))
        return BadProtocol(function);
    return GuardPipeOpen(function, name, [&]() -> int {
        auto handle = std::make_unique<orvane_output>();
        handle->cancel = std::make_shared<CancelFlags>();
        handle->ends = EndsOf(protocol);
        handle->stream = DataOutputPipe::Create(PipeName::Utf8(name), OutputProtocol(protocol), is_server != 0, wait);
        *output = handle.release();
        return ORVANE_OK;
    });
}

int CreateDuplexPipe(const char* function, const char* name, int is_server, int protocol,
                     std::chrono::milliseconds wait, orvane_input** input, orvane_output** output,
                     uint64_t* buffer_size) {
    if (input)
        *input = nullptr;
    if (output)
        *output = nullptr;
    if (!name || !input || !output)
        return NullArgument(function);
    if (!KnownProtocol(protocol))
        return BadProtocol(function);
    return GuardPipeOpen(function, name, [&]() -> int {
        std::uint64_t chunk = 0;
        boost::intrusive_ptr<IByteDataInputOutput> pipe = DataInputOutputPipe::Create(
            PipeName::Utf8(name), InputProtocol(protocol), OutputProtocol(protocol), is_server != 0, chunk, wait);
        HandOutDuplex(pipe, protocol, input, output);
        if (buffer_size)
            *buffer_size = chunk;
        return ORVANE_OK;
    });
}

HandleOwnership OwnershipOf(int takeOwnership) {
    return takeOwnership ? HandleOwnership::Taken : HandleOwnership::Kept;
}

int GetNative(const char* function, const Orvane::IRefCountable* stream, orvane_native_handle* handle) {
    if (!stream || !handle)
        return NullArgument(function);
    const NativeHandle native = NativeHandleOf(*stream);
    if (native == kNoNativeHandle)
        return Unsupported(function, "the stream has no handle of the system's");
    *handle = native;
    return ORVANE_OK;
}

} // namespace

extern "C" {

int orvane_input_create_pipe(const char* name, int is_server, int protocol, orvane_input** input) {
    return CreateInputPipe("orvane_input_create_pipe", name, is_server, protocol, NoTimeout, input);
}

int orvane_input_create_pipe_ex(const char* name, int is_server, int protocol, int64_t wait_ms, orvane_input** input) {
    return CreateInputPipe("orvane_input_create_pipe_ex", name, is_server, protocol, Milliseconds(wait_ms), input);
}

int orvane_output_create_pipe(const char* name, int is_server, int protocol, orvane_output** output) {
    return CreateOutputPipe("orvane_output_create_pipe", name, is_server, protocol, NoTimeout, output);
}

int orvane_output_create_pipe_ex(const char* name, int is_server, int protocol, int64_t wait_ms,
                                 orvane_output** output) {
    return CreateOutputPipe("orvane_output_create_pipe_ex", name, is_server, protocol, Milliseconds(wait_ms), output);
}

int orvane_duplex_pipe_create(const char* name, int is_server, int protocol, orvane_input** input,
                              orvane_output** output, uint64_t* buffer_size) {
    return CreateDuplexPipe("orvane_duplex_pipe_create", name, is_server, protocol, NoTimeout, input, output,
                            buffer_size);
}

int orvane_duplex_pipe_create_ex(const char* name, int is_server, int protocol, int64_t wait_ms, orvane_input** input,
                                 orvane_output** output, uint64_t* buffer_size) {
    return CreateDuplexPipe("orvane_duplex_pipe_create_ex", name, is_server, protocol, Milliseconds(wait_ms), input,
                            output, buffer_size);
}

int orvane_input_set_timeout(orvane_input* input, int64_t milliseconds) {
    static const char* const function = "orvane_input_set_timeout";
    if (!input)
        return NullArgument(function);
    return Guard(function, nullptr, [&]() -> int {
        if (!DataInputPipe::SetTimeout(*input->stream, Milliseconds(milliseconds)))
            return Unsupported(function, "only the reads of a pipe or the standard input have a time-out");
        return ORVANE_OK;
    });
}

int orvane_output_set_timeout(orvane_output* output, int64_t milliseconds) {
    static const char* const function = "orvane_output_set_timeout";
    if (!output)
        return NullArgument(function);
    return Guard(function, nullptr, [&]() -> int {
        if (!DataOutputPipe::SetTimeout(*output->stream, Milliseconds(milliseconds)))
            return Unsupported(function, "only the writes of a pipe or the standard output have a time-out");
        return ORVANE_OK;
    });
}

int orvane_input_get_wait_handle(orvane_input* input, orvane_native_handle* handle) {
    static const char* const function = "orvane_input_get_wait_handle";
    if (!input || !handle)
        return NullArgument(function);
    return Guard(function, nullptr, [&]() -> int {
        const NativeHandle native = DataInputPipe::WaitHandleOf(*input->stream);
        if (native == kNoNativeHandle)
            return Unsupported(function, "only the input of a pipe has a wait handle");
        *handle = native;
        return ORVANE_OK;
    });
}

int orvane_input_try_read(orvane_input* input, void* buffer, uint64_t size, uint64_t* count) {
    static const char* const function = "orvane_input_try_read";
    if (!input || !count || (!buffer && size != 0))
        return NullArgument(function);
    auto* const ready = dynamic_cast<ReadyInput*>(input->stream.get());
    if (!ready)
        return Unsupported(function, "only the input of a pipe reads without waiting");
    return Guard(function, nullptr, [&]() -> int {
        std::uint64_t got = 0;
        const TryReadResult result = ready->TryReadNow(static_cast<std::uint8_t*>(buffer), size, got);
        *count = got;
        return TriedStatus(function, result);
    });
}

int orvane_input_create_stdin(orvane_input** input, uint64_t* buffer_size) {
    static const char* const function = "orvane_input_create_stdin";
    if (input)
        *input = nullptr;
    if (!input)
        return NullArgument(function);
    return Guard(function, nullptr, [&]() -> int {
        auto handle = std::make_unique<orvane_input>();
        std::uint64_t chunk = 0;
        handle->stream = DataStdInput::Create(chunk);
        if (!handle->stream)
            return Fail(ORVANE_E_UNAVAILABLE, function, nullptr, "the process has no standard input");
        handle->ends = Ends::ZeroCount;
        if (buffer_size)
            *buffer_size = chunk;
        *input = handle.release();
        return ORVANE_OK;
    });
}

int orvane_output_create_stdout(orvane_output** output, uint64_t* buffer_size) {
    static const char* const function = "orvane_output_create_stdout";
    if (output)
        *output = nullptr;
    if (!output)
        return NullArgument(function);
    return Guard(function, nullptr, [&]() -> int {
        auto handle = std::make_unique<orvane_output>();
        std::uint64_t chunk = 0;
        handle->stream = DataStdOutput::Create(chunk);
        if (!handle->stream)
            return Fail(ORVANE_E_UNAVAILABLE, function, nullptr, "the process has no standard output");
        handle->ends = Ends::ZeroCount;
        if (buffer_size)
            *buffer_size = chunk;
        *output = handle.release();
        return ORVANE_OK;
    });
}

int orvane_input_create_native(orvane_native_handle handle, int take_ownership, int protocol, orvane_input** input) {
    static const char* const function = "orvane_input_create_native";
    if (input)
        *input = nullptr;
    if (!input)
        return NullArgument(function);
    if (!KnownProtocol(protocol))
        return BadProtocol(function);
    return Guard(function, nullptr, [&]() -> int {
        auto made = std::make_unique<orvane_input>();
        made->cancel = std::make_shared<CancelFlags>();
        made->ends = EndsOf(protocol);
        made->stream = DataInputPipe::CreateFromNative(handle, OwnershipOf(take_ownership), InputProtocol(protocol));
        *input = made.release();
        return ORVANE_OK;
    });
}

int orvane_output_create_native(orvane_native_handle handle, int take_ownership, int protocol, orvane_output** output) {
    static const char* const function = "orvane_output_create_native";
    if (output)
        *output = nullptr;
    if (!output)
        return NullArgument(function);
    if (!KnownProtocol(protocol))
        return BadProtocol(function);
    return Guard(function, nullptr, [&]() -> int {
        auto made = std::make_unique<orvane_output>();
        made->cancel = std::make_shared<CancelFlags>();
        made->ends = EndsOf(protocol);
        made->stream = DataOutputPipe::CreateFromNative(handle, OwnershipOf(take_ownership), OutputProtocol(protocol));
        *output = made.release();
        return ORVANE_OK;
    });
}

int orvane_duplex_create_native(orvane_native_handle handle, int take_ownership, int protocol, orvane_input** input,
                                orvane_output** output, uint64_t* buffer_size) {
    static const char* const function = "orvane_duplex_create_native";
    if (input)
        *input = nullptr;
    if (output)
        *output = nullptr;
    if (!input || !output)
        return NullArgument(function);
    if (!KnownProtocol(protocol))
        return BadProtocol(function);
    return Guard(function, nullptr, [&]() -> int {
        auto in = std::make_unique<orvane_input>();
        auto out = std::make_unique<orvane_output>();
        std::uint64_t chunk = 0;
        boost::intrusive_ptr<IByteDataInputOutput> pipe = DataInputOutputPipe::CreateFromNative(
            handle, OwnershipOf(take_ownership), InputProtocol(protocol), OutputProtocol(protocol), chunk);
        in->cancel = out->cancel = std::make_shared<CancelFlags>();
        out->cancelReachesReads = true;
        in->ends = out->ends = EndsOf(protocol);
        in->stream = pipe;
        out->stream = pipe;
        if (buffer_size)
            *buffer_size = chunk;
        *input = in.release();
        *output = out.release();
        return ORVANE_OK;
    });
}

int orvane_input_get_native(orvane_input* input, orvane_native_handle* handle) {
    return GetNative("orvane_input_get_native", input ? input->stream.get() : nullptr, handle);
}

int orvane_output_get_native(orvane_output* output, orvane_native_handle* handle) {
    return GetNative("orvane_output_get_native", output ? output->stream.get() : nullptr, handle);
}

} // extern "C"
