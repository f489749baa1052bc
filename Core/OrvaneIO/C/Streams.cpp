// Inputs and outputs: memory, string, file and null streams, and the
// operations every input and output handle has.
#include "Handles.h"

#include <OrvaneIO/DataInputFF.h>
#include <OrvaneIO/DataInputFile.h>
#include <OrvaneIO/DataInputMemory.h>
#include <OrvaneIO/DataOutputFF.h>
#include <OrvaneIO/DataOutputFile.h>

#include <memory>

using namespace Orvane::Core;
using namespace Orvane::Core::CApi;

namespace {

int Publish(std::unique_ptr<orvane_input> handle, boost::intrusive_ptr<IDataInput> stream, orvane_input** input) {
    handle->stream = stream;
    handle->random = std::move(stream);
    *input = handle.release();
    return ORVANE_OK;
}

int Publish(std::unique_ptr<orvane_output> handle, boost::intrusive_ptr<IDataOutput> stream, orvane_output** output) {
    handle->stream = stream;
    handle->random = std::move(stream);
    *output = handle.release();
    return ORVANE_OK;
}

// Runs `body` on the random-access face of `handle`; `result` is the
// caller's result pointer (or the argument itself, when there is none).
template <class Handle, class Body>
int OnRandomAccess(const char* function, Handle* handle, const void* result, const char* lacking, Body&& body) {
    if (!handle || !result)
        return NullArgument(function);
    if (!handle->random)
        return Unsupported(function, lacking);
    return Guard(function, nullptr, [&]() -> int {
        body(*handle->random);
        return ORVANE_OK;
    });
}

} // namespace

