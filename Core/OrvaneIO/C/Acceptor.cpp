// A pipe name served to several clients.
#include "PipeArguments.h"

#include <OrvaneIO/PipeAcceptor.h>

#include <memory>

using namespace Orvane::Core;
using namespace Orvane::Core::CApi;

// Puts a C interface over PipeAcceptor, whose reference the handle holds from create to release.
// The waiting and the non-waiting accept both go through the Accept template, which clears the
// outputs, checks the arguments and runs the caller's lambda under Guard; the lambda's flag tells
// what an empty result means. A cancel ends a waiting accept, so it has to come from another
// thread.
struct orvane_pipe_acceptor {
    boost::intrusive_ptr<PipeAcceptor> acceptor;
};

namespace {

// Hands the client out, when one came; `*input` and `*output` stay NULL
// otherwise: a Cancel ended the wait, or (try_accept) none waits.
template <class Take>
int Accept(const char* function, orvane_pipe_acceptor* acceptor, int protocol, orvane_input** input,
           orvane_output** output, uint64_t* buffer_size, const Take& take) {
    // Cleared before the checks, so the caller finds NULL here even when another argument is
    // refused.
    if (input)
        *input = nullptr;
    if (output)
        *output = nullptr;
    if (!acceptor || !input || !output)
        return NullArgument(function);
    if (!KnownProtocol(protocol))
        return BadProtocol(function);
    return Guard(function, nullptr, [&]() -> int {
        // Tells what an empty result means: accept sets it before it waits, try_accept leaves it
        // false.
        bool ended = false;
        const boost::intrusive_ptr<IByteDataInputOutput> pipe = take(&ended);
        // Would-block is an ordinary answer and skips Fail, so the thread's last message stays as
        // it was.
        if (!pipe)
            return ended ? Fail(ORVANE_E_CANCELLED, function, nullptr, "the accept was cancelled")
                         : ORVANE_E_WOULD_BLOCK;
        HandOutDuplex(pipe, protocol, input, output);
        if (buffer_size)
            *buffer_size = 4096;
        return ORVANE_OK;
    });
}

} // namespace

extern "C" {

int orvane_pipe_acceptor_create(const char* name, uint32_t backlog, orvane_pipe_acceptor** acceptor) {
    static const char* const function = "orvane_pipe_acceptor_create";
    if (acceptor)
        *acceptor = nullptr;
    if (!name || !acceptor)
        return NullArgument(function);
    // With pipe error 5 recorded during the call, an IOException gives the AccessDenied status
    // here, where plain Guard would give Io.
    return GuardPipeOpen(function, name, [&]() -> int {
        // The unique_ptr owns the handle until Create has succeeded; if that throws, the handle is
        // freed and `*acceptor` stays NULL.
        auto handle = std::make_unique<orvane_pipe_acceptor>();
        handle->acceptor =
            PipeAcceptor::Create(PipeName::Utf8(name), backlog == 0 ? PipeAcceptor::DefaultBacklog : backlog);
        *acceptor = handle.release();
        return ORVANE_OK;
    });
}

int orvane_pipe_acceptor_accept(orvane_pipe_acceptor* acceptor, int protocol, int64_t timeout_ms, orvane_input** input,
                                orvane_output** output, uint64_t* buffer_size) {
    return Accept("orvane_pipe_acceptor_accept", acceptor, protocol, input, output, buffer_size, [&](bool* ended) {
        *ended = true;
        return acceptor->acceptor->Accept(InputProtocol(protocol), OutputProtocol(protocol), Milliseconds(timeout_ms));
    });
}

int orvane_pipe_acceptor_try_accept(orvane_pipe_acceptor* acceptor, int protocol, orvane_input** input,
                                    orvane_output** output, uint64_t* buffer_size) {
    return Accept("orvane_pipe_acceptor_try_accept", acceptor, protocol, input, output, buffer_size, [&](bool*) {
        return acceptor->acceptor->TryAccept(InputProtocol(protocol), OutputProtocol(protocol));
    });
}

int orvane_pipe_acceptor_cancel(orvane_pipe_acceptor* acceptor) {
    if (!acceptor)
        return NullArgument("orvane_pipe_acceptor_cancel");
    acceptor->acceptor->Cancel();
    return ORVANE_OK;
}

int orvane_pipe_acceptor_get_wait_handle(orvane_pipe_acceptor* acceptor, orvane_native_handle* handle) {
    if (!acceptor || !handle)
        return NullArgument("orvane_pipe_acceptor_get_wait_handle");
    *handle = acceptor->acceptor->GetWaitHandle();
    return ORVANE_OK;
}

// NULL is accepted, as delete ignores it. Nothing here waits for other calls, so an accept on this
// handle must have returned first.
void orvane_pipe_acceptor_release(orvane_pipe_acceptor* acceptor) {
    delete acceptor;
}

} // extern "C"
