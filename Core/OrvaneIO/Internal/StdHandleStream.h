#pragma once

// What the standard input and output share: the standard handle, taken when
// the stream is made and let go of when it goes; the inner pipe around it,
// with a Raw protocol, so that one transfer moves at most one chunk; and a
// disk file with a shared file pointer, which the direction reads or writes
// directly instead of through the pipe.

#include "NativeHandleSource.h"
#include "PipeIo.h"

#include <OrvaneIO/RefCounted.h>

#include <OrvanePlatform/StdHandles.h>
#include <OrvanePlatform/Win32.h>

#include <boost/intrusive_ptr.hpp>

#include <cstdint>
#include <memory>

namespace Orvane {
namespace Core {

// Face: the public class; Inner: the inner pipe's sequential face; Pipe and
// RawProtocol: the pipe class and the protocol it is made with; slot:
// STD_INPUT_HANDLE or STD_OUTPUT_HANDLE.
template <class Face, class Inner, class Pipe, class RawProtocol, DWORD slot>
class StdHandleStream : public RefCounted<Face>, public NativeHandleSource {
public:
    // The inner pipe's; a disk file read or written directly (Windows) is
    // the standard handle itself.
    NativeHandle Native() const override {
        if (inner)
            return NativeHandleOf(*inner);
#ifdef _WIN32
        return plainFile ? handle : kNoNativeHandle;
#else
        return kNoNativeHandle;
#endif
    }

    // The stream over the process's standard handle, or empty when it has
    // none; `bufferSize` is set only when a stream is returned.
    template <class Stream>
    static boost::intrusive_ptr<Stream> Make(std::uint64_t& bufferSize) {
        boost::intrusive_ptr<Stream> stream(new Stream());
        if (!stream->handle)
            return nullptr;
        bufferSize = stream->Attach();
        return stream;
    }

protected:
    StdHandleStream() = default;

    // The inner pipe never closes the handle it was given, so the handle is
    // closed once, here, and the standard slot is left on the null device
    // rather than on a value the next open may reuse.
    ~StdHandleStream() override {
        inner.reset();
        if (handle && handle != INVALID_HANDLE_VALUE)
            Platform::ReleaseStdHandle(slot, handle);
    }

    const HANDLE handle = GetStdHandle(slot);
    // Exactly one of the two holds in every stream Make returns.
    boost::intrusive_ptr<Inner> inner;
    bool plainFile = false;

private:
    // Returns the chunk size.
    std::uint64_t Attach() {
        // A disk file goes through the handle's own file pointer, which the
        // parent and this process's C runtime share.
        if (Platform::HasSharedFilePointer(handle)) {
            plainFile = true;
            return PipeIo::BufferSize;
        }
        auto pipe = Pipe::Create(handle, std::make_unique<RawProtocol>());
        const std::uint64_t bufferSize = pipe->GetBufferSize();
        inner = pipe;
        return bufferSize;
    }
};

} // namespace Core
} // namespace Orvane