extern "C" {

int orvane_input_create_memory(const void* data, uint64_t size, orvane_input** input) {
    static const char* const function = "orvane_input_create_memory";
    if (input)
        *input = nullptr;
    if (!input || (!data && size != 0))
        return NullArgument(function);
    return Guard(function, nullptr, [&]() -> int {
        return Publish(std::make_unique<orvane_input>(),
                       DataInputMemory::Create(static_cast<const std::uint8_t*>(data), size), input);
    });
}

int orvane_input_create_string(const void* data, uint64_t size, orvane_input** input) {
    static const char* const function = "orvane_input_create_string";
    if (input)
        *input = nullptr;
    if (!input || (!data && size != 0))
        return NullArgument(function);
    return Guard(function, nullptr, [&]() -> int {
        return Publish(std::make_unique<orvane_input>(), new OwnedStringInput(data, size), input);
    });
}

int orvane_input_create_file(const char* path, orvane_input** input) {
    static const char* const function = "orvane_input_create_file";
    if (input)
        *input = nullptr;
    if (!input || !path)
        return NullArgument(function);
    return Guard(function, nullptr, [&]() -> int {
        return Publish(std::make_unique<orvane_input>(), DataInputFile::Create(Orvane::ioPath(path)), input);
    });
}

int orvane_input_create_null(const char* path, orvane_input** input) {
    static const char* const function = "orvane_input_create_null";
    if (input)
        *input = nullptr;
    if (!input || !path)
        return NullArgument(function);
    return Guard(function, nullptr, [&]() -> int {
        return Publish(std::make_unique<orvane_input>(), DataInputFF::Create(Orvane::ioPath(path)), input);
    });
}

int orvane_input_read(orvane_input* input, void* buffer, uint64_t size, uint64_t* count) {
    static const char* const function = "orvane_input_read";
    if (!input || !count || (!buffer && size != 0))
        return NullArgument(function);
    return Guard(function, nullptr, [&]() -> int {
        std::atomic<bool>* cancelled = input->cancel ? &input->cancel->read : nullptr;
        if (cancelled)
            cancelled->store(false);
        const std::uint64_t got =
            CountingTimedOut(count, [&] { return input->stream->Read(static_cast<std::uint8_t*>(buffer), size); });
        *count = got;
        return TransferStatus(function, input->ends, cancelled, size, got, ORVANE_OK);
    });
}

int orvane_input_cancel(orvane_input* input) {
    static const char* const function = "orvane_input_cancel";
    if (!input)
        return NullArgument(function);
    return Guard(function, nullptr, [&]() -> int {
        if (input->cancel)
            input->cancel->read.store(true);
        input->stream->Cancel();
        return ORVANE_OK;
    });
}

int orvane_input_get_size(orvane_input* input, uint64_t* size) {
    return OnRandomAccess("orvane_input_get_size", input, size, "a sequential input has no size",
                          [&](IDataInput& stream) { *size = stream.GetSize(); });
}

int orvane_input_get_position(orvane_input* input, uint64_t* position) {
    return OnRandomAccess("orvane_input_get_position", input, position, "a sequential input has no position",
                          [&](IDataInput& stream) { *position = stream.GetPosition(); });
}

int orvane_input_set_position(orvane_input* input, uint64_t position) {
    return OnRandomAccess("orvane_input_set_position", input, &position, "a sequential input has no position",
                          [&](IDataInput& stream) { stream.SetPosition(position); });
}

void orvane_input_release(orvane_input* input) {
    // A stream's destructor does not throw; the guard is for the rule.
    Guard("orvane_input_release", nullptr, [&]() -> int {
        delete input;
        return ORVANE_OK;
    });
}

int orvane_output_create_string(orvane_output** output) {
    static const char* const function = "orvane_output_create_string";
    if (output)
        *output = nullptr;
    if (!output)
        return NullArgument(function);
    return Guard(function, nullptr, [&]() -> int {
        auto handle = std::make_unique<orvane_output>();
        handle->string = new OwnedStringOutput();
        boost::intrusive_ptr<IDataOutput> stream = handle->string;
        return Publish(std::move(handle), std::move(stream), output);
    });
}

int orvane_output_get_string(orvane_output* output, void** data, uint64_t* size) {
    static const char* const function = "orvane_output_get_string";
    if (!output || !data || !size)
        return NullArgument(function);
    if (!output->string)
        return Unsupported(function, "not a string output");
    return Guard(function, nullptr, [&]() -> int {
        *data = CopyOut(output->string->Bytes());
        *size = output->string->Bytes().size();
        return ORVANE_OK;
    });
}

int orvane_output_create_file(const char* path, orvane_output** output) {
    static const char* const function = "orvane_output_create_file";
    if (output)
        *output = nullptr;
    if (!output || !path)
        return NullArgument(function);
    return Guard(function, path, [&]() -> int {
        return Publish(std::make_unique<orvane_output>(), DataOutputFile::Create(Orvane::ioPath(path)), output);
    });
}

int orvane_output_create_null(const char* path, orvane_output** output) {
    static const char* const function = "orvane_output_create_null";
    if (output)
        *output = nullptr;
    if (!output || !path)
        return NullArgument(function);
    return Guard(function, nullptr, [&]() -> int {
        return Publish(std::make_unique<orvane_output>(), DataOutputFF::Create(Orvane::ioPath(path)), output);
    });
}

int orvane_output_write(orvane_output* output, const void* data, uint64_t size, uint64_t* count) {
    static const char* const function = "orvane_output_write";
    if (!output || !count || (!data && size != 0))
        return NullArgument(function);
    return Guard(function, nullptr, [&]() -> int {
        std::atomic<bool>* cancelled = output->cancel && !output->cancelReachesReads ? &output->cancel->write : nullptr;
        if (cancelled)
            cancelled->store(false);
        const std::uint64_t taken = CountingTimedOut(
            count, [&] { return output->stream->Write(static_cast<const std::uint8_t*>(data), size); });
        *count = taken;
        return TransferStatus(function, output->ends, cancelled, size, taken, ORVANE_E_BROKEN_PIPE);
    });
}

int orvane_output_cancel(orvane_output* output) {
    static const char* const function = "orvane_output_cancel";
    if (!output)
        return NullArgument(function);
    return Guard(function, nullptr, [&]() -> int {
        if (output->cancel)
            (output->cancelReachesReads ? output->cancel->read : output->cancel->write).store(true);
        output->stream->Cancel();
        return ORVANE_OK;
    });
}

int orvane_output_get_size(orvane_output* output, uint64_t* size) {
    return OnRandomAccess("orvane_output_get_size", output, size, "a sequential output has no size",
                          [&](IDataOutput& stream) { *size = stream.GetSize(); });
}

int orvane_output_set_size(orvane_output* output, uint64_t size) {
    return OnRandomAccess("orvane_output_set_size", output, &size, "a sequential output has no size",
                          [&](IDataOutput& stream) { stream.SetSize(size); });
}

int orvane_output_get_position(orvane_output* output, uint64_t* position) {
    return OnRandomAccess("orvane_output_get_position", output, position, "a sequential output has no position",
                          [&](IDataOutput& stream) { *position = stream.GetPosition(); });
}

int orvane_output_set_position(orvane_output* output, uint64_t position) {
    return OnRandomAccess("orvane_output_set_position", output, &position, "a sequential output has no position",
                          [&](IDataOutput& stream) { stream.SetPosition(position); });
}

void orvane_output_release(orvane_output* output) {
    Guard("orvane_output_release", nullptr, [&]() -> int {
        delete output;
        return ORVANE_OK;
    });
}

} // extern "C"
