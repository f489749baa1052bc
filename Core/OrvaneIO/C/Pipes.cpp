// Named pipes (input, output, duplex) and the standard streams.
#include "Handles.h"

#include <OrvaneIO/ByteDataInputDefaultProtocol.h>
#include <OrvaneIO/ByteDataInputRawProtocol.h>
#include <OrvaneIO/ByteDataOutputDefaultProtocol.h>
#include <OrvaneIO/ByteDataOutputRawProtocol.h>
#include <OrvaneIO/DataInputOutputPipe.h>
#include <OrvaneIO/DataInputPipe.h>
#include <OrvaneIO/DataOutputPipe.h>
#include <OrvaneIO/DataStdInput.h>
#include <OrvaneIO/DataStdOutput.h>

#include <memory>

using namespace Orvane::Core;
using namespace Orvane::Core::CApi;

namespace {

bool KnownProtocol(int protocol) {
    return protocol == ORVANE_PROTOCOL_DEFAULT || protocol == ORVANE_PROTOCOL_RAW;
}

Ends EndsOf(int protocol) {
    return protocol == ORVANE_PROTOCOL_RAW ? Ends::ZeroCount : Ends::ShortCount;
}

std::unique_ptr<IByteDataInputProtocol> InputProtocol(int protocol) {
    if (protocol == ORVANE_PROTOCOL_RAW)
        return std::make_unique<ByteDataInputRawProtocol>();
    return std::make_unique<ByteDataInputDefaultProtocol>();
}

std::unique_ptr<IByteDataOutputProtocol> OutputProtocol(int protocol) {
    if (protocol == ORVANE_PROTOCOL_RAW)
        return std::make_unique<ByteDataOutputRawProtocol>();
    return std::make_unique<ByteDataOutputDefaultProtocol>();
}

int BadProtocol(const char* function) {
    return Fail(ORVANE_E_INVALID_ARGUMENT, function, nullptr, "the protocol is neither Default nor Raw");
}

} // namespace

extern "C" {

int orvane_input_create_pipe(const char* name, int is_server, int protocol, orvane_input** input) {
    static const char* const function = "orvane_input_create_pipe";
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
        handle->stream = DataInputPipe::Create(name, InputProtocol(protocol), is_server != 0);
        *input = handle.release();
        return ORVANE_OK;
    });
}

int orvane_output_create_pipe(const char* name, int is_server, int protocol, orvane_output** output) {
    static const char* const function = "orvane_output_create_pipe";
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
        handle->stream = DataOutputPipe::Create(name, OutputProtocol(protocol), is_server != 0);
        *output = handle.release();
        return ORVANE_OK;
    });
}

int orvane_duplex_pipe_create(const char* name, int is_server, int protocol, orvane_input** input,
                              orvane_output** output, uint64_t* buffer_size) {
    static const char* const function = "orvane_duplex_pipe_create";
    if (input)
        *input = nullptr;
    if (output)
        *output = nullptr;
    if (!name || !input || !output)
        return NullArgument(function);
    if (!KnownProtocol(protocol))
        return BadProtocol(function);
    return GuardPipeOpen(function, name, [&]() -> int {
        auto in = std::make_unique<orvane_input>();
        auto out = std::make_unique<orvane_output>();
        std::uint64_t chunk = 0;
        boost::intrusive_ptr<IByteDataInputOutput> pipe =
            DataInputOutputPipe::Create(name, InputProtocol(protocol), OutputProtocol(protocol), is_server != 0, chunk);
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

} // extern "C"
